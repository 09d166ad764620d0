/*
 * Runs the interactive prompts: it switches the terminal to raw keys, draws a frame, reads a key,
 * lets the prompt react and redraws until the state becomes "submit" or "cancel". Each way out
 * must give back the cursor and the saved stty settings, either at once through destruct or later
 * through the release callback carried by the returned exception. Beside the loop stand the pieces
 * it rests on: one-shot events, a process-wide SIGINT relay, the stty child process and the error
 * types. Hooks in Env, when set, replace the real stty, exit and signal handling.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "tunnel/console/prompts/Prompt.h"
#include "tunnel/php/core/Strings.h"

extern char** environ;

namespace ravlin::console::prompts {

namespace {

class plainError : public Error {
public:
    plainError(std::string text, ErrorPtr wrapped) : text_(std::move(text)), wrapped_(std::move(wrapped)) {}
    std::string text() const override { return text_; }
    ErrorPtr unwrap() const override { return wrapped_; }

private:
    std::string text_;
    ErrorPtr wrapped_;
};

// SIGINT delivered to events: the handler writes to a pipe, a relay thread fires the subscribed events.
struct interruptRelay {
    // Guards the subscriber list, which callers change and the relay thread copies.
    std::mutex mutex;
    std::vector<EventPtr> subscribers;
    int pipe[2] = {-1, -1};
    int stopPipe[2] = {-1, -1};
    std::thread thread;
    // The SIGINT action found by the first subscriber, put back when the last one leaves.
    struct sigaction previous {};
};

interruptRelay& relay() {
    static interruptRelay r;
    return r;
}

// Write end of the relay's pipe, kept in a plain global for the signal handler; -1 means there is
// nobody to wake.
int gInterruptPipe = -1;

void onInterrupt(int) {
    // write may change errno, and the handler can interrupt code that is about to read it.
    int saved = errno;
    if (gInterruptPipe >= 0) {
        char byte = 1;
        (void)!::write(gInterruptPipe, &byte, 1);
    }
    errno = saved;
}

void relayLoop(int readFd, int stopFd) {
    while (true) {
        pollfd fds[2] = {{readFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is looked at first, so a stop request wins over interrupts that are still
        // queued.
        if (fds[1].revents) return;
        if (fds[0].revents) {
            // One read takes up to 64 queued bytes, so a quick burst of signals leads to a single
            // round of firing.
            char buffer[64];
            if (::read(readFd, buffer, sizeof buffer) <= 0) return;
            std::vector<EventPtr> targets;
            {
                // The list is copied and the lock dropped before firing, because fire runs
                // listeners, and one that needs this mutex would deadlock.
                std::lock_guard lock(relay().mutex);
                targets = relay().subscribers;
            }
            for (auto& e : targets) e->fire();
        }
    }
}

}  // namespace

ErrorPtr newError(std::string text, ErrorPtr wrapped) {
    return std::make_shared<plainError>(std::move(text), std::move(wrapped));
}

ExceptionPtr newException(std::string cls, std::string message, ErrorPtr err) {
    return std::make_shared<Exception>(std::move(cls), std::move(message), std::move(err));
}

ErrorPtr Exception::Release() {
    // The callback is taken out before it runs, so a second Release does nothing and returns null.
    // The explicit null is needed because a moved-from std::function has an unspecified value.
    auto r = std::move(release);
    release = nullptr;
    return r ? r() : nullptr;
}

void raise(std::string cls, std::string message) { throw thrown{newException(std::move(cls), std::move(message))}; }

// Turns a raise inside the function into a returned exception, or null if it ran through. Other
// C++ exceptions pass on to the caller.
ExceptionPtr catchThrown(const std::function<void()>& function) {
    try {
        function();
    } catch (const thrown& t) {
        return t.e;
    }
    return nullptr;
}

namespace {
class cancelledError : public Error {
public:
    std::string text() const override { return "the prompt was cancelled"; }
};
}  // namespace

const ErrorPtr ErrCancelled = std::make_shared<cancelledError>();
// fdReader returns this at end of file, and terminal::read returns it when there is no input
// reader.
const ErrorPtr ErrEndOfInput = newError("EOF");

// One-shot: the first call marks the event, wakes the waiters and runs the listeners; later calls
// return at once. Listeners run on the calling thread, after the lock is released, so they may
// query the event themselves.
void Event::fire() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        if (fired_) return;
        fired_ = true;
        listeners.swap(listeners_);
    }
    cv_.notify_all();
    for (auto& l : listeners) l();
}

bool Event::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void Event::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return fired_; });
}

// Returns false if the event has still not fired when the timeout ends.
bool Event::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return fired_; });
}

// Blocks until one of the events fires and returns its index. The list must not be empty, as
// nothing could then end the wait.
std::size_t Event::waitAny(const std::vector<EventPtr>& events) {
    struct shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<std::size_t> first;
    };
    // Held by shared_ptr because listeners left on events that have not fired outlive this call
    // and still touch the state when they run.
    auto s = std::make_shared<shared>();
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto notifyFirst = [s, i] {
            {
                std::lock_guard lock(s->mutex);
                // The first report sticks: if events 1 and 2 had fired before the call and 0 stays
                // quiet, the result is 1.
                if (!s->first) s->first = i;
            }
            s->cv.notify_all();
        };
        Event& e = *events[i];
        // Testing fired_ and adding the listener under one lock leaves no gap in which fire could
        // run unnoticed.
        std::unique_lock lock(e.mutex_);
        if (e.fired_) {
            lock.unlock();
            notifyFirst();
        } else {
            e.listeners_.push_back(notifyFirst);
        }
    }
    std::unique_lock lock(s->mutex);
    s->cv.wait(lock, [&] { return s->first.has_value(); });
    return *s->first;
}

Reader fdReader(int fd) {
    return [fd](char* buffer, std::size_t size) -> ReadResult {
        while (true) {
            ssize_t n = ::read(fd, buffer, size);
            if (n > 0) return {std::size_t(n), nullptr};
            if (n == 0) return {0, ErrEndOfInput};
            // A signal cut the read short before any byte arrived, which is not a failure.
            if (errno == EINTR) continue;
            return {0, newError(std::strerror(errno))};
        }
    };
}

ErrorPtr Env::writeDirectly(std::string_view text) const {
    if (Direct) return Direct->Write(text, false, 0);
    return Out->Write(text, false, 0);
}

ErrorPtr Env::writeRaw(std::string_view text) const {
    if (Direct) return Direct->Write(text, false, 2);
    return Out->Write(text, false, 2);
}

void Env::exit(int code) const {
    if (Exit) return Exit(code);
    // Ends the process without running static destructors, so the static relay is not destroyed
    // while its thread may still be joinable.
    std::_Exit(code);
}

void Env::notifyInterrupt(const EventPtr& channel) const {
    if (notify) return notify(channel);
    auto& r = relay();
    std::lock_guard lock(r.mutex);
    r.subscribers.push_back(channel);
    // The first subscriber installs the handler and the thread; later ones only join the list.
    if (r.subscribers.size() > 1) return;
    // Non-blocking, so the handler cannot hang on a full pipe; a full pipe already holds a
    // wake-up, and the dropped byte costs nothing.
    if (::pipe2(r.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (::pipe2(r.stopPipe, O_CLOEXEC) != 0) return;
    // Set before sigaction, so that the very first signal finds the pipe.
    gInterruptPipe = r.pipe[1];
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Restartable system calls, such as a blocking read of the keys, resume after the handler
    // instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &r.previous);
    r.thread = std::thread(relayLoop, r.pipe[0], r.stopPipe[0]);
}

void Env::stopInterrupt(const EventPtr& channel) const {
    if (stop) return stop(channel);
    auto& r = relay();
    std::thread finished;
    {
        std::lock_guard lock(r.mutex);
        auto it = std::find(r.subscribers.begin(), r.subscribers.end(), channel);
        if (it == r.subscribers.end()) return;
        r.subscribers.erase(it);
        if (!r.subscribers.empty()) return;
        ::sigaction(SIGINT, &r.previous, nullptr);
        gInterruptPipe = -1;
        char byte = 1;
        (void)!::write(r.stopPipe[1], &byte, 1);
        // The thread is moved out and joined after the lock is released: relayLoop takes the same
        // mutex to copy the subscribers, and joining under it could deadlock.
        finished = std::move(r.thread);
    }
    if (finished.joinable()) finished.join();
    // Closed only after the join, because the thread polls these descriptors until it returns.
    for (int* p : {r.pipe, r.stopPipe}) {
        ::close(p[0]);
        ::close(p[1]);
        p[0] = p[1] = -1;
    }
}

// Runs stty through the shell and returns its standard output, or an exception with its error
// text. Standard input is not redirected, so stty acts on the terminal this process reads from.
std::pair<std::string, ErrorPtr> runStty(const std::string& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {"", newException("RuntimeException", "Failed to create process.", newError(std::strerror(errno)))};
    if (::pipe2(err, O_CLOEXEC) != 0) {
        // Kept because the close calls may overwrite errno.
        int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return {"", newException("RuntimeException", "Failed to create process.", newError(std::strerror(e)))};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 1 and 2 do not inherit close-on-exec, so they survive into the shell while
    // the pipe's own descriptors vanish there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string command = "stty " + args;
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    // The parent's write ends are closed next; while it held them, the reads below would never see
    // end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        // posix_spawn returns the error number instead of setting errno.
        return {"", newException("RuntimeException", "Failed to create process.", newError(std::strerror(spawned)))};
    }
    std::string captured[2];
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are drained together. Reading one to its end first could leave the child blocked
    // on the other once that pipe is full.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                captured[i].append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the finished pipe drops out
                // while the other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return {"", newException("RuntimeException", "Failed to create process.", newError(std::strerror(errno)))};
    }
    // A child killed by a signal has no exit status and counts as -1, a failure.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0) {
        std::string message = captured[1];
        // With exit code 1 and nothing on standard error the message is "Unknown error (code: 1)".
        // A lone "0" counts as empty, as it does in PHP.
        if (message.empty() || message == "0") message = fmt::format("Unknown error (code: {})", code);
        return {"", newException("RuntimeException", std::string(php::Trim(message)))};
    }
    return {captured[0], nullptr};
}

std::pair<std::string, ErrorPtr> terminal::exec(const std::string& args) const {
    if (env->Stty) return env->Stty(args);
    return runStty(args);
}

ErrorPtr terminal::setTty(const std::string& mode) {
    // The settings are saved only before the first change, so further mode changes still lead back
    // to the user's own settings.
    if (!initialTtyMode) {
        auto [saved, err] = exec("-g");
        if (err) return err;
        initialTtyMode = saved;
    }
    return exec(mode).second;
}

ErrorPtr terminal::restoreTty() {
    if (!initialTtyMode) return nullptr;
    auto [_, err] = exec(*initialTtyMode);
    if (err) return err;
    // Forgotten only after stty succeeded, so a failed restore can be tried again, while a
    // repeated one does nothing.
    initialTtyMode.reset();
    return nullptr;
}

std::pair<std::string, ErrorPtr> terminal::read(std::vector<char>& buffer) const {
    if (!env->In) return {"", ErrEndOfInput};
    ReadResult r = env->In(buffer.data(), buffer.size());
    // Bytes win over an error reported with them. The whole chunk is one key, which is how an
    // arrow key's escape sequence stays in one piece.
    if (r.n > 0) return {std::string(buffer.data(), r.n), nullptr};
    return {"", r.err};
}

// A bool switches the rule on or off, a string switches it on with its own message, and nothing at
// all means off. Numbers are refused with an error.
std::pair<requirement, ErrorPtr> parseRequired(const Required& required) {
    struct visitor {
        std::pair<requirement, ErrorPtr> operator()(std::monostate) const { return {{false, ""}, nullptr}; }
        std::pair<requirement, ErrorPtr> operator()(bool b) const { return {{b, ""}, nullptr}; }
        std::pair<requirement, ErrorPtr> operator()(const std::string& s) const { return {{true, s}, nullptr}; }
        std::pair<requirement, ErrorPtr> operator()(std::int64_t) const { return wrong("int"); }
        std::pair<requirement, ErrorPtr> operator()(double) const { return wrong("float64"); }
        static std::pair<requirement, ErrorPtr> wrong(const char* type) {
            return {{}, newError(fmt::format("prompts: required must be a bool or a string, not {}", type))};
        }
    };
    return std::visit(visitor{}, required);
}

// False, an empty string and an empty list are missing. A string "0" is not, nor is a phpValue,
// even one that holds empty text.
bool isMissing(const PromptValue& value) {
    struct visitor {
        bool operator()(std::monostate) const { return true; }
        bool operator()(bool b) const { return !b; }
        bool operator()(const std::string& s) const { return s.empty(); }
        bool operator()(const phpValue&) const { return false; }
        bool operator()(const std::vector<phpValue>& list) const { return list.empty(); }
    };
    return std::visit(visitor{}, value);
}

std::string phpValue::String() const { return isInt ? std::to_string(i) : s; }

// An error that already is, or wraps, an Exception is returned as such; anything else is wrapped
// in a new one that keeps the cause.
ExceptionPtr writeError(const ErrorPtr& err) {
    if (auto e = errorAs<Exception>(err)) return e;
    return newException("Symfony\\Component\\Console\\Exception\\InvalidArgumentException", err ? err->text() : "",
                        err);
}

base::base(Env e) : env(std::move(e)) { term.env = &env; }

// Can be called repeatedly: the cursor flag and the saved tty mode are cleared once they have been
// handled.
ErrorPtr base::destruct() {
    if (cursorHidden) {
        writeDirectly("\x1b[?25h");
        cursorHidden = false;
    }
    return term.restoreTty();
}

ErrorPtr base::fallingBackError() {
    auto fb = std::make_shared<fallingBack>();
    fb->env = env;
    fb->klass = klass();
    fb->release = [self = shared_from_this()] { return self->destruct(); };
    return fb;
}

ErrorPtr base::prompt() {
    term.env = &env;
    // Read before anything is drawn, since the renderer uses it to decide how many blank lines go
    // above the frame.
    newLinesWritten = env.Out->NewLinesWritten();
    if (env.shouldFallback()) return fallingBackError();
    if (!env.Interactive) {
        // Nobody can press a key here, so the preset value is validated without drawing and either
        // stands or fails.
        validate();
        if (state == "error")
            return newException("Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException", error);
        return nullptr;
    }
    // Without icanon keys arrive without waiting for Enter, without isig Ctrl-C arrives as the
    // byte 0x03 instead of a signal, and without echo typed keys do not spoil the frame.
    if (auto failed = term.setTty("-icanon -isig -echo")) {
        if (auto werr = env.Out->Write("<comment>" + failed->text() + "</comment>", true, 0)) {
            auto e = writeError(werr);
            if (auto d = destruct()) return d;
            return e;
        }
        // Set before fallingBackError, which passes env on to whoever handles the fallback.
        env.Fallback = true;
        env.fallbackWhen();
        return fallingBackError();
    }
    hideCursor();
    // The receiver of a failure restores the terminal later: the prompt lives as long as that duty.
    auto destructor = [self = shared_from_this()] { return self->destruct(); };
    std::string frame;
    if (auto e = catchThrown([&] { frame = renderTheme(); })) {
        // The terminal stays in raw mode until the receiver calls Release; the callback also keeps
        // the prompt alive until then.
        e->release = destructor;
        return e;
    }
    if (auto werr = show(frame)) {
        auto e = writeError(werr);
        if (auto d = destruct()) return d;
        return e;
    }
    std::vector<char> buffer(1024);
    while (true) {
        auto [key, rerr] = term.read(buffer);
        if (key.empty() && rerr) {
            if (auto d = destruct()) return d;
            return newError("prompts: reading the keys: " + rerr->text(), rerr);
        }
        if (key.empty()) continue;
        bool goOn = false;
        if (auto e = catchThrown([&] { goOn = handleKeyPress(key); })) {
            e->release = destructor;
            return e;
        }
        if (auto e = catchThrown([&] { frame = renderTheme(); })) {
            e->release = destructor;
            return e;
        }
        // Drawn before the loop tests for its end, so the submitted or cancelled frame is also
        // seen.
        if (auto werr = show(frame)) {
            auto e = writeError(werr);
            e->release = destructor;
            return e;
        }
        bool ctrlC = key == "\x03";
        if (goOn && !ctrlC) continue;
        // Normal ends return destruct's result, which is null when the terminal was restored.
        // After Ctrl-C a failed restore takes precedence over ErrCancelled.
        if (!ctrlC) return destruct();
        if (auto d = destruct()) return d;
        return ErrCancelled;
    }
}

bool base::handleKeyPress(const std::string& key) {
    // An error is shown until the next key; validation further down may set it again.
    if (state == "error") state = "active";
    onKey(key);
    if (state == "submit") return false;
    // Ctrl-U is answered with a message and leaves the prompt open.
    if (key == "\x15") {
        state = "error";
        error = "This cannot be reverted.";
        return true;
    }
    if (key == "\x03") {
        state = "cancel";
        return false;
    }
    // Once a validation has run, keys that leave the prompt open are checked too, so the message
    // comes and goes with the value.
    if (validated) validate();
    return true;
}

// Only sets the error and does not clear one; handleKeyPress does that before the key is handled.
void base::validate() {
    validated = true;
    if (required.on && invalidWhenRequired(validationValue())) {
        state = "error";
        error = required.errorMessage();
    }
}

ErrorPtr base::redrawOver(const std::string& frame, const std::function<ErrorPtr(std::string_view)>& write) {
    // A frame that ends in a newline leaves the cursor on the empty line below, hence the extra
    // one: "a\nb\n" takes 3 lines.
    int previousLines = int(std::count(prevFrame.begin(), prevFrame.end(), '\n')) + 1;
    // Lines that have scrolled off the top cannot be reached. With 30 old lines on a height of 24,
    // 6 are skipped, the cursor goes up 23 and the new frame is written from its seventh line.
    int skipped = std::max(0, previousLines - env.Height);
    std::vector<std::string_view> lines;
    std::string_view rest(frame);
    while (true) {
        auto at = rest.find('\n');
        lines.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 1);
    }
    std::string shown;
    for (std::size_t i = std::size_t(skipped); i < lines.size(); ++i) {
        if (i > std::size_t(skipped)) shown += '\n';
        shown += lines[i];
    }
    moveCursorToColumn(1);
    moveCursorUp(std::min(previousLines, env.Height) - 1);
    eraseDown();
    if (auto e = write(shown)) return e;
    // Keeps the whole frame, not just the part shown, because the next comparison and line count
    // need all of it. After a failed write the old one stays.
    prevFrame = frame;
    return nullptr;
}

ErrorPtr base::show(const std::string& frame) {
    if (frame == prevFrame) return nullptr;
    // The first frame has nothing to overwrite, so it is written where the cursor stands, and the
    // state moves on to "active".
    if (state == "initial") {
        if (auto e = env.Out->Write(frame, false, 0)) return e;
        state = "active";
        prevFrame = frame;
        return nullptr;
    }
    return redrawOver(frame, [this](std::string_view text) { return env.Out->Write(text, false, 0); });
}

void base::writeDirectly(std::string_view text) {
    if (direct)
        (void)direct(text);
    else
        (void)env.writeDirectly(text);
}

void base::hideCursor() {
    writeDirectly("\x1b[?25l");
    cursorHidden = true;
}

void base::restoreCursor() {
    if (cursorHidden) writeDirectly("\x1b[?25h");
    cursorHidden = false;
}

void base::eraseDown() { writeDirectly("\x1b[J"); }
void base::moveCursorToColumn(int n) { writeDirectly(fmt::format("\x1b[{}G", n)); }
void base::moveCursorUp(int n) { writeDirectly(fmt::format("\x1b[{}A", n)); }

// Relative move: positive x goes right and positive y goes down, and a zero axis adds no sequence.
// For (3, -2) it sends 3 to the right, then 2 up.
void base::moveCursor(int x, int y) {
    std::string sequence;
    if (x < 0) sequence += fmt::format("\x1b[{}D", -x);
    if (x > 0) sequence += fmt::format("\x1b[{}C", x);
    if (y < 0) sequence += fmt::format("\x1b[{}A", -y);
    if (y > 0) sequence += fmt::format("\x1b[{}B", y);
    writeDirectly(sequence);
}

}  // namespace ravlin::console::prompts
