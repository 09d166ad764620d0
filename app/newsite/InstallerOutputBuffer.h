#pragma once
// The output of the wizard's child processes as a terminal shows it: every chunk is fed to a terminal screen at
// once, but the rendered lines are published at most once per 0.1 s (and at once when the owner asks, as a
// process ends), so that a flood of progress output never redraws the views more often than that. Main thread.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "app/terminal/TerminalScreen.h"

namespace plix {

class InstallerOutputBuffer : public QObject {
    Q_OBJECT
public:
    using Lines = QList<QList<TerminalScreen::Run>>;
    // Runs the work after the delay, on the main thread, unless the returned cancel is called first. The buffer
    // hands it work that holds the buffer weakly.
    using Scheduler = std::function<std::function<void()>(int delayMs, std::function<void()> work)>;

    static constexpr int rows = 24;
    static constexpr int maxLines = 1000;
    static constexpr int flushDelayMs = 100;

    explicit InstallerOutputBuffer(QObject* parent = nullptr);
    // Tests put a scheduler of their own in place of the main thread's timers.
    InstallerOutputBuffer(Scheduler scheduler, QObject* parent = nullptr);
    ~InstallerOutputBuffer() override;

    const Lines& lines() const { return lines_; }
    bool hasOutput() const { return hasOutput_; }
    bool flushPending() const { return static_cast<bool>(cancelFlush_); }
    // What the screen holds now, shown or not yet.
    QString plainText() const { return screen_.plainText(); }

    // A fresh screen, nothing shown; both changes are announced even when nothing was shown before.
    void reset();
    // Feeds the text to the screen; the lines follow within 0.1 s.
    void append(const QString& text);
    // Shows this text alone, at once.
    void replaceText(const QString& text);
    // Shows what the screen holds now and drops the pending refresh.
    void flushNow();

signals:
    void linesChanged(const plix::InstallerOutputBuffer::Lines& lines);
    void hasOutputChanged(bool hasOutput);

private:
    void scheduleFlush();
    void cancelPending();
    void flush();

    Scheduler scheduler_;
    TerminalScreen screen_{rows, maxLines};
    Lines lines_;
    bool hasOutput_ = false;
    std::function<void()> cancelFlush_;
};

// Work after a delay on the main thread's timers; what the buffer and the wizard's panes wait with.
InstallerOutputBuffer::Scheduler mainQueueScheduler();

}  // namespace plix
