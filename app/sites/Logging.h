#pragma once
// The log lines of this room, category plix.sites.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSites)
