#include "platform/ui/NamedColor.h"

#include <array>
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
        if (name == QLatin1String(colorName)) return NamedColor{QString::fromLatin1(colorName), QColor::fromRgb(rgb)};
    }
    return std::nullopt;
}

NamedColor clearColor() { return NamedColor{QStringLiteral("clear"), QColor(0, 0, 0, 0)}; }

}  // namespace platform::ui
