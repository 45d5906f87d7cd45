// A program that holds a serial device the way another user of the port
// would: it opens the device, takes an exclusive flock on it, says "held" on
// standard output and keeps both until it is killed.
//
// Use: port_holder DEVICE
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("use: port_holder DEVICE\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::perror("flock");
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
