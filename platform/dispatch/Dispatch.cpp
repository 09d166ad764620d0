#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace platform::dispatch {

void mainAsync(Work work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

bool isMainThread()
{
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

void mainSync(const Work& work)
{
    if (isMainThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

SerialQueue::SerialQueue(const QString& label) : label_(label), thread_(new QThread()), context_(new QObject())
{
    thread_->setObjectName(label);
    context_->moveToThread(thread_);
    thread_->start();
}

SerialQueue::~SerialQueue()
{
    // Queued items run before the quit, which is queued last.
    QMetaObject::invokeMethod(context_, [thread = thread_] { thread->quit(); }, Qt::QueuedConnection);
    thread_->wait();
    delete context_;
    delete thread_;
}

void SerialQueue::async(Work work)
{
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, Work work)
{
    QMetaObject::invokeMethod(
        context_, [context = context_, delay, work = std::move(work)] { QTimer::singleShot(delay, context, work); },
        Qt::QueuedConnection);
}

bool SerialQueue::syncFor(Work work, std::chrono::milliseconds limit)
{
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

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == thread_;
}

void globalAsync(Work work)
{
    QThreadPool::globalInstance()->start(std::move(work));
}

void globalAsyncAfter(std::chrono::milliseconds delay, Work work)
{
    // One timer thread for every delayed item; the work itself goes to the pool.
    static auto* timers = new SerialQueue(QStringLiteral("platform.dispatch.timers"));
    timers->asyncAfter(delay, [work = std::move(work)]() mutable { globalAsync(std::move(work)); });
}

}  // namespace platform::dispatch
