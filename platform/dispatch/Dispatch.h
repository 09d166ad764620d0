#pragma once
// Work queues: posts to the main thread, serial queues on threads of their own, a shared pool for concurrent
// work, delayed work and run-and-wait with a time limit.
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <source_location>

class QObject;
class QThread;

namespace platform::dispatch {
class Gate;
}

namespace platform::dispatch {

using Work = std::function<void()>;

// Runs on the application's main thread, later, in order of posting. Dropped when no application object is up, or
// once its destruction has begun.
void mainAsync(Work work);
// Whether the caller runs on the application's main thread (also true before an application exists).
bool isMainThread();
// Runs on the main thread and waits for it: at once on the main thread itself. The main thread must not be waiting
// for the caller.
void mainSync(const Work& work);
// The same through a gate: throws Gate::Closed, the work not having run, when the gate closes before the main
// thread takes the work up.
void mainSync(Gate& gate, const Work& work);

// Thread rules checked where a function states them. The checks are on in debug builds and wherever
// PLIX_THREAD_CHECKS=1 is in the environment (the test mains set it); a broken rule then ends the process with a
// message naming the function. Off, they cost one load.
bool threadChecksOn();
// Ends the process (checks on) unless the caller runs on the main thread, as isMainThread() tells.
void assertMainThread(std::source_location where = std::source_location::current());

// One worker thread running its work items one at a time, in order; an event loop runs between them, so work may
// use timers and network requests of that thread.
class SerialQueue {
public:
    explicit SerialQueue(const QString& label);
    // Finishes the queued work, then stops the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QString label() const { return label_; }
    void async(Work work);
    void asyncAfter(std::chrono::milliseconds delay, Work work);
    // Runs the work on the queue and waits for it; false when the limit passed first (the work still runs later).
    bool syncFor(Work work, std::chrono::milliseconds limit);
    // Waits until the work queued so far has run.
    void drain();
    // Whether the caller runs this queue's work: its thread belongs to the queue alone, so its timers and the
    // objects living there count as well.
    bool isCurrent() const;
    // Ends the process (checks on) unless isCurrent().
    void assertCurrent(std::source_location where = std::source_location::current()) const;

private:
    QString label_;
    QThread* thread_;
    QObject* context_;
};

// Concurrent background work on a shared pool of threads.
void globalAsync(Work work);
void globalAsyncAfter(std::chrono::milliseconds delay, Work work);

}  // namespace platform::dispatch
