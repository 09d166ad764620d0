#include "app/studio/handlers/DeveloperTools.h"

#include <mutex>
#include <optional>

#include "app/foundation/PlixConfig.h"

namespace plix {

namespace {
std::mutex switchLock;
std::optional<bool> switchState;
}  // namespace

bool developerToolsEnabled() {
    std::lock_guard guard(switchLock);
    if (!switchState) switchState = PlixConfig::load().studio;
    return *switchState;
}

void setDeveloperToolsEnabled(bool enabled) {
    std::lock_guard guard(switchLock);
    switchState = enabled;
}

}  // namespace plix
