#pragma once
// The log lines of this room, category plix.onboarding.flow.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOnboardingFlow)
