#include "platform/linux/serial/serial_driver.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "modem/fossil_driver.h"
#include "platform/linux/process/cleanup.h"
#include "platform/linux/process/ending_signals.h"
#include "platform/linux/process/error_text.h"
#include "platform/linux/process/number_text.h"
#include "platform/linux/serial/bounded_close.h"
#include "platform/linux/serial/device_aliases.h"
#include "platform/linux/serial/device_holders.h"

namespace linegate::linux_platform {
namespace {

bool device_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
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

// The bytes of output the device has not taken yet, or -1 with errno set.
// The queue count alone decides: the line status register's transmitter-empty
// bit (TIOCSERGETLSR) is no measure, since a USB adapter answers it from its
// last data packet, which can lag behind or never carry it. What the UART's
// own FIFO still holds, the kernel's close waits for, within the close's
// bound.
int output_queued(int fd) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
        return -1;
    }
    return queued;
}

enum class Output { sent, queued, failed };

// Looks at the output every DRAIN_LOOK_MS, sleeping in between, until it has
// gone out or `bound_ms` have passed; `failed` leaves errno set. The kernel's
// own drain (tcdrain) has no bound. Async-signal-safe with the system's
// waiter: the restore runs it from a signal handler too.
Output wait_for_output(int fd, Waiter& waiter, int bound_ms) {
    const std::uint64_t deadline = waiter.now_ms() + static_cast<std::uint64_t>(bound_ms);
    for (;;) {
        const int queued = output_queued(fd);
        if (queued < 0) {
            return Output::failed;
        }
        if (queued == 0) {
            return Output::sent;
        }
        const std::uint64_t now = waiter.now_ms();
        if (now >= deadline) {
            return Output::queued;
        }
        const std::uint64_t rest = deadline - now;
        constexpr int LOOK_MS = SerialDriver::DRAIN_LOOK_MS;
        waiter.poll(nullptr, 0, rest < LOOK_MS ? static_cast<int>(rest) : LOOK_MS);
    }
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

void apply_flow_control(termios& settings, std::uint8_t mask) {
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cflag &= ~CRTSCTS;
    if ((mask & FLOW_XON_XOFF_TRANSMIT) != 0) {
        settings.c_iflag |= IXON;
    }
    if ((mask & FLOW_RTS_CTS) != 0) {
        settings.c_cflag |= CRTSCTS;
    }
    if ((mask & FLOW_XON_XOFF_RECEIVE) != 0) {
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

std::string device_failure(const char* operation, const std::string& why, bool command_sent) {
    std::string reason = std::string("device failed (") + operation + ")";
    if (!command_sent) {
        return reason + ": " + why;
    }
    // As on a network port: what the device was handed may still reach the
    // modem, whatever became of the device afterwards.
    return reason + " after the command was sent: " + why + "; the modem may have received it";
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
                           NoteSink* notes, Waiter* waiter)
    : PortDriver(device_path, notes),
      path_(std::move(device_path)),
      lock_directories_(std::move(lock_directories)),
      waiter_(waiter != nullptr ? *waiter : system_waiter()) {}

SerialDriver::~SerialDriver() {
    end_session();
}

void SerialDriver::failed(const char* operation, int error, bool always) {
    if (device_gone(error) || always) {
        fault(operation, error_text(error));
    } else {
        note(std::string(operation) + ": " + error_text(error));
    }
}

void SerialDriver::fault(const char* operation, const std::string& why) {
    if (!fault_) {
        set_refusal(device_failure(operation, why, !command_pending()));
        note(refusal());
    }
    fault_ = true;
    session_.output_settled = true;
}

std::uint16_t SerialDriver::initialise(std::uint16_t, std::uint16_t) {
    if (in_use()) {
        return FOSSIL_SIGNATURE;
    }
    set_refusal("");
    char real[PATH_MAX];
    if (realpath(path_.c_str(), real) == nullptr) {
        return refuse(error_text(errno));
    }
    device_ = 0;
    if (struct stat node{}; stat(real, &node) == 0 && S_ISCHR(node.st_mode)) {
        device_ = node.st_rdev;
    }
    // The watch is set before the first look: an open after the look passed
    // its process is heard of.
    watch_for_openers(real);
    // One pass over /proc answers every question of the first look: the lock
    // files' processes, whether this run inherited the device, who else uses
    // it. It tells the moment before the open, so it is let go before that.
    if (device_ != 0) {
        pass_ = HolderPass::take(device_);
    }
    std::string reason;
    const bool refused = find_live_lock(real, &reason) || find_other_holder(&reason);
    lock_->use_pass(nullptr);
    pass_ = HolderPass();
    if (refused) {
        watch_.unwatch();
        return refuse(reason);
    }
    // An open during the first look may have come after the look passed its
    // process: the next look goes through /proc.
    rescan_needed_ = watch_.opens() > 0;
    Opened device;
    if (!open_device(real, &device, &reason)) {
        watch_.unwatch();
        return refuse(reason);
    }
    // This process's own open, read at once: inotify merges an open that
    // follows an unread one into it.
    opens_accounted_ = watch_.opens();
    if (!take_exclusive_flock(device.fd)) {
        return give_up(device, "in use by another program (it holds the device's flock)");
    }
    if (!prepare_bounded_close()) {
        note("the close cannot cut short the kernel's wait for output (no timer): " +
             error_text(errno));
    }
    // From the lock files' creation until their cleanup entry exists, an
    // ending signal waits.
    SignalGuard held;
    device.exclusive = take_exclusive_use(device.fd);
    if (!take_locks(&reason)) {
        return give_up(device, reason);
    }
    if (opened_meanwhile(&reason, Look::after_locks)) {
        lock_->release();
        return give_up(device, reason);
    }
    session_.exclusive = device.exclusive;
    session_.found = device.found;
    session_.lock = lock_.get();
    session_.waiter = &waiter_;
    session_.output_settled = false;
    session_.fd = device.fd;
    cleanup_id_ = register_cleanup(&SerialDriver::restore, &session_);
    if (cleanup_id_ < 0) {
        session_.fd = -1;
        lock_->release();
        return give_up(device, "cannot be restored on exit (cleanup list full)");
    }
    held.release();
    return start_session(device);
}

bool SerialDriver::find_live_lock(const char* real, std::string* reason) {
    // Other programs lock the device by the name they were given or by the
    // device's own (by-id links, /dev/pts/N), and by the device's other names
    // under /dev (its by-id and by-path links, a node bind-mounted from
    // /dev/pts): every one of those names counts.
    std::vector<std::string> aliases;
    if (device_ != 0) {
        aliases = device_aliases(device_);
    }
    choose_passed_over();
    lock_ = std::make_unique<UucpLock>(lock_directories_, lock_names_for(path_, real, aliases),
                                       device_);
    lock_->pass_over(passed_over_);
    lock_->use_pass(&pass_);
    if (lock_->find_live(reason)) {
        return true;
    }
    // A lock under a name we cannot derive (a link outside /dev) still
    // counts when its process has the device open.
    return lock_->find_live_by_other_name(reason);
}

void SerialDriver::choose_passed_over() {
    // An ancestor shares the device with this run only when the run holds it
    // through a descriptor it inherited (a calling shell's "exec 3<>DEVICE",
    // a BBS that hands its line to a child): then the two are one user. An
    // ancestor that holds the device and handed none of it down (a
    // multiplexer with the line in another window) is another user.
    const pid_t self = getpid();
    ancestors_ = ancestors_of(self);
    inherited_ = device_ != 0 && pass_.has_open(self);
    passed_over_ = {self};
    if (inherited_) {
        passed_over_.insert(passed_over_.end(), ancestors_.begin(), ancestors_.end());
    }
}

namespace {

std::string process_text(const DeviceHolder& holder) {
    return "process " + std::to_string(holder.pid) +
           (holder.command.empty() ? "" : " (" + holder.command + ")");
}

}  // namespace

bool SerialDriver::find_other_holder(std::string* reason, Look look) {
    if (device_ == 0) {
        return false;  // not a character device: the open refuses it
    }
    // The first look comes before the open, which would raise DTR on a line
    // nobody has open: another user's line is never touched. The later ones
    // find a process that opened the device meanwhile (root passes TIOCEXCL,
    // and a getty restarted by init is root): it needs a descriptor for that,
    // so only the processes whose descriptors cannot be read have their
    // controlling terminal read again.
    const bool first = look == Look::before_open;
    HolderScan scan =
        first ? pass_.other_holder(passed_over_)
              : scan_for_other_holder(device_, passed_over_, "/proc", Terminals::unreadable_only);
    if (first) {
        note_first_look(scan);
    }
    if (scan.other.pid == 0) {
        return false;
    }
    const bool ancestor =
        std::find(ancestors_.begin(), ancestors_.end(), scan.other.pid) != ancestors_.end();
    if (ancestor) {
        note(process_text(scan.other) +
             " is an ancestor of this one; counted: this one holds no descriptor of the device "
             "that it inherited");
    }
    *reason = "in use by " + process_text(scan.other);
    if (!first) {
        *reason += ", which opened the device during the run";
    } else if (scan.other_use == DeviceUse::controlling_terminal) {
        *reason += ", whose controlling terminal is the device";
    } else {
        *reason += ", which has the device open";
    }
    return true;
}

void SerialDriver::watch_for_openers(const char* real) {
    if (device_ != 0 && !watch_.start(real)) {
        note("no watch for new openers of the device (" + error_text(errno) +
             "): the later looks go through /proc each time");
    }
}

bool SerialDriver::opened_meanwhile(std::string* reason, Look look) {
    // Without a watch, or when the node was opened since the last look, /proc
    // is looked through again; a process that opened the device and has let
    // go of it meanwhile (or that this user cannot see) is not found there.
    if (watch_.watching()) {
        const int opens = watch_.opens();
        if (!rescan_needed_ && opens <= opens_accounted_) {
            return false;
        }
        note("another process opened the device since the last look; looking again");
        rescan_needed_ = false;
        opens_accounted_ = opens;
    }
    return find_other_holder(reason, look);
}

void SerialDriver::note_first_look(const HolderScan& scan) {
    for (const DeviceHolder& holder : scan.passed_over) {
        note(process_text(holder) + " has the device open; not counted: " +
             (holder.pid == getpid()
                  ? "it is this one"
                  : "it is an ancestor of this one, and this one holds the device through a "
                    "descriptor it inherited"));
    }
    for (const DeviceHolder& holder : scan.far_ends) {
        note(process_text(holder) +
             " holds the master of the pty that is the device; not counted: it is the line's "
             "far end");
    }
    std::string blind;
    if (scan.unreadable > 0) {
        note("the descriptors of " + std::to_string(scan.unreadable) +
             (scan.unreadable == 1 ? " process" : " processes") +
             " could not be looked into; for them the locks and the flock decide");
    }
    // Standard error hears of other users' processes, which this user may
    // not look into; a process of its own user that it cannot look into (a
    // sandbox's init, to root) is told in the trace alone.
    if (scan.unreadable_others > 0) {
        blind = "the descriptors of " + std::to_string(scan.unreadable_others) +
                (scan.unreadable_others == 1 ? " process" : " processes") +
                " of other users could not be looked into (this user may not): a holder among "
                "them would not be seen";
    }
    if (const std::string hidden = hidden_processes(); !hidden.empty()) {
        note("/proc hides other users' processes from this one (" + hidden + ")");
        blind = "/proc hides other users' processes from this one (" + hidden +
                "): a holder among them would not be seen";
    }
    if (!blind.empty()) {
        partly_blind(blind + "; run as root, or through the package's units, for full sight");
    }
}

bool SerialDriver::open_device(const char* real, Opened* device, std::string* reason) {
    struct stat info {};
    if (stat(real, &info) != 0) {
        *reason = error_text(errno);
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        *reason = "not a character device";
        return false;
    }
    // Never our controlling terminal, never a wait for the carrier.
    int fd = open(real, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = error_text(errno);
        return false;
    }
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        *reason = "not a character device";
    } else if (tcgetattr(fd, &device->found) != 0) {
        *reason = "not a terminal (" + error_text(errno) + ")";
    } else if (ioctl(fd, TIOCMGET, &device->lines) != 0) {
        *reason = "reports no modem lines (" + error_text(errno) + ")";
    } else {
        device->fd = fd;
        return true;
    }
    close(fd);
    return false;
}

bool SerialDriver::take_exclusive_use(int fd) {
    // No further open of the device succeeds (except by a privileged
    // process) until this is cleared, whether or not the opener checks locks.
    // Exclusive use that another process set is left as found: clearing it
    // at the end would take it away from its owner.
    if (int already = 0; ioctl(fd, TIOCGEXCL, &already) == 0 && already != 0) {
        note("the device is already open exclusively (TIOCEXCL); left so");
    } else if (ioctl(fd, TIOCEXCL) == 0) {
        return true;
    } else {
        note("cannot open the device exclusively (TIOCEXCL): " + error_text(errno));
    }
    return false;
}

bool SerialDriver::take_locks(std::string* reason) {
    std::vector<std::string> lock_notes;
    UucpLock::Outcome outcome = lock_->acquire(&lock_notes);
    if (outcome == UucpLock::Outcome::in_use) {
        // The last note is the refusal's reason; any before it (a stale lock
        // replaced) are noted too.
        for (std::size_t i = 0; i + 1 < lock_notes.size(); ++i) {
            note(lock_notes[i]);
        }
        *reason = lock_notes.empty() ? "in use (a lock file)" : lock_notes.back();
        return false;
    }
    for (const std::string& text : lock_notes) {
        note(text);
    }
    if (outcome == UucpLock::Outcome::no_directory) {
        note("no lock file: no writable lock directory");
    }
    return true;
}

std::uint16_t SerialDriver::give_up(const Opened& device, const std::string& reason) {
    if (device.exclusive) {
        ioctl(device.fd, TIOCNXCL);
    }
    close(device.fd);
    watch_.unwatch();
    return refuse(reason);
}

std::uint16_t SerialDriver::start_session(const Opened& device) {
    termios raw = session_settings(device.found);
    if (tcsetattr(device.fd, TCSANOW, &raw) != 0) {
        int error = errno;
        end_session();
        return refuse("cannot set the line raw (" + error_text(error) + ")");
    }
    // The descriptor stays non-blocking: transmit waits for room itself, within its bound.
    overruns_seen_ = overrun_count(device.fd);
    note(std::string("served, ") + format_text(device.found) +
         ((device.lines & TIOCM_CAR) != 0 ? ", carrier present" : ", no carrier"));
    if ((device.lines & TIOCM_DSR) == 0) {
        dsr_low();
    }
    return FOSSIL_SIGNATURE;
}

void SerialDriver::restore(void* context) {
    auto* session = static_cast<Session*>(context);
    int fd = session->fd;
    if (fd < 0) {
        return;
    }
    session->fd = -1;
    if (!session->output_settled && session->waiter != nullptr) {
        wait_for_output(fd, *session->waiter, END_DRAIN_BOUND_MS);
    }
    termios back = restored_settings(session->found);
    tcsetattr(fd, TCSANOW, &back);
    if (session->exclusive) {
        ioctl(fd, TIOCNXCL);
    }
    // Output that did not go out is thrown away, so that the kernel's close
    // does not wait for it. Only then: on a pty, output the device has sent
    // waits on the far side, and a flush would take that too.
    if (output_queued(fd) != 0) {
        tcflush(fd, TCOFLUSH);
    }
    bounded_close(fd);  // also lets go of the flock
    if (session->lock != nullptr) {
        session->lock->release();
    }
}

void SerialDriver::end_session() {
    if (!in_use()) {
        return;
    }
    // No signal may run the restore while it runs here.
    SignalGuard held;
    restore(&session_);
    unregister_cleanup(cleanup_id_);
    cleanup_id_ = -1;
    watch_.stop();
}

std::uint16_t SerialDriver::current_status() {
    int fd = session_.fd;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        failed("status", errno);
        return 0;
    }
    const int queued = std::max(output_queued(fd), 0);
    const int waiting = input_waiting();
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

std::uint16_t SerialDriver::set_line_parameters(std::uint16_t port, std::uint8_t) {
    return status(port);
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
    if (command_pending()) {
        // A process that opened the device since the locks were taken would
        // get the command and the modem's answer: the run ends with nothing
        // sent. DTR stays as it is, as on every way out.
        // The watch ends here; its instance is closed once the port is let
        // go, by when the kernel has retired the watch and the close does
        // not wait for it.
        std::string reason;
        const bool opened = opened_meanwhile(&reason, Look::before_command);
        watch_.unwatch();
        if (opened) {
            set_refusal(reason);
            note(reason);
            fault_ = true;
            session_.output_settled = true;
            return 0;
        }
        // What already waits is not part of the modem's answer to the command.
        input_before_command_ = input_waiting();
    }
    const char byte = static_cast<char>(character);
    const std::uint64_t deadline = waiter_.now_ms() + TRANSMIT_BOUND_MS;
    for (;;) {
        ssize_t n = write(session_.fd, &byte, 1);
        if (n == 1) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // No room in the device's output: wait in the kernel for room,
            // until the deadline.
            const std::uint64_t now = waiter_.now_ms();
            if (now >= deadline) {
                fault("transmit", "took no character for " + bound_text(TRANSMIT_BOUND_MS));
                return 0;
            }
            pollfd wait_for{session_.fd, POLLOUT, 0};
            waiter_.poll(&wait_for, 1, static_cast<int>(deadline - now));
            continue;
        }
        // A character that cannot be handed over means the device stopped answering.
        failed("transmit", n < 0 ? errno : EIO, true);
        return 0;
    }
    command_sent(character);
    return current_status();
}

int SerialDriver::input_waiting() {
    int waiting = 0;
    if (ioctl(session_.fd, FIONREAD, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return waiting;
}

void SerialDriver::take_answer() {
    // The line is raw with VMIN and VTIME 0, so a read never waits: it takes
    // what the input queue holds. Only what was there when the purge came is
    // read, so a modem that keeps sending cannot keep the loop going.
    std::size_t left = static_cast<std::size_t>(input_waiting());
    std::size_t skip = static_cast<std::size_t>(input_before_command_);
    std::string answer;
    std::size_t dropped = 0;
    char chunk[256];
    while (left > 0) {
        const ssize_t n = read(session_.fd, chunk, left < sizeof chunk ? left : sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        left -= static_cast<std::size_t>(n);
        std::string_view got(chunk, static_cast<std::size_t>(n));
        const std::size_t skipped = skip < got.size() ? skip : got.size();
        skip -= skipped;
        got.remove_prefix(skipped);
        const std::size_t room = ANSWER_LIMIT - answer.size();
        answer.append(got.substr(0, room));
        dropped += got.size() > room ? got.size() - room : 0;
    }
    answer_taken(answer, dropped);
}

void SerialDriver::purge_input(std::uint16_t) {
    if (!in_use()) {
        return;
    }
    take_answer();
    if (tcflush(session_.fd, TCIFLUSH) != 0) {
        failed("purge", errno);
    }
}

void SerialDriver::drain() {
    const int queued = output_queued(session_.fd);
    if (queued < 0) {
        failed("drain", errno);
        return;
    }
    if (queued == 0) {
        return;
    }
    note("output not sent yet (" + std::to_string(queued) + " bytes queued): waiting up to " +
         bound_text(DRAIN_BOUND_MS));
    switch (wait_for_output(session_.fd, waiter_, DRAIN_BOUND_MS)) {
        case Output::sent:
            break;
        case Output::failed:
            failed("drain", errno);
            break;
        case Output::queued:
            fault("drain", "output still queued after " + bound_text(DRAIN_BOUND_MS));
            break;
    }
}

void SerialDriver::deinitialise(std::uint16_t) {
    if (!in_use()) {
        return;
    }
    // The close's wait stands in for the one at an end by a signal: one that
    // comes during it ends the run without waiting again. A device that has
    // failed is not waited for: what it holds is thrown away at the close.
    session_.output_settled = true;
    if (!fault_) {
        drain();
    }
    end_session();
}

}  // namespace linegate::linux_platform
