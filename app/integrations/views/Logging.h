#pragma once
// The log lines of this room, category plix.integrations.views.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcIntegrationsViews)
