#pragma once
// The look shared by the onboarding and What's New screens: the accent red, the body grey, and text labels at a
// fixed size and weight.
#include <QColor>
#include <QLabel>
#include <QString>

namespace plix {

inline const QColor onboardingAccent = QColor::fromRgbF(0.976f, 0.2f, 0.169f);
inline const QColor onboardingBodyGrey = QColor(86, 84, 84);

// Black (or the colour) at an opacity.
QColor onboardingInk(double opacity, QColor color = Qt::black);
// A label of verbatim text at points and weight, in the colour; wrap for texts that may take several lines.
QLabel* onboardingLabel(const QString& text, qreal points, QFont::Weight weight, const QColor& color, bool wrap = false,
                        QWidget* parent = nullptr);

}  // namespace plix
