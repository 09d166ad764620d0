#pragma once
// Where a desktop run finds the application's status item: in the panel at the bottom of the screen.
#include <QImage>
#include <QPoint>

#include <cstdlib>

namespace plix::testing {

// The tray icon in the panel at the bottom, by the colour of its face; a null point when it is not there.
inline QPoint trayIconIn(const QImage& desktop) {
    for (int y = desktop.height() - 40; y < desktop.height(); ++y) {
        for (int x = 0; x < desktop.width(); ++x) {
            const QRgb p = desktop.pixel(x, y);
            if (std::abs(qRed(p) - 0x4f) < 12 && std::abs(qGreen(p) - 0x5b) < 12 && std::abs(qBlue(p) - 0x93) < 12)
                return QPoint(x + 4, y + 4);
        }
    }
    return {};
}

}  // namespace plix::testing
