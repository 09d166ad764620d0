#pragma once
// The log lines of this room, category plix.settings.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSettings)
