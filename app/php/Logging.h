#pragma once
// The log lines of this room, category plix.php.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPhp)
