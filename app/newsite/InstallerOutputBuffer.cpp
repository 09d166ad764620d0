/*
 * Feeds text to a terminal screen at once and publishes the rendered lines later, from a delayed
 * flush. The first append starts the wait and further ones join it; the timer or flushNow then
 * ends in flush, which emits only what has changed. A set cancelFlush_ is also the sign that a
 * flush is pending, so it is emptied before every flush.
 */
#include "app/newsite/InstallerOutputBuffer.h"

#include <QPointer>
#include <QTimer>

namespace plix {

InstallerOutputBuffer::Scheduler mainQueueScheduler() {
    return [](int delayMs, std::function<void()> work) -> std::function<void()> {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
            timer->deleteLater();
            work();
        });
        timer->start(delayMs);
        // The guard turns null once the timer is deleted, so a cancel that comes late does
        // nothing.
        return [guard = QPointer<QTimer>(timer)] {
            if (!guard) return;
            guard->stop();
            guard->deleteLater();
        };
    };
}

InstallerOutputBuffer::InstallerOutputBuffer(QObject* parent) : InstallerOutputBuffer(mainQueueScheduler(), parent) {}

InstallerOutputBuffer::InstallerOutputBuffer(Scheduler scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {}

// A pending timer is left to fire into nothing: its work holds the buffer weakly.
InstallerOutputBuffer::~InstallerOutputBuffer() = default;

void InstallerOutputBuffer::cancelPending() {
    // Emptied before the call, so that the buffer already counts as having nothing pending while
    // the cancel runs.
    if (auto cancel = std::exchange(cancelFlush_, {})) cancel();
}

void InstallerOutputBuffer::reset() {
    cancelPending();
    screen_ = TerminalScreen(rows, maxLines);
    lines_.clear();
    emit linesChanged(lines_);
    hasOutput_ = false;
    emit hasOutputChanged(false);
}

void InstallerOutputBuffer::append(const QString& text) {
    screen_.feed(text);
    scheduleFlush();
}

void InstallerOutputBuffer::replaceText(const QString& text) {
    reset();
    if (!text.isEmpty()) {
        screen_.feed(text);
        scheduleFlush();
    }
    flushNow();
}

void InstallerOutputBuffer::flushNow() {
    cancelPending();
    flush();
}

void InstallerOutputBuffer::scheduleFlush() {
    if (cancelFlush_) return;
    cancelFlush_ = scheduler_(flushDelayMs, [self = QPointer<InstallerOutputBuffer>(this)] {
        if (!self) return;
        // Cleared first; left set, it would make scheduleFlush return early and later text would
        // never be shown.
        self->cancelFlush_ = {};
        self->flush();
    });
}

void InstallerOutputBuffer::flush() {
    Lines rendered = screen_.styledLines();
    if (rendered != lines_) {
        lines_ = std::move(rendered);
        emit linesChanged(lines_);
    }
    // Announced after the lines, so that a listener finds lines() already up to date.
    if (hasOutput_ != !lines_.isEmpty()) {
        hasOutput_ = !lines_.isEmpty();
        emit hasOutputChanged(hasOutput_);
    }
}

}  // namespace plix
