#pragma once
// The log lines of this room, category plix.dumps.views.web.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDumpsViewsWeb)
