#pragma once
// Keeps work on other threads (connection handlers, socket callbacks) from touching an object once it stops or goes
// away. Work runs under a pass; closing the gate turns new work away, wakes the waits of work under way (which then
// give up by throwing Gate::Closed) and returns once every pass is released. Work that needs the main thread waits
// for it through the gate (mainSync(Gate&, …) in Dispatch.h), so a close on the main thread never waits for work
// that waits for it. Plain C++: servers without Qt use it too.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::dispatch {

class Gate {
public:
    // A wait through the gate that its close cut short.
    struct Closed : std::exception {
        const char* what() const noexcept override { return "closed while waiting"; }
    };

    class Pass {
    public:
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        ~Pass();

    private:
        friend class Gate;
        explicit Pass(Gate* gate) : gate_(gate) {}
        Gate* gate_;
    };

    // Ends its wake-up's registration; once it has ended, the wake-up neither runs nor is running.
    class WakeUp {
    public:
        WakeUp(WakeUp&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), id_(other.id_) {}
        WakeUp& operator=(WakeUp&&) = delete;
        ~WakeUp();

    private:
        friend class Gate;
        WakeUp(Gate* gate, std::uint64_t id) : gate_(gate), id_(id) {}
        Gate* gate_;
        std::uint64_t id_;
    };

    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // A pass while the gate is open, nothing once it closed.
    std::optional<Pass> enter();
    // Turns new work away, wakes the waits under way, then waits until every pass is released. Never called by
    // work that holds a pass.
    void close();
    // Lets work in again.
    void open();
    bool isOpen() const;

    // Waits until the condition holds or the time passes and tells whether it holds; throws Closed when the gate
    // closes first. The lock is held on entry and on return; whoever changes the condition notifies under it.
    template <typename Condition>
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, std::chrono::milliseconds limit,
                 Condition condition);
    // Sleeps for the time, or less when the gate closes; false when it is closed.
    bool sleepFor(std::chrono::milliseconds time);
    // Runs the wake-up on the closing thread if the gate closes while the registration lives, at once when it is
    // closed already. The wake-up must not take a lock the registering thread holds while the registration begins
    // or ends.
    [[nodiscard]] WakeUp onClose(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::size_t passes_ = 0;
    // Held while wake-ups run and while they are registered or unregistered.
    std::mutex wakeLock_;
    std::uint64_t nextWakeUp_ = 0;
    std::map<std::uint64_t, std::function<void()>> wakeUps_;
};

template <typename Condition>
bool Gate::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   std::chrono::milliseconds limit, Condition condition) {
    std::mutex* mutex = lock.mutex();
    bool holds = false;
    bool closed = false;
    lock.unlock();
    {
        // Registered and ended without the caller's lock, which the wake-up takes.
        WakeUp wake = onClose([mutex, &changed] {
            std::lock_guard guard(*mutex);
            changed.notify_all();
        });
        lock.lock();
        changed.wait_for(lock, limit, [&] { return condition() || !isOpen(); });
        holds = condition();
        closed = !isOpen();
        lock.unlock();
    }
    lock.lock();
    if (!holds && closed) throw Closed();
    return holds;
}

}  // namespace platform::dispatch
