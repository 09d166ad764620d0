#pragma once
// The log lines of this room, category plix.shell.launchers.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcShellLaunchers)
