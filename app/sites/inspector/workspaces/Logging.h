#pragma once
// The log lines of this room, category plix.sites.inspector.workspaces.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSitesInspectorWorkspaces)
