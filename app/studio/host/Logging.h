#pragma once
// The log lines of this room, category plix.studio.host.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStudioHost)
