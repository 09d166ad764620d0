#pragma once
// The log lines of this room, category plix.base.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcBase)
