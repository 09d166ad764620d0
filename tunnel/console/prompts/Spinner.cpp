/*
 * Keeps an animated line on screen while a caller's work runs, then wipes it. On decorated output
 * the calling thread draws the first frame, a copy made by fork redraws it from a background
 * thread, and a second thread waits for an interrupt; otherwise one still frame is drawn. Both
 * paths hide the cursor before drawing. The redraw loop has to end before the line is erased, or a
 * late frame would land on cleared rows.
 */
#include <algorithm>
#include <array>
#include <thread>

#include "tunnel/console/prompts/Prompt.h"
#include "tunnel/console/prompts/Spinner.h"

namespace ravlin::console::prompts {

namespace {

constexpr std::array<std::string_view, 8> kSpinnerFrames = {"⠂", "⠒", "⠐", "⠰", "⠠", "⠤", "⠄", "⠆"};
constexpr auto kInterval = std::chrono::milliseconds(75);

// Whether `quit` fired before the next frame is due.
bool waitTickOrQuit(const Env& env, const EventPtr& quit) {
    if (env.after) return Event::waitAny({env.after(kInterval), quit}) == 1;
    return quit->waitFor(kInterval);
}

}  // namespace

spinner::spinner(Env env, std::string message) : base(std::move(env)), message(std::move(message)) {}

// A mutex cannot be copied, so the copy gets a fresh one, and isStatic starts again as false.
spinner::spinner(const spinner& other) : base(other), message(other.message), count(other.count) {
    // Points term at this object's own env, so the copy does not lean on the spinner it was made
    // from.
    term.env = &this->env;
}

std::string spinner::renderTheme() {
    renderer r = renderer::of(*this);
    std::string glyph(isStatic ? "⠶" : kSpinnerFrames[std::size_t(count % 8)]);
    r.frameText += " " + cyan(glyph) + " " + message + "\n";
    return r.String();
}

void spinner::eraseRenderedLines() {
    // The newlines of the last frame give the rows to climb, and -999 reaches the left edge from
    // whatever column the cursor is in.
    int k = int(std::count(prevFrame.begin(), prevFrame.end(), '\n'));
    moveCursor(-999, -k);
    eraseDown();
}

ErrorPtr spinner::destruct() {
    std::lock_guard lock(mu);
    // The interrupt thread and the normal clean-up can both get here; the flag under the lock
    // makes the second call do nothing.
    if (cursorHidden) {
        writeDirectly("\x1b[?25h");
        cursorHidden = false;
    }
    return nullptr;
}

bool spinner::redraw() {
    std::string frame = renderTheme();
    // An unchanged frame writes nothing and still returns true; false means a failed write and
    // ends the redraw loop.
    if (frame == prevFrame) return true;
    auto write = [this](std::string_view text) { return direct ? direct(text) : env.writeDirectly(text); };
    return redrawOver(frame, write) == nullptr;
}

void spinner::hideCursorLocked() {
    std::lock_guard lock(mu);
    writeDirectly("\x1b[?25l");
    cursorHidden = true;
}

void spinner::showFirstFrame() {
    if (auto e = show(renderTheme())) throw thrown{writeError(e)};
}

spinnerLoop::~spinnerLoop() {
    stop();
    // The join must follow stop, because the thread leaves its loop on quit, and destroying a
    // joinable std::thread ends the program.
    if (thread.joinable()) thread.join();
}

void spinnerLoop::stop() {
    quit->fire();
    done->wait();
}

std::shared_ptr<spinnerLoop> spinner::fork() {
    auto copy = std::make_shared<spinner>(*this);
    if (console::Formatter* f = env.Out->Formatter()) {
        // The redraw thread formats with its own clone, since the work may be using the output's
        // formatter at the same moment.
        auto formatter = std::make_shared<console::Formatter>(f->Clone());
        // A raw pointer, because the lambda is stored inside the copy and a shared pointer would
        // make a cycle that is not freed.
        Env* copyEnv = &copy->env;
        copy->direct = [formatter, copyEnv](std::string_view text) -> ErrorPtr {
            auto formatted = formatter->format(text, formatter->Decorated);
            if (!formatted) return newError(formatted.error().Error());
            return copyEnv->writeRaw(*formatted);
        };
    }
    auto loop = std::make_shared<spinnerLoop>();
    EventPtr quit = loop->quit, done = loop->done;
    loop->thread = std::thread([copy, quit, done] {
        while (copy->redraw()) {
            ++copy->count;
            if (waitTickOrQuit(copy->env, quit)) break;
        }
        // Fired after a failed write as well as after quit, so stop does not wait forever.
        done->fire();
    });
    return loop;
}

void spinner::renderStatically(const std::function<void()>& work) {
    isStatic = true;
    struct cleanUp {
        spinner& s;
        ~cleanUp() {
            s.eraseRenderedLines();
            (void)s.destruct();
        }
    } guard{*this};
    hideCursorLocked();
    showFirstFrame();
    work();
}

void spinner::animate(const std::function<void()>& work) {
    auto signal = std::make_shared<Event>();
    env.notifyInterrupt(signal);
    std::mutex loopMutex;
    std::shared_ptr<spinnerLoop> running;
    auto stopLoop = [&] {
        std::shared_ptr<spinnerLoop> loop;
        {
            std::lock_guard lock(loopMutex);
            loop = running;
        }
        if (loop) loop->stop();
    };
    auto finish = std::make_shared<Event>();
    std::thread signalTask([&, signal, finish] {
        if (Event::waitAny({signal, finish}) != 0) return;
        stopLoop();
        (void)destruct();
        // An interrupted command has not succeeded: the shell's status for SIGINT.
        env.exit(kInterruptedExitCode);
    });
    struct always {
        std::function<void()> run;
        ~always() { run(); }
    } finally{[&] {
        // Wakes the interrupt thread so that the join can return; that thread uses this function's
        // locals by reference and must end before they do.
        finish->fire();
        signalTask.join();
        stopLoop();
        (void)destruct();
    }};
    try {
        hideCursorLocked();
        showFirstFrame();
        auto loop = fork();
        {
            std::lock_guard lock(loopMutex);
            running = loop;
        }
        work();
    } catch (...) {
        stopLoop();
        env.stopInterrupt(signal);
        eraseRenderedLines();
        throw;
    }
    stopLoop();
    env.stopInterrupt(signal);
    eraseRenderedLines();
}

void spin(Env& env, const std::string& message, const std::function<void()>& work) {
    spinner s(env, message);
    s.newLinesWritten = env.Out->NewLinesWritten();
    if (env.Out->IsDecorated())
        s.animate(work);
    else
        s.renderStatically(work);
}

}  // namespace ravlin::console::prompts
