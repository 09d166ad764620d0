#pragma once
// The log lines of this room, category plix.scripting.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcScripting)
