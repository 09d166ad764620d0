#include "app/process/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "app/process/ChildProcessMonitor.h"
#include "app/process/UTF8ChunkDecoder.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t readSize = 16384;
// A burst read until the terminal would block becomes one event; a flood that never pauses is cut at this size so
// that the main thread still sees it as it comes.
constexpr qsizetype largestEvent = qsizetype(1) << 20;

PseudoTerminal::Error errorFor(int code) { return {code, QString::fromLocal8Bit(::strerror(code))}; }

struct TerminalPair {
    int primary = -1;
    int secondary = -1;
};

// A primary and secondary pair, both closed on exec so that no other child (of any thread) inherits them, with the
// given window size and the kernel's default attributes. Neither becomes this process's controlling terminal.
std::expected<TerminalPair, int> openTerminalPair(unsigned short columns, unsigned short rows) {
    auto failure = [](int code) { return std::unexpected(code > 0 ? code : EIO); };
    TerminalPair pair;
    pair.primary = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.primary < 0) return failure(errno);
    if (::grantpt(pair.primary) != 0 || ::unlockpt(pair.primary) != 0) {
        const int code = errno;
        ::close(pair.primary);
        return failure(code);
    }
    pair.secondary = ::ioctl(pair.primary, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.secondary < 0) {
        // Kernels before 4.13 have no TIOCGPTPEER: the secondary is opened by its name.
        char name[128];
        if (::ptsname_r(pair.primary, name, sizeof name) == 0) {
            pair.secondary = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
    }
    if (pair.secondary < 0) {
        const int code = errno;
        ::close(pair.primary);
        return failure(code);
    }
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    if (::ioctl(pair.secondary, TIOCSWINSZ, &size) != 0) {
        const int code = errno;
        ::close(pair.secondary);
        ::close(pair.primary);
        return failure(code);
    }
    return pair;
}

}  // namespace

// One per launched task. Everything but the hand-over of the exit status runs on the reader's own thread, the
// terminal's serial queue: attachment, reading, the exit and the final drain. The termination handler only posts
// the status into the inbox pipe.
class PseudoTerminal::Reader : public std::enable_shared_from_this<PseudoTerminal::Reader> {
public:
    static constexpr char queueLabel[] = "de.tarvimox.plix.pseudo-terminal";

    Reader(int primary, EventHandler onEvent) : primary_(primary), onEvent_(std::move(onEvent)) {}
    ~Reader() { closeInbox(); }

    bool openInbox() {
        if (::pipe2(inbox_, O_CLOEXEC) == 0) return true;
        inbox_[0] = inbox_[1] = -1;
        return false;
    }

    // Termination thread: schedules the exit on the reader's queue.
    void processDidExit(int status) { (void)!::write(inbox_[1], &status, sizeof status); }

    void start() {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }

