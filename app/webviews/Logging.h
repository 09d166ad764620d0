#pragma once
// The log lines of this room, category plix.webviews.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWebviews)
