#pragma once
// Delayed work of the settings window (the highlight's clearing, the scroll to a highlighted row) runs on this
// clock, so tests can move time on themselves. Main thread only.
#include <functional>
#include <memory>

namespace plix {

// A scheduled piece of work; cancelling it before it is due keeps it from running.
class SettingsScheduledWork {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

class SettingsClock {
public:
    virtual ~SettingsClock() = default;
    virtual std::shared_ptr<SettingsScheduledWork> schedule(int milliseconds, std::function<void()> work) = 0;
    // Main-loop timers.
    static SettingsClock& system();
};

}  // namespace plix
