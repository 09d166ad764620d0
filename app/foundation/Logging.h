#pragma once
// The log lines of this room, category plix.foundation.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFoundation)
