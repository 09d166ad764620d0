#include "platform/dispatch/Dispatch.h"

#include "platform/dispatch/Gate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace platform::dispatch {

namespace {

// Open from an application's construction to the start of its destruction. Work posted from another thread while
// the application object is torn down would race with the freeing of its event queue; it is dropped instead.
std::shared_mutex mainGateLock;
bool mainGateOpen = false;

void closeMainGate() {
    std::unique_lock guard(mainGateLock);
    mainGateOpen = false;
}

void openMainGate() {
    {
        std::unique_lock guard(mainGateLock);
        mainGateOpen = true;
    }
    // Post routines run first thing in the application's destructor and are forgotten after it.
    qAddPostRoutine(closeMainGate);
}

bool checksFromBuildOrEnvironment() {
#ifndef QT_NO_DEBUG
    return true;
#else
    const char* value = std::getenv("PLIX_THREAD_CHECKS");
    return value && std::strcmp(value, "1") == 0;
#endif
}

[[noreturn]] void threadRuleBroken(const std::source_location& where, const char* rule) {
    const QString label = QThread::currentThread()->objectName();
    const QString name = isMainThread() ? QStringLiteral("main") : label.isEmpty() ? QStringLiteral("unnamed") : label;
    qFatal("Thread rule broken: %s (%s:%u) must run %s, called on thread \"%s\"", where.function_name(),
           where.file_name(), unsigned(where.line()), rule, qPrintable(name));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(openMainGate)

bool threadChecksOn() {
    // Read once: the environment of a running process is not where the switch is meant to be flipped.
    static const bool on = checksFromBuildOrEnvironment();
    return on;
}

void assertMainThread(std::source_location where) {
    if (threadChecksOn() && !isMainThread()) threadRuleBroken(where, "on the main thread");
}

void mainAsync(Work work) {
    std::shared_lock guard(mainGateLock);
    if (!mainGateOpen) {
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

bool isMainThread() {
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

void mainSync(const Work& work) {
    if (isMainThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

void mainSync(Gate& gate, const Work& work) {
    if (isMainThread()) {
        work();
        return;
    }
    struct Call {
        std::mutex lock;
        std::condition_variable changed;
        enum { waiting, running, done, cancelled } state = waiting;
        std::exception_ptr failure;
    };
    auto call = std::make_shared<Call>();
    Gate::WakeUp wake = gate.onClose([call] {
        std::lock_guard guard(call->lock);
        if (call->state == Call::waiting) call->state = Call::cancelled;
        call->changed.notify_all();
    });
    // The work is touched only after the main thread took it up, and the caller then waits for its end.
    mainAsync([call, &work] {
        {
            std::lock_guard guard(call->lock);
            if (call->state != Call::waiting) return;
            call->state = Call::running;
        }
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard guard(call->lock);
        call->failure = failure;
        call->state = Call::done;
        call->changed.notify_all();
    });
    std::unique_lock guard(call->lock);
    call->changed.wait(guard, [&] { return call->state == Call::done || call->state == Call::cancelled; });
    if (call->state == Call::cancelled) throw Gate::Closed();
    if (call->failure) std::rethrow_exception(call->failure);
}

SerialQueue::SerialQueue(const QString& label) : label_(label), thread_(new QThread()), context_(new QObject()) {
    thread_->setObjectName(label);
    context_->moveToThread(thread_);
    thread_->start();
}

SerialQueue::~SerialQueue() {
    // Destroyed by its own work (the last owner of what holds it let go there): the thread cannot wait for itself.
    // It stops once this item returns, the work still queued is dropped (what it would use is going now), and the
    // thread's objects go when it has finished.
    if (isCurrent()) {
        context_->deleteLater();
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        thread_->quit();
        return;
    }
    // Queued items run before the quit, which is queued last.
    QMetaObject::invokeMethod(
        context_, [thread = thread_] { thread->quit(); }, Qt::QueuedConnection);
    // While the application object is destroyed Qt delivers no more posted events, so the queued quit may never run:
    // the thread is then told to quit directly (the work still queued is dropped, as the application's is).
    while (!thread_->wait(QDeadlineTimer(50))) {
        if (!QCoreApplication::instance()) thread_->quit();
    }
    delete context_;
    delete thread_;
}

void SerialQueue::async(Work work) { QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection); }

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, Work work) {
    QMetaObject::invokeMethod(
        context_, [context = context_, delay, work = std::move(work)] { QTimer::singleShot(delay, context, work); },
        Qt::QueuedConnection);
}

bool SerialQueue::syncFor(Work work, std::chrono::milliseconds limit) {
    if (isCurrent()) {
        work();
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    async([done, work = std::move(work)] {
        work();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->condition.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->condition.wait_for(lock, limit, [&] { return done->done; });
}

void SerialQueue::drain() {
    if (isCurrent()) return;
    QMetaObject::invokeMethod(
        context_, [] {}, Qt::BlockingQueuedConnection);
}

bool SerialQueue::isCurrent() const { return QThread::currentThread() == thread_; }

void SerialQueue::assertCurrent(std::source_location where) const {
    if (threadChecksOn() && !isCurrent()) {
        threadRuleBroken(where, qPrintable(QStringLiteral("on the queue \"%1\"").arg(label_)));
    }
}

void globalAsync(Work work) {
    // While the process ends the pool is already gone: work handed over then has nowhere to run and is dropped.
    if (QThreadPool* pool = QThreadPool::globalInstance()) pool->start(std::move(work));
}

void globalAsyncAfter(std::chrono::milliseconds delay, Work work) {
    // One timer thread for every delayed item; the work itself goes to the pool.
    static auto* timers = new SerialQueue(QStringLiteral("platform.dispatch.timers"));
    timers->asyncAfter(delay, [work = std::move(work)]() mutable { globalAsync(std::move(work)); });
}

}  // namespace platform::dispatch
