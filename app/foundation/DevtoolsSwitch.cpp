/*
 * Holds one process-wide Boolean behind a mutex and turns a change of it into a saved setting plus
 * an ordered run of start or stop steps. Switching and publishing are separate stages: the first
 * updates memory, then the configuration, then the parts; the second builds the nginx snippet from
 * the saved configuration, so it has to come after. The remaining functions read a user default
 * and word the summary of what a shutdown ends.
 */
#include "app/foundation/DevtoolsSwitch.h"

#include <mutex>
#include <optional>

#include "app/foundation/DevtoolsSwitchParts.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ServiceSignals.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {
std::mutex switchLock;
std::optional<bool> switchValue;

// The caller must hold switchLock; std::mutex is not recursive, so taking it here as well would
// deadlock.
bool currentLocked() {
    if (!switchValue) {
        switchValue = PlixConfig::load().studio;
    }
    return *switchValue;
}

// `many` brings its own leading space: a count of 3 with " terminals" gives "3 terminals", while a
// count of 1 returns `one` whole.
QString counted(int count, const char* one, const char* many) {
    return count == 1 ? QString::fromLatin1(one) : QString::number(count) + QLatin1String(many);
}
}  // namespace

bool devtoolsSwitchEnabled() {
    std::lock_guard lock(switchLock);
    return currentLocked();
}

void setDevtoolsSwitchCacheForTesting(bool enabled) {
    std::lock_guard lock(switchLock);
    switchValue = enabled;
}

bool switchDevtools(bool enabled, const DevtoolsSwitchParts& parts) {
    {
        // Released before anything else: the steps read the switch, and two callers with the same new value
        // must run them once.
        std::lock_guard lock(switchLock);
        // With an empty cache this loads the saved value first, so switching on what is already
        // saved as on returns false and runs nothing.
        if (currentLocked() == enabled) {
            return false;
        }
        switchValue = enabled;
    }
    PlixConfig::update([enabled](PlixConfig& config) { config.studio = enabled; });
    if (enabled) {
        parts.sidecar.listDevtoolsService();
        parts.clients.reconnectClients();
        parts.clients.startToolUpdater();
    } else {
        // Roughly the reverse of switching on: the updater stops first, and the service is
        // released last, once its clients and sockets are closed.
        parts.clients.stopToolUpdater();
        parts.clients.closeClients();
        parts.clients.closeStudioSockets();
        parts.sidecar.releaseDevtoolsService();
    }
    return true;
}

void publishDevtoolsSwitch() {
    // Reads the switch from the configuration saved by the switch.
    ServerConfiguration::writeStudioNginxSnippet();
    reloadNginx();
}

void applyDevtoolsSwitch(bool enabled, const DevtoolsSwitchParts& parts) {
    if (switchDevtools(enabled, parts)) {
        publishDevtoolsSwitch();
    }
}

bool freeModelsEnabled() {
    const QVariant stored = platform::UserDefaults::standard().object(QStringLiteral("ai_free_models"));
    // The type is tested because toBool() would turn a missing value into false; here a missing
    // value, or a string such as "false", gives true.
    return stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
}

QStringList devtoolsShutdownSummary(int agentRuns, int terminals, const QStringList& devServerSites) {
    QStringList phrases;
    if (agentRuns >= 1) {
        phrases << counted(agentRuns, "1 agent run", " agent runs");
    }
    if (terminals >= 1) {
        phrases << counted(terminals, "1 terminal", " terminals");
    }
    const qsizetype sites = devServerSites.size();
    if (sites == 1) {
        phrases << QStringLiteral("the dev server of ") + devServerSites.first();
    } else if (sites == 2 || sites == 3) {
        // Joins all but the last site with commas: a, b, c gives "the dev servers of a, b and c",
        // and two sites give "a and b".
        phrases << QStringLiteral("the dev servers of ") + devServerSites.mid(0, sites - 1).join(QStringLiteral(", ")) +
                       QStringLiteral(" and ") + devServerSites.last();
    } else if (sites >= 4) {
        phrases << QString::number(sites) + QStringLiteral(" dev servers");
    }
    return phrases;
}

}  // namespace plix

// The test mains call this, when it is linked in, around each test: the next read takes the switch from this test's
// configuration.
extern "C" void plix_test_forget_devtools_switch() {
    // Emptied rather than set to false, so that currentLocked loads the configuration again.
    std::lock_guard lock(plix::switchLock);
    plix::switchValue.reset();
}
