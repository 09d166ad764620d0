#pragma once
// The log lines of this room, category plix.onboarding.pieces.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOnboardingPieces)
