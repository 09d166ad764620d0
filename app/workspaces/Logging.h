#pragma once
// The log lines of this room, category plix.workspaces.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWorkspaces)
