#pragma once
// The process-wide developer-tools (Studio) switch: read once from the configuration key "studio", then kept in
// memory; read and written only under its lock, which is never held across other work.
#include <QString>
#include <QStringList>

namespace plix {

struct DevtoolsSwitchParts;

bool devtoolsSwitchEnabled();

// Stores the value; when it differs from the previous one, writes "studio" to the configuration file, then runs
// the given parts' steps in order (on: list the sidecar service, reconnect the sidecar clients, start the tool
// updater; off: stop the tool updater, close the sidecar clients, close the Studio browser sockets, release the
// sidecar service) and returns true.
bool switchDevtools(bool enabled, const DevtoolsSwitchParts& parts);
// Rewrites the Studio web-server snippet from the saved switch and reloads the web server. The application state
// runs it after a switch, once the model picker has republished.
void publishDevtoolsSwitch();
// Both, for a switch without the application state.
void applyDevtoolsSwitch(bool enabled, const DevtoolsSwitchParts& parts);

// Tests only: the cached value, set without applying anything.
void setDevtoolsSwitchCacheForTesting(bool enabled);

// The user default "ai_free_models" when it is a Boolean, else true.
bool freeModelsEnabled();

// The phrases of "This stops …": agent runs, terminals, then the dev servers of the sites in the given order.
QStringList devtoolsShutdownSummary(int agentRuns, int terminals, const QStringList& devServerSites);

}  // namespace plix
