#pragma once
// The log lines of this room, category plix.newsite.views.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcNewsiteViews)
