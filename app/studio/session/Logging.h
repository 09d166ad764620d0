#pragma once
// The log lines of this room, category plix.studio.session.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStudioSession)
