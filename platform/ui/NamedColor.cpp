/*
 * Looks colours up by name in fixed tables, one lookup giving the name with the colour and the
 * other only the colour for an appearance. The tables are separate, so a change in one does not
 * reach the other.
 */
#include "platform/ui/NamedColor.h"

#include <array>
#include <tuple>
#include <utility>

namespace platform::ui {

std::optional<NamedColor> systemColor(const QString& name) {
    // The desktop's light-appearance system colours.
    static const std::array<std::pair<const char*, QRgb>, 7> table{{
        {"red", qRgb(0xFF, 0x3B, 0x30)},
        {"orange", qRgb(0xFF, 0x95, 0x00)},
        {"yellow", qRgb(0xFF, 0xCC, 0x00)},
        {"green", qRgb(0x28, 0xCD, 0x41)},
        {"purple", qRgb(0xAF, 0x52, 0xDE)},
        {"blue", qRgb(0x00, 0x7A, 0xFF)},
        {"gray", qRgb(0x8E, 0x8E, 0x93)},
    }};
    for (const auto& [colorName, rgb] : table) {
        // The match is exact and case-sensitive: "blue" is found, "Blue" and "cyan" are not.
        if (name == QLatin1String(colorName)) return NamedColor{QString::fromLatin1(colorName), QColor::fromRgb(rgb)};
    }
    return std::nullopt;
}

std::optional<QColor> systemColor(const QString& name, bool dark) {
    // Light, then dark.
    static const std::array<std::tuple<const char*, QRgb, QRgb>, 8> table{{
        {"red", qRgb(0xFF, 0x3B, 0x30), qRgb(0xFF, 0x45, 0x3A)},
        {"orange", qRgb(0xFF, 0x95, 0x00), qRgb(0xFF, 0x9F, 0x0A)},
        {"yellow", qRgb(0xFF, 0xCC, 0x00), qRgb(0xFF, 0xD6, 0x0A)},
        {"green", qRgb(0x28, 0xCD, 0x41), qRgb(0x32, 0xD7, 0x4B)},
        {"purple", qRgb(0xAF, 0x52, 0xDE), qRgb(0xBF, 0x5A, 0xF2)},
        {"blue", qRgb(0x00, 0x7A, 0xFF), qRgb(0x0A, 0x84, 0xFF)},
        {"gray", qRgb(0x8E, 0x8E, 0x93), qRgb(0x98, 0x98, 0x9D)},
        {"cyan", qRgb(0x32, 0xAD, 0xE6), qRgb(0x64, 0xD2, 0xFF)},
    }};
    for (const auto& [colorName, light, darkRgb] : table) {
        // With dark set, "blue" gives 0A84FF, otherwise 007AFF as in the table above.
        if (name == QLatin1String(colorName)) return QColor::fromRgb(dark ? darkRgb : light);
    }
    return std::nullopt;
}

// Zero alpha is what isClear() tests; the name "clear" is in neither table, so systemColor() does
// not give this colour back.
NamedColor clearColor() { return NamedColor{QStringLiteral("clear"), QColor(0, 0, 0, 0)}; }

}  // namespace platform::ui
