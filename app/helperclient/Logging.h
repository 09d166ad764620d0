#pragma once
// The log lines of this room, category plix.helperclient.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcHelperclient)
