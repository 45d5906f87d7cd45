#include "platform/linux/serial/serial_driver.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/base/cleanup.h"
#include "platform/linux/base/ending_signals.h"
#include "platform/linux/serial/device_aliases.h"

namespace linegate::linux_platform {
namespace {

bool device_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

speed_t rate_from_code(unsigned code) {
    static constexpr speed_t RATES[8] = {B19200, B38400, B300, B600, B1200, B2400, B4800, B9600};
    return RATES[code & 7];
}

const char* rate_text(speed_t speed) {
    struct Named {
        speed_t speed;
        const char* text;
    };
    static constexpr Named NAMES[] = {
        {B0, "0"},           {B300, "300"},       {B600, "600"},       {B1200, "1200"},
        {B2400, "2400"},     {B4800, "4800"},     {B9600, "9600"},     {B19200, "19200"},
        {B38400, "38400"},   {B57600, "57600"},   {B115200, "115200"}, {B230400, "230400"},
        {B460800, "460800"}, {B921600, "921600"},
    };
    for (const Named& named : NAMES) {
        if (named.speed == speed) {
            return named.text;
        }
    }
    return "?";
}

// "9600 8N1" for the note that says a port is served.
std::string format_text(const termios& settings) {
    std::string text = rate_text(cfgetospeed(&settings));
    switch (settings.c_cflag & CSIZE) {
        case CS5:
            text += " 5";
            break;
        case CS6:
            text += " 6";
            break;
        case CS7:
            text += " 7";
            break;
        default:
            text += " 8";
            break;
    }
    if ((settings.c_cflag & PARENB) == 0) {
        text += 'N';
    } else {
        text += (settings.c_cflag & PARODD) != 0 ? 'O' : 'E';
    }
    text += (settings.c_cflag & CSTOPB) != 0 ? '2' : '1';
    return text;
}

// Overruns the UART has counted, or -1 when the device does not count them.
long overrun_count(int fd) {
    serial_icounter_struct counters{};
    if (ioctl(fd, TIOCGICOUNT, &counters) != 0) {
        return -1;
    }
    return static_cast<long>(counters.overrun) + counters.buf_overrun;
}

std::string error_text(int error) {
    return std::strerror(error);
}

}  // namespace

termios session_settings(const termios& found) {
    termios settings = found;
    settings.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~HUPCL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return settings;
}

termios restored_settings(const termios& found) {
    termios settings = found;
    settings.c_cflag &= ~HUPCL;
    return settings;
}

void apply_line_parameters(termios& settings, std::uint8_t parameters) {
    speed_t rate = rate_from_code(parameters >> 5);
    cfsetispeed(&settings, rate);
    cfsetospeed(&settings, rate);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    static constexpr tcflag_t SIZES[4] = {CS5, CS6, CS7, CS8};
    settings.c_cflag |= SIZES[parameters & 3];
    if ((parameters & 0x04) != 0) {
        settings.c_cflag |= CSTOPB;
    }
    switch ((parameters >> 3) & 3) {
        case 1:
            settings.c_cflag |= PARENB | PARODD;
            break;
        case 3:
            settings.c_cflag |= PARENB;
            break;
        default:
            break;
    }
}

void apply_flow_control(termios& settings, std::uint8_t mask) {
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cflag &= ~CRTSCTS;
    if ((mask & 0x01) != 0) {
        settings.c_iflag |= IXON;
    }
    if ((mask & 0x02) != 0) {
        settings.c_cflag |= CRTSCTS;
    }
    if ((mask & 0x08) != 0) {
        settings.c_iflag |= IXOFF;
    }
}

std::uint16_t status_word(int modem_lines, int output_queued, int input_waiting, bool overrun) {
    std::uint16_t status = STATUS_ALWAYS_SET | STATUS_OUTPUT_ROOM;
    if ((modem_lines & TIOCM_CAR) != 0) {
        status |= CARRIER_DETECT;
    }
    if (input_waiting > 0) {
        status |= STATUS_INPUT_WAITING;
    }
    if (overrun) {
        status |= STATUS_OVERRUN;
    }
    if (output_queued == 0) {
        status |= STATUS_OUTPUT_EMPTY;
    }
    return status;
}

bool take_exclusive_flock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

SerialDriver::SerialDriver(std::string device_path, std::vector<std::string> lock_directories,
                           NoteSink* notes)
    : PortDriver(device_path, notes),
      path_(std::move(device_path)),
      lock_directories_(std::move(lock_directories)) {}

SerialDriver::~SerialDriver() {
    end_session();
}

void SerialDriver::failed(const char* operation, int error, bool always) {
    if (device_gone(error) || always) {
        if (!fault_) {
            refusal_ = std::string("device failed (") + operation + "): " + error_text(error);
            note(refusal_);
        }
        fault_ = true;
    } else {
        note(std::string(operation) + ": " + error_text(error));
    }
}

std::uint16_t SerialDriver::initialise(std::uint16_t, std::uint16_t) {
    if (in_use()) {
        return FOSSIL_SIGNATURE;
    }
    refusal_.clear();
    // Other programs lock the device by the name they were given or by the
    // device's own (by-id links, /dev/pts/N): every one of those names counts.
    char real[PATH_MAX];
    if (realpath(path_.c_str(), real) == nullptr) {
        return refuse(error_text(errno));
    }
    std::vector<std::string> names = lock_names_for(path_, real);
    // And by the device's other names under /dev (its by-id and by-path
    // links, a node bind-mounted from /dev/pts).
    std::vector<std::string> device_paths{real};
    if (struct stat node{}; stat(real, &node) == 0 && S_ISCHR(node.st_mode)) {
        for (const std::string& alias : device_aliases(node.st_rdev)) {
            device_paths.push_back(alias);
            for (const std::string& name : lock_names_for(alias, alias)) {
                if (std::find(names.begin(), names.end(), name) == names.end()) {
                    names.push_back(name);
                }
            }
        }
    }
    lock_ = std::make_unique<UucpLock>(lock_directories_, std::move(names));
    if (std::string reason; lock_->find_live(&reason)) {
        return refuse(reason);
    }
    // A lock under a name we cannot derive (a link outside /dev) still
    // counts when its process has the device open.
    if (std::string reason; lock_->find_live_by_other_name(device_paths, &reason)) {
        return refuse(reason);
    }
    struct stat info {};
    if (stat(real, &info) != 0) {
        return refuse(error_text(errno));
    }
    if (!S_ISCHR(info.st_mode)) {
        return refuse("not a character device");
    }
    // Never our controlling terminal, never a wait for the carrier.
    int fd = open(real, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return refuse(error_text(errno));
    }
    bool exclusive = false;
    auto give_up = [&](const std::string& reason) {
        if (exclusive) {
            ioctl(fd, TIOCNXCL);
        }
        close(fd);
        return refuse(reason);
    };
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return give_up("not a character device");
    }
    termios found{};
    if (tcgetattr(fd, &found) != 0) {
        return give_up("not a terminal (" + error_text(errno) + ")");
    }
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        return give_up("reports no modem lines (" + error_text(errno) + ")");
    }
    if (!take_exclusive_flock(fd)) {
        return give_up("in use by another program (it holds the device's flock)");
    }
    // From the lock files' creation until their cleanup entry exists, an
    // ending signal waits.
    EndingSignalsHeld held;
    // No further open of the device succeeds (except by a privileged
    // process) until this is cleared, whether or not the opener checks locks.
    // Exclusive use that another process set is left as found: clearing it
    // at the end would take it away from its owner.
    if (int already = 0; ioctl(fd, TIOCGEXCL, &already) == 0 && already != 0) {
        note("the device is already open exclusively (TIOCEXCL); left so");
    } else if (ioctl(fd, TIOCEXCL) == 0) {
        exclusive = true;
    } else {
        note("cannot open the device exclusively (TIOCEXCL): " + error_text(errno));
    }
    std::vector<std::string> lock_notes;
    UucpLock::Outcome outcome = lock_->acquire(&lock_notes);
    if (outcome == UucpLock::Outcome::in_use) {
        // The last note is the refusal's reason; any before it (a stale lock
        // replaced) are noted too.
        for (std::size_t i = 0; i + 1 < lock_notes.size(); ++i) {
            note(lock_notes[i]);
        }
        return give_up(lock_notes.empty() ? "in use (a lock file)" : lock_notes.back());
    }
    for (const std::string& text : lock_notes) {
        note(text);
    }
    if (outcome == UucpLock::Outcome::no_directory) {
        note("no lock file: no writable lock directory");
    }
    session_.exclusive = exclusive;
    session_.found = found;
    session_.lock = lock_.get();
    session_.fd = fd;
    cleanup_id_ = register_cleanup(&SerialDriver::restore, &session_);
    if (cleanup_id_ < 0) {
        session_.fd = -1;
        lock_->release();
        return give_up("cannot be restored on exit (cleanup list full)");
    }
    held.release();
    termios raw = session_settings(found);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        int error = errno;
        end_session();
        return refuse("cannot set the line raw (" + error_text(error) + ")");
    }
    // From here on transmit waits until the driver takes the character.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    overruns_seen_ = overrun_count(fd);
    note(std::string("served, ") + format_text(found) +
         ((lines & TIOCM_CAR) != 0 ? ", carrier present" : ", no carrier"));
    return FOSSIL_SIGNATURE;
}

void SerialDriver::restore(void* context) {
    auto* session = static_cast<Session*>(context);
    int fd = session->fd;
    if (fd < 0) {
        return;
    }
    session->fd = -1;
    termios back = restored_settings(session->found);
    tcsetattr(fd, TCSANOW, &back);
    if (session->exclusive) {
        ioctl(fd, TIOCNXCL);
    }
    close(fd);  // also lets go of the flock
    if (session->lock != nullptr) {
        session->lock->release();
    }
}

void SerialDriver::end_session() {
    if (!in_use()) {
        return;
    }
    // No signal may run the restore while it runs here.
    EndingSignalsHeld held;
    restore(&session_);
    unregister_cleanup(cleanup_id_);
    cleanup_id_ = -1;
}

std::uint16_t SerialDriver::current_status() {
    int fd = session_.fd;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        failed("status", errno);
        return 0;
    }
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
        queued = 0;
    }
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) {
        waiting = 0;
    }
    bool overrun = false;
    if (overruns_seen_ >= 0) {
        long count = overrun_count(fd);
        overrun = count > overruns_seen_;
        if (count >= 0) {
            overruns_seen_ = count;
        }
    }
    return status_word(lines, queued, waiting, overrun);
}

// Not called by the program (it keeps the port's rate and format); kept so that
// 00h does what the driver interface says for any other caller of this driver.
std::uint16_t SerialDriver::set_line_parameters(std::uint16_t, std::uint8_t parameters) {
    if (!in_use()) {
        return 0;
    }
    termios settings{};
    if (tcgetattr(session_.fd, &settings) != 0) {
        failed("line parameters", errno);
        return 0;
    }
    apply_line_parameters(settings, parameters);
    if (tcsetattr(session_.fd, TCSANOW, &settings) != 0) {
        failed("line parameters", errno);
    }
    return current_status();
}

