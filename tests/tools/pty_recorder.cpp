// For end-to-end tests: a pseudo-terminal standing in for a modem's line.
// Prints the slave's path on standard output, keeps the slave open (so that
// the pty lives on when a program under test closes it) and appends every byte
// written to the slave to FILE as it arrives, until a signal ends it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pty");
        return 1;
    }
    const char* slave_path = ptsname(master);
    const int slave = slave_path == nullptr ? -1 : open(slave_path, O_RDWR | O_NOCTTY);
    const int record = open(argv[1], O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (slave < 0 || record < 0) {
        std::perror("open");
        return 1;
    }
    std::printf("%s\n", slave_path);
    std::fflush(stdout);
    char bytes[256];
    for (;;) {
        const ssize_t n = read(master, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::perror("read");
            return 1;
        }
        // The file is opened for appending, so a test may empty it between runs.
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = write(record, bytes + done, static_cast<size_t>(n - done));
            if (written < 0 && errno != EINTR) {
                std::perror("write");
                return 1;
            }
            done += written > 0 ? written : 0;
        }
    }
}
