// Preloaded (LD_PRELOAD) into the program in the systemd guest: every byte it
// writes to its standard output is also appended to the file that
// LINEGATE_STREAM_COPY names. The journal leaves empty lines of a service's
// output out, so the test judges the stream as the program wrote it from this
// copy (no blank line may be there) beside the journal's entries.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

WriteFunction next_write() {
    static const auto next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return next;
}

void copy(const void* bytes, ssize_t count) {
    const char* path = std::getenv("LINEGATE_STREAM_COPY");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const int saved = errno;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (next_write()(fd, bytes, static_cast<size_t>(count)) != count) {
            static const char failed[] = "stream copy: write failed\n";
            (void)next_write()(STDERR_FILENO, failed, sizeof failed - 1);
        }
        close(fd);
    }
    errno = saved;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    const ssize_t written = next_write()(fd, bytes, count);
    if (fd == STDOUT_FILENO && written > 0) {
        copy(bytes, written);
    }
    return written;
}
