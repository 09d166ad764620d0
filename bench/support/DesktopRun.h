#pragma once
// A desktop of a launched bench's own: a virtual X display, a session bus and the programs started on it (a window
// manager or a tray host, the application), ended on every way out, with the waits the benches take on it: a line
// of a program's output, a window mapped, the screen settled.
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "bench/support/EventWaits.h"
#include "tests/support/VirtualDisplay.h"

namespace plixbench {

// A session bus of its own (dbus-daemon) in `bus`; its address, or empty when it printed none.
inline QString startSessionBus(QProcess& bus, const QStringList& moreArguments = {}) {
    bus.start(QStringLiteral("dbus-daemon"), QStringList{QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                         QStringLiteral("--print-address=1")} +
                                                 moreArguments);
    return plix::testing::firstLineOf(bus);
}

// A started program with its output (both channels), gathered as it comes: the bench reads it while it waits, so
// that the program never blocks on a full pipe.
class Launched {
public:
    QProcess process;
    QString output;

    Launched() { process.setProcessChannelMode(QProcess::MergedChannels); }

    void read() { output += QString::fromUtf8(process.readAll()); }

    // Until done, reading meanwhile, checked at least every `step` ms; false when the time ran out.
    bool readUntil(const std::function<bool()>& done, int milliseconds, int step = 100) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > milliseconds) return false;
            const int wait = int(std::min<qint64>(step, std::max<qint64>(1, milliseconds - clock.elapsed())));
            // A program that has ended has nothing more to read: its wait would return at once.
            if (process.state() == QProcess::Running)
                process.waitForReadyRead(wait);
            else
                runEventsFor(wait);
            read();
        }
        return true;
    }
    // Until the output holds `line` past `from`; false when the time ran out or the program ended.
    bool waitFor(const QString& line, int milliseconds, qsizetype from = 0) {
        bool ended = false;
        return readUntil(
                   [&] {
                       ended = process.state() == QProcess::NotRunning;
                       read();
                       return ended || output.indexOf(line, from) >= 0;
                   },
                   milliseconds, 20) &&
               output.indexOf(line, from) >= 0;
    }
    // Reads for that long: a figure taken at a set moment after a step.
    void readFor(int milliseconds) {
        readUntil([] { return false; }, milliseconds);
    }
};

// What xdotool prints for the arguments on the display, trimmed.
inline QString xdotool(const plix::testing::VirtualDisplay& display, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(display.environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// Whether a window of that exact title is mapped on the display.
inline bool windowShown(const plix::testing::VirtualDisplay& display, const QString& title) {
    return !xdotool(display, {"search", "--onlyvisible", "--name", '^' + title + '$'}).isEmpty();
}

// Until a window of that exact title is mapped (shown) or none is, reading the program's output meanwhile; looked
// for again at once, so that the time it took is known to a search's run.
inline bool waitForWindow(const plix::testing::VirtualDisplay& display, Launched& app, const QString& title, bool shown,
                          int milliseconds) {
    return app.readUntil([&] { return windowShown(display, title) == shown; }, milliseconds, 1);
}

// The screen once it has held still for three frames 400 ms apart (drawn, its pages painted), reading the
// program's output meanwhile; the last frame when it did not settle in time.
inline QImage settledScreen(const plix::testing::VirtualDisplay& display, Launched& app, int milliseconds = 30000) {
    QImage last = display.screenshot();
    int still = 0;
    QElapsedTimer frame;
    frame.start();
    app.readUntil(
        [&] {
            // The program's output wakes the wait sooner: a frame is taken only once the interval has passed.
            if (frame.elapsed() < 400) return false;
            frame.restart();
            QImage now = display.screenshot();
            still = !now.isNull() && now == last ? still + 1 : 0;
            last = std::move(now);
            return still >= 2;
        },
        milliseconds, 400);
    return last;
}

// The run's display, bus and programs. A bench makes one; its fail() calls endCurrentRun() before it exits, as
// exit() runs no destructor of main's locals.
class DesktopRun {
public:
    DesktopRun() { current() = this; }
    ~DesktopRun() {
        end();
        if (current() == this) current() = nullptr;
    }
    DesktopRun(const DesktopRun&) = delete;
    DesktopRun& operator=(const DesktopRun&) = delete;

    // The display of that size and the session bus; what failed, or empty.
    QString start(const QString& size = QStringLiteral("1280x800x24")) {
        display_ = std::make_unique<plix::testing::VirtualDisplay>();
        if (display_->start(size).isEmpty()) return QStringLiteral("Xvfb: ") + display_->errors();
        own(bus_);
        address_ = startSessionBus(bus_);
        if (address_.isEmpty()) return QStringLiteral("dbus-daemon printed no address");
        return {};
    }
    // Only after start(), which makes it.
    const plix::testing::VirtualDisplay& display() const { return *display_; }
    QString busAddress() const { return address_; }

    // Started in the environment, ended with the run (or by end(process)); false when it did not start.
    bool start(QProcess& process, const QProcessEnvironment& environment, const QString& program,
               const QStringList& arguments = {}) {
        own(process);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return process.waitForStarted();
    }
    // Ended with the run, after the programs started later: the application first, so that its quit stops its
    // services before the bus and the display go.
    void own(QProcess& process) {
        owned_.removeAll(&process);
        owned_.append(&process);
    }
    // Asked to end (SIGTERM), killed when it has not after 30 s.
    void end(QProcess& process) {
        owned_.removeAll(&process);
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Done once the programs have ended (the helper a launch installed).
    void whenEnded(std::function<void()> cleanUp) { cleanUps_.append(std::move(cleanUp)); }

    // Every program, newest first, then the clean-ups and the display; a second call does nothing.
    void end() {
        while (!owned_.isEmpty()) end(*owned_.last());
        for (const std::function<void()>& cleanUp : std::exchange(cleanUps_, {})) cleanUp();
        display_.reset();
    }

    static void endCurrentRun() {
        if (current()) current()->end();
    }

private:
    static DesktopRun*& current() {
        static DesktopRun* run = nullptr;
        return run;
    }

    std::unique_ptr<plix::testing::VirtualDisplay> display_;
    QProcess bus_;
    QString address_;
    QList<QProcess*> owned_;
    QList<std::function<void()>> cleanUps_;
};

// A bench's failure: its message on standard error, the run ended, the process gone.
[[noreturn]] inline void failRun(const char* bench, const QString& message) {
    std::fprintf(stderr, "%s: %s\n", bench, qPrintable(message));
    DesktopRun::endCurrentRun();
    std::exit(1);
}

}  // namespace plixbench
