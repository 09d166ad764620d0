#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QThread>

#include <future>
#include <thread>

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
