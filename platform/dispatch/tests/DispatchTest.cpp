#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QPointer>
#include <QThread>

#include <future>
#include <thread>

#include "tests/support/EventLoopWait.h"

using namespace platform::dispatch;
using namespace std::chrono_literals;

TEST(Dispatch, SerialQueueRunsInOrderOnOneThreadOfItsOwn) {
    std::vector<int> order;
    std::vector<QThread*> threads;
    {
        SerialQueue queue(QStringLiteral("test.serial"));
        for (int i = 0; i < 50; ++i) {
            queue.async([&, i] {
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            });
        }
    }  // the destructor lets queued work finish
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], threads[0]);
    }
    EXPECT_NE(threads[0], QThread::currentThread());
}

// A queue whose own work destroys it (the last owner of what holds it let go there) stops without waiting for
// itself, drops the work still queued, and its thread goes once it finished.
TEST(Dispatch, AQueueDestroyedByItsOwnWorkStopsWithoutWaitingForItself) {
    static std::atomic<int> complaints{0};
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (message.contains(QLatin1String("QThread"))) ++complaints;
        });
    complaints = 0;
    auto* queue = new SerialQueue(QStringLiteral("test.self"));
    std::promise<QThread*> destroyed;
    std::atomic<bool> later{false};
    queue->async([&] {
        queue->async([&] { later = true; });
        QThread* own = QThread::currentThread();
        delete queue;
        destroyed.set_value(own);
    });
    QPointer<QThread> thread = destroyed.get_future().get();
    const bool gone = plix::testing::waitUntil([&] { return thread.isNull(); });
    qInstallMessageHandler(previous);
    EXPECT_TRUE(gone) << "the thread object is deleted once the thread finished";
    EXPECT_EQ(complaints.load(), 0);
    EXPECT_FALSE(later);
}

TEST(Dispatch, SyncForWaitsOrGivesUpAtTheLimit) {
    SerialQueue queue(QStringLiteral("test.sync"));
    bool ran = false;
    EXPECT_TRUE(queue.syncFor([&] { ran = true; }, 5s));
    EXPECT_TRUE(ran);

    std::promise<void> release;
    auto released = release.get_future().share();
    EXPECT_FALSE(queue.syncFor([released] { released.wait(); }, 50ms));
    release.set_value();
    // Called on the queue itself it runs at once instead of waiting for itself.
    bool nested = false;
    EXPECT_TRUE(queue.syncFor([&] { nested = queue.syncFor([] {}, 0ms) && queue.isCurrent(); }, 5s));
    EXPECT_TRUE(nested);
}

// What the thread assertions stand on: a queue is current in every way its work runs, and nowhere else.
TEST(Dispatch, AQueueIsCurrentInItsOwnWorkOnly) {
    SerialQueue queue(QStringLiteral("test.current"));
    SerialQueue other(QStringLiteral("test.other"));
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(isMainThread());

    std::promise<bool> inAsync, inTimer, onOther, onPool, mainFromQueue;
    queue.async([&] { inAsync.set_value(queue.isCurrent()); });
    queue.asyncAfter(10ms, [&] { inTimer.set_value(queue.isCurrent()); });
    other.async([&] { onOther.set_value(queue.isCurrent()); });
    globalAsync([&] { onPool.set_value(queue.isCurrent()); });
    queue.async([&] { mainFromQueue.set_value(isMainThread()); });
    EXPECT_TRUE(inAsync.get_future().get());
    EXPECT_TRUE(inTimer.get_future().get());
    EXPECT_FALSE(onOther.get_future().get());
    EXPECT_FALSE(onPool.get_future().get());
    EXPECT_FALSE(mainFromQueue.get_future().get());

    bool inSync = false;
    EXPECT_TRUE(queue.syncFor(
        [&] {
            queue.assertCurrent();
            inSync = queue.isCurrent();
        },
        5s));
    EXPECT_TRUE(inSync);
    assertMainThread();
}

TEST(Dispatch, ABrokenThreadRuleEndsTheProcessNamingTheFunctionAndThread) {
    ASSERT_TRUE(threadChecksOn()) << "the test main sets PLIX_THREAD_CHECKS=1";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue(QStringLiteral("test.owner"));
            queue.assertCurrent();
        },
        "Thread rule broken: .*TestBody.* must run on the queue \"test.owner\", called on thread \"main\"");
    EXPECT_DEATH(
        {
            SerialQueue queue(QStringLiteral("test.worker"));
            queue.syncFor([] { assertMainThread(); }, 5s);
        },
        "must run on the main thread, called on thread \"test.worker\"");
}

TEST(Dispatch, DelayedWorkRunsAfterItsDelay) {
    SerialQueue queue(QStringLiteral("test.after"));
    std::promise<std::chrono::steady_clock::time_point> serial;
    std::promise<void> global;
    auto start = std::chrono::steady_clock::now();
    queue.asyncAfter(100ms, [&] { serial.set_value(std::chrono::steady_clock::now()); });
    globalAsyncAfter(10ms, [&] { global.set_value(); });
    EXPECT_GE(serial.get_future().get() - start, 100ms);
    global.get_future().get();
}

TEST(Dispatch, MainAsyncRunsOnTheMainThread) {
    QThread* ranOn = nullptr;
    QEventLoop loop;
    std::thread([&] {
        mainAsync([&] {
            ranOn = QThread::currentThread();
            loop.quit();
        });
    }).join();
    loop.exec();
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

// How a child program of these tests ended: "hung", "crashed: …" or "exit N".
std::string runChild(const char* program) {
    QProcess child;
    child.start(QString::fromUtf8(program));
    if (!child.waitForStarted()) return "not started";
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return "hung";
    }
    if (child.exitStatus() != QProcess::NormalExit) return "crashed: " + child.readAllStandardError().toStdString();
    return "exit " + std::to_string(child.exitCode());
}

// The application object going first stops the delivery of posted events, the queue's own quit among them.
TEST(Dispatch, AQueueDestroyedAfterTheApplicationStillEndsItsThread) {
    EXPECT_EQ(runChild(PLIX_SHUTDOWN_CHILD), "exit 0") << "hung: the queue's destructor waited for ever";
}

// Posts from other threads while the application object is destroyed are dropped, not raced with its event queue;
// the next application gets its posted work again.
TEST(Dispatch, PostsDuringTheApplicationsDestructionAreDroppedAndALaterApplicationGetsItsOwn) {
    EXPECT_EQ(runChild(PLIX_POSTING_CHILD), "exit 0") << "exit 3: a later application's posted work never ran";
}
