#pragma once
// The log lines of this room, category plix.studio.appservers.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStudioAppservers)
