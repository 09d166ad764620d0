/*
 * Counts the passes in use and lets close() wait until none is left. The flag and the count share
 * one mutex; wake-ups have a lock of their own, which onClose() takes before the mutex, so code
 * holding the mutex must not take the wake lock.
 */
#include "platform/dispatch/Gate.h"

namespace platform::dispatch {

Gate::Pass::~Pass() {
    if (!gate_) return;
    std::lock_guard guard(gate_->mutex_);
    if (--gate_->passes_ == 0) gate_->changed_.notify_all();
}

Gate::WakeUp::~WakeUp() {
    if (!gate_) return;
    // Waits here while close() is running wake-ups, so what the wake-up captured may be destroyed
    // afterwards.
    std::lock_guard waking(gate_->wakeLock_);
    gate_->wakeUps_.erase(id_);
}

std::optional<Gate::Pass> Gate::enter() {
    std::lock_guard guard(mutex_);
    if (!open_) return std::nullopt;
    ++passes_;
    return Pass(this);
}

void Gate::close() {
    {
        std::lock_guard guard(mutex_);
        open_ = false;
    }
    changed_.notify_all();
    {
        std::lock_guard waking(wakeLock_);
        for (auto& [id, wake] : wakeUps_) wake();
    }
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return passes_ == 0; });
}

void Gate::open() {
    std::lock_guard guard(mutex_);
    open_ = true;
}

bool Gate::isOpen() const {
    std::lock_guard guard(mutex_);
    return open_;
}

Gate::WakeUp Gate::onClose(std::function<void()> wake) {
    std::lock_guard waking(wakeLock_);
    // close() clears the flag before it takes the wake lock, so a wake-up is either registered in time or run here.
    if (!isOpen()) {
        wake();
        return WakeUp(this, 0);
    }
    // Ids start at 1, so the 0 returned above erases nothing when its WakeUp ends.
    const std::uint64_t id = ++nextWakeUp_;
    wakeUps_.emplace(id, std::move(wake));
    return WakeUp(this, id);
}

bool Gate::sleepFor(std::chrono::milliseconds time) {
    std::unique_lock guard(mutex_);
    changed_.wait_for(guard, time, [&] { return !open_; });
    return open_;
}

}  // namespace platform::dispatch
