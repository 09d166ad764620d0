#pragma once
// The root side of the helper installation, run through the administrator prompt: installs the helper copy that
// lies beside the installer, its systemd units and the record of the application allowed to connect, then
// starts it. Every source is taken from beside the installer's own executable, never from an argument.
#include <QStringList>

namespace plix {

// arguments: "install" or "update". Gives the exit status: 0 installed and started.
int runHelperInstaller(const QStringList& arguments);

}  // namespace plix
