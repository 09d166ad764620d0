#pragma once
// The text styles the Mail window's views share.
#include <QLabel>
#include <QPalette>

namespace plix {

// The label in the secondary text colour.
inline QLabel* secondaryLabel(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

}  // namespace plix
