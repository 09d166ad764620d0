/*
 * Runs delayed work on single-shot Qt timers and returns a ticket that can cancel it.
 */
#include "app/settings/SettingsClock.h"

#include <QCoreApplication>
#include <QTimer>

namespace plix {

namespace {

class SystemClock : public SettingsClock {
public:
    std::shared_ptr<SettingsScheduledWork> schedule(int milliseconds, std::function<void()> work) override {
        auto ticket = std::make_shared<SettingsScheduledWork>();
        // Cancelling does not stop the timer: it still fires, finds the shared ticket cancelled
        // and skips the work.
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), [ticket, work = std::move(work)] {
            if (!ticket->isCancelled()) work();
        });
        return ticket;
    }
};

}  // namespace

SettingsClock& SettingsClock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace plix
