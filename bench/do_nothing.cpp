// The benchmark's baseline: a C++ program that does nothing, built and linked
// as the installed program is (the shared C and C++ libraries), so that the
// program's start-up and peak memory are set beside what any such program costs.
int main() {
    return 0;
}
