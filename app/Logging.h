#pragma once
// The log lines of this room, category plix.app.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
