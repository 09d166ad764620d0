#pragma once
#include <functional>
// The force-stop of everything the services may have started: the application's own children by the application,
// the web server and the resolver through the helper, which started them.
#include <QStringList>

namespace plix {

// Closes the Studio's sessions (the shared services' part), kills every process the services may have started and
// marks "Nginx" and "DNSMasq" inactive. Their ends are no failures. The completion runs on the main thread once the
// kills are done (the helper's too) and every service's run has ended.
void forceKillServiceProcesses(std::function<void()> completion = {});
// The names of the application's own service processes: the fixed list, then each stored extra service's
// executables.
QStringList serviceProcessNames();
// The executables of what the helper starts for the application: the web server and the resolver.
QStringList helperServiceProcessNames();

}  // namespace plix
