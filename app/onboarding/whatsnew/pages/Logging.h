#pragma once
// The log lines of this room, category plix.onboarding.whatsnew.pages.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOnboardingWhatsnewPages)
