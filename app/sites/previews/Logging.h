#pragma once
// The log lines of this room, category plix.sites.previews.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSitesPreviews)
