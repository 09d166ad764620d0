#include "app/foundation/DevtoolsSwitch.h"

#include <mutex>
#include <optional>

#include "app/foundation/AppLinks.h"
#include "app/foundation/Plix.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ServiceSignals.h"

namespace plix {

namespace {
std::mutex switchLock;
std::optional<bool> switchValue;

bool currentLocked()
{
    if (!switchValue) {
        switchValue = PlixConfig::load().studio;
    }
    return *switchValue;
}
}  // namespace

bool devtoolsSwitchEnabled()
{
    std::lock_guard lock(switchLock);
    return currentLocked();
}

void applyDevtoolsSwitch(bool enabled)
{
    std::lock_guard lock(switchLock);
    if (currentLocked() == enabled) {
        return;
    }
    switchValue = enabled;
    PlixConfig::update([enabled](PlixConfig& config) { config.studio = enabled; });
    const AppLinks& links = AppLinks::shared();
    if (enabled && links.studioSwitchedOn) {
        links.studioSwitchedOn();
    } else if (!enabled && links.studioSwitchedOff) {
        links.studioSwitchedOff();
    }
    if (links.rebuildModels) {
        links.rebuildModels();
    }
    Plix::writeStudioNginxSnippet();
    reloadNginx();
}

}  // namespace plix

// The test mains call this, when it is linked in, around each test: the next read takes the switch from this test's
// configuration.
extern "C" void plix_test_forget_devtools_switch()
{
    std::lock_guard lock(plix::switchLock);
    plix::switchValue.reset();
}
