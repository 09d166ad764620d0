#pragma once
// The log lines of this room, category plix.mail.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMail)