    // Launch failure: nothing was attached yet.
    void abandon() {
        closePrimary();
        closeInbox();
    }

private:
    void run() {
        // Thread names are cut at 15 bytes.
        ::pthread_setname_np(::pthread_self(), "pseudo-terminal");
        attach();
        while (!finished_) {
            pollfd waits[2] = {{inbox_[0], POLLIN, 0}, {reachedEnd_ ? -1 : primary_, POLLIN, 0}};
            int timeout = -1;
            if (finalDrainAt_) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*finalDrainAt_ - Clock::now()).count();
                timeout = int(std::max<long long>(left, 0));
            }
            const int ready = ::poll(waits, 2, timeout);
            if (ready < 0 && errno != EINTR) {
                // Nothing can be waited for any more: the output ends here and the exit follows when known.
                endOutput();
                if (!exitStatus_) readExitStatus(true);
                continue;
            }
            if (waits[0].revents != 0) readExitStatus(false);
            if (waits[1].revents != 0) drain();
            if (finalDrainAt_ && Clock::now() >= *finalDrainAt_) {
                finalDrainAt_.reset();
                finalDrain();
            }
        }
    }

    void attach() {
        if (reachedEnd_) return;
        const int flags = ::fcntl(primary_, F_GETFL);
        ::fcntl(primary_, F_SETFL, flags | O_NONBLOCK);
    }

    void readExitStatus(bool block) {
        int status = 0;
        for (;;) {
            if (!block) {
                pollfd wait{inbox_[0], POLLIN, 0};
                if (::poll(&wait, 1, 0) <= 0) return;
            }
            const ssize_t n = ::read(inbox_[0], &status, sizeof status);
            if (n < 0 && errno == EINTR) continue;
            if (n == sizeof status) recordExit(status);
            return;
        }
    }

    void drain() {
        if (reachedEnd_) return;
        QString text;
        char buffer[readSize];
        for (;;) {
            const ssize_t n = ::read(primary_, buffer, sizeof buffer);
            if (n > 0) {
                text += decoder_.decode(QByteArrayView(buffer, n));
                if (text.size() >= largestEvent) emitOutput(std::exchange(text, QString()));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                emitOutput(text);
                return;
            }
            // End of file, or EIO once no one holds the secondary side any more: the end of the output.
            emitOutput(text);
            endOutput();
            return;
        }
    }

    void endOutput() {
        if (reachedEnd_) return;
        reachedEnd_ = true;
        emitOutput(decoder_.flush());
        closePrimary();
        finishIfReady();
    }

    void recordExit(int status) {
        exitStatus_ = status;
        finishIfReady();
        finalDrainAt_ = Clock::now() + std::chrono::milliseconds(drainDelayMs);
    }

    // What a background job of the task still writes after the delay is never read.
    void finalDrain() {
        if (finished_) return;
        drain();
        endOutput();
    }

    void finishIfReady() {
        if (finished_ || !reachedEnd_ || !exitStatus_) return;
        finished_ = true;
        // Every descriptor of the run is closed before its end is told.
        closeInbox();
        platform::dispatch::mainAsync([handler = onEvent_, status = *exitStatus_] {
            handler(Event{Event::Kind::exited, {}, status});
        });
    }

    void emitOutput(const QString& text) {
        if (text.isEmpty()) return;
        platform::dispatch::mainAsync([handler = onEvent_, text] { handler(Event{Event::Kind::output, text, 0}); });
    }

    void closePrimary() {
        if (primary_ >= 0) ::close(std::exchange(primary_, -1));
    }

    void closeInbox() {
        for (int& fd : inbox_) {
            if (fd >= 0) ::close(std::exchange(fd, -1));
        }
    }

    int primary_;
    EventHandler onEvent_;
    int inbox_[2] = {-1, -1};
    UTF8ChunkDecoder decoder_;
    std::optional<int> exitStatus_;
    std::optional<Clock::time_point> finalDrainAt_;
    bool reachedEnd_ = false;
    bool finished_ = false;
};

std::expected<void, PseudoTerminal::Error> PseudoTerminal::launch(const std::shared_ptr<platform::Task>& task,
                                                                  int columns, int rows, EventHandler handler) {
    if (columns < 0 || columns > maximumSize || rows < 0 || rows > maximumSize) {
        return std::unexpected(Error{
            EINVAL,
            QStringLiteral("The terminal size %1 by %2 is outside 0 to %3").arg(columns).arg(rows).arg(maximumSize)});
    }
    auto pair = openTerminalPair(static_cast<unsigned short>(columns), static_cast<unsigned short>(rows));
    if (!pair) return std::unexpected(errorFor(pair.error()));

    QMap<QString, QString> environment;
    if (task->environment) {
        environment = *task->environment;
    } else {
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        for (const QString& key : own.keys()) environment.insert(key, own.value(key));
    }
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLUMNS"), QString::number(columns));
    environment.insert(QStringLiteral("LINES"), QString::number(rows));
    task->environment = environment;

    task->standardInput = platform::NullDevice{};
    task->standardOutput = platform::FileDescriptor{pair->secondary};
    task->standardError = platform::FileDescriptor{pair->secondary};

    auto reader = std::make_shared<Reader>(pair->primary, std::move(handler));
    if (!reader->openInbox()) {
        const int code = errno;
        ::close(pair->secondary);
        reader->abandon();
        return std::unexpected(errorFor(code));
    }
    task->setTerminationHandler([reader](platform::Task& ended) {
        ChildProcessMonitor::handleTermination(ended);
        reader->processDidExit(ended.terminationStatus());
    });
    auto launched = task->launch();
    // The child has its own copies on 1 and 2; a failed close changes nothing for it.
    ::close(pair->secondary);
    if (!launched) {
        task->setTerminationHandler({});
        reader->abandon();
        return std::unexpected(Error{launched.error().code, launched.error().message});
    }
    reader->start();
    return {};
}

}  // namespace plix
