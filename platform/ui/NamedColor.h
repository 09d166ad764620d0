#pragma once
// The platform's named system colours: a colour that knows its name, so that a chosen colour can be stored as
// that name and shown again later.
#include <QColor>
#include <QString>
#include <optional>

namespace platform::ui {

struct NamedColor {
    QString name;  // "red", …, or "clear"
    QColor color;

    // The text the colour describes itself with; the name is what settings store.
    QString description() const { return name; }
    bool isClear() const { return color.alpha() == 0; }
    friend bool operator==(const NamedColor&, const NamedColor&) = default;
};

// "red", "orange", "yellow", "green", "purple", "blue" and "gray"; anything else gives nothing.
std::optional<NamedColor> systemColor(const QString& name);

// A system colour as the light or the dark appearance draws it: the seven above and "cyan"; anything else gives
// nothing.
std::optional<QColor> systemColor(const QString& name, bool dark);

// The fully transparent colour.
NamedColor clearColor();

}  // namespace platform::ui
