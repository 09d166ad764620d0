#pragma once
// The log lines of this room, category plix.newsite.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcNewsite)
