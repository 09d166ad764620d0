#pragma once
// The force-stop of everything the services may have started, through the helper's by-name kill.
#include <QStringList>

#include <functional>

namespace plix {

// Kills every process the services may have started and marks "Nginx" and "DNSMasq" inactive.
void forceKillServiceProcesses();
// The names forceKillServiceProcesses kills: the fixed list, then each stored extra service's executables.
QStringList serviceProcessNames();

// Set by the Studio host: closes all its sessions without waiting.
inline std::function<void()> closeAllStudioSessions;

}  // namespace plix