void SerialDriver::set_flow_control(std::uint16_t, std::uint8_t mask) {
    if (!in_use()) {
        return;
    }
    termios settings{};
    if (tcgetattr(session_.fd, &settings) != 0) {
        failed("flow control", errno);
        return;
    }
    apply_flow_control(settings, mask);
    if (tcsetattr(session_.fd, TCSANOW, &settings) != 0) {
        failed("flow control", errno);
    }
}

std::uint16_t SerialDriver::status(std::uint16_t) {
    if (!in_use()) {
        return 0;
    }
    return current_status();
}

void SerialDriver::set_dtr(std::uint16_t, std::uint8_t on) {
    if (!in_use()) {
        return;
    }
    int line = TIOCM_DTR;
    if (ioctl(session_.fd, on != 0 ? TIOCMBIS : TIOCMBIC, &line) != 0) {
        failed("DTR", errno);
    }
}

std::uint16_t SerialDriver::transmit(std::uint16_t, std::uint8_t character) {
    if (!in_use()) {
        return 0;
    }
    const char byte = static_cast<char>(character);
    for (;;) {
        ssize_t n = write(session_.fd, &byte, 1);
        if (n == 1) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // The descriptor stayed non-blocking: wait in the kernel for room.
            pollfd wait_for{session_.fd, POLLOUT, 0};
            poll(&wait_for, 1, -1);
            continue;
        }
        // A character that cannot be handed over means the device stopped answering.
        failed("transmit", n < 0 ? errno : EIO, true);
        return 0;
    }
    return current_status();
}

void SerialDriver::purge_input(std::uint16_t) {
    if (!in_use()) {
        return;
    }
    if (tcflush(session_.fd, TCIFLUSH) != 0) {
        failed("purge", errno);
    }
}

void SerialDriver::deinitialise(std::uint16_t) {
    if (!in_use()) {
        return;
    }
    while (tcdrain(session_.fd) != 0) {
        if (errno != EINTR) {
            failed("drain", errno);
            break;
        }
    }
    end_session();
}

}  // namespace linegate::linux_platform
