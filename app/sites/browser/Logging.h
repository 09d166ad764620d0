#pragma once
// The log lines of this room, category plix.sites.browser.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSitesBrowser)
