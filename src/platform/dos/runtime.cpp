// The few library functions that the compiled code calls on its own: block
// copies and compares, the pure-virtual trap and the deleting destructors'
// operator delete. Nothing in the program is allocated from a heap.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = from[i];
    }
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    if (to < from) {
        for (std::size_t i = 0; i < count; ++i) {
            to[i] = from[i];
        }
    } else {
        for (std::size_t i = count; i > 0; --i) {
            to[i - 1] = from[i - 1];
        }
    }
    return destination;
}

void* memset(void* destination, int value, std::size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = static_cast<unsigned char>(value);
    }
    return destination;
}

int memcmp(const void* left, const void* right, std::size_t count) {
    const auto* a = static_cast<const unsigned char*>(left);
    const auto* b = static_cast<const unsigned char*>(right);
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// A call of a pure virtual function cannot happen in a finished object; end
// the program with the fatal exit code should it ever happen.
void __cxa_pure_virtual() {
    asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4CFF)));
    __builtin_unreachable();
}

}  // extern "C"

// The deleting destructors of the interface classes name these; no object is
// ever created with new, so there is never anything to free.
void operator delete(void*) noexcept {}
void operator delete(void*, std::size_t) noexcept {}
