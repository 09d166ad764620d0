#pragma once
// The log lines of this room, category plix.onboarding.whatsnew.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOnboardingWhatsnew)
