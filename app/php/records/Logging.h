#pragma once
// The log lines of this room, category plix.php.records.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPhpRecords)
