#pragma once
// The log lines of this room, category plix.mail.views.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMailViews)
