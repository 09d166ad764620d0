/*
 * Sets worker threads that hold a pass against a main thread that pumps Qt events or closes the
 * gate. Promises fix the order, so that a close is known to meet a pass already taken. The tests
 * have to run on the application's main thread with a QCoreApplication in existence, since they
 * process its events and compare threads with its own.
 */
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Gate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

using namespace platform::dispatch;
using namespace std::chrono_literals;

TEST(Gate, AMainThreadCallGoesThroughWhileOpen) {
    Gate gate;
    QThread* ranOn = nullptr;
    auto done = std::async(std::launch::async, [&] {
        auto pass = gate.enter();
        EXPECT_TRUE(pass);
        mainSync(gate, [&] { ranOn = QThread::currentThread(); });
    });
    while (done.wait_for(0s) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Taken only after the loop: blocking here earlier would stop the event processing that the
    // work of mainSync waits for.
    done.get();
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

// The close runs on the main thread, which the work under way waits for: the wait is cancelled, the work never
// runs, and the close returns once the pass is released.
TEST(Gate, ClosingOnTheMainThreadCancelsTheWaitForItAndAwaitsTheWorkUnderWay) {
    Gate gate;
    std::atomic<bool> ran{false};
    std::atomic<bool> cancelled{false};
    std::promise<void> entered;
    std::thread worker([&] {
        auto pass = gate.enter();
        ASSERT_TRUE(pass);
        entered.set_value();
        try {
            mainSync(gate, [&] { ran = true; });
        } catch (const Gate::Closed&) {
            cancelled = true;
        }
    });
    // Without this wait the close could come first, and the worker would get no pass.
    entered.get_future().wait();
    gate.close();
    // Checked before the join: the worker sets the flag while it still holds its pass, so a close
    // that awaits the pass returns later than that.
    EXPECT_TRUE(cancelled);
    worker.join();
    // Gives work still in the event queue its chance to run before ran is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);

    EXPECT_FALSE(gate.enter());
    EXPECT_FALSE(gate.sleepFor(1h));
    gate.open();
    EXPECT_TRUE(gate.enter());
}

TEST(Gate, AConditionWaitEndsWhenTheConditionHoldsOrTheGateCloses) {
    Gate gate;
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;

    auto held = std::async(std::launch::async, [&] {
        auto pass = gate.enter();
        std::unique_lock guard(lock);
        return gate.waitFor(guard, changed, 1h, [&] { return ready; }) && guard.owns_lock();
    });
    {
        std::lock_guard guard(lock);
        // Set under the lock, so the change cannot fall between the waiter's check and its sleep.
        ready = true;
    }
    changed.notify_all();
    EXPECT_TRUE(held.get());

    {
        std::unique_lock guard(lock);
        ready = false;
        EXPECT_FALSE(gate.waitFor(guard, changed, 1ms, [&] { return ready; }));
    }

    std::promise<void> entered;
    auto closed = std::async(std::launch::async, [&] {
        auto pass = gate.enter();
        entered.set_value();
        std::unique_lock guard(lock);
        try {
            gate.waitFor(guard, changed, 1h, [&] { return ready; });
        } catch (const Gate::Closed&) {
            return guard.owns_lock();
        }
        return false;
    });
    entered.get_future().wait();
    gate.close();
    EXPECT_TRUE(closed.get());
}

TEST(Gate, AWakeUpRunsOnceAtTheCloseOrAtOnceWhenClosedAndNeverAfterItsRegistrationEnded) {
    Gate gate;
    int woken = 0;
    int dropped = 0;
    {
        auto wake = gate.onClose([&] { ++woken; });
        // This registration moves into gone and ends with the inner block, before the close.
        auto other = gate.onClose([&] { ++dropped; });
        { auto gone = std::move(other); }
        gate.close();
    }
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(dropped, 0);
    auto late = gate.onClose([&] { ++woken; });
    EXPECT_EQ(woken, 2);
}
