/*
 * Writes one Motif hints property on an X11 window over Qt's own xcb connection, and returns
 * without effect on another platform or when no connection or atom can be had.
 */
#include "platform/ui/WindowFunctions.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace platform::ui {

void offerOnlyMoving(QWidget* window) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    static constexpr char name[] = "_MOTIF_WM_HINTS";
    // The 0 lets the server create the atom if no client has named it yet. The reply is allocated
    // with malloc, hence the free at the end.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    // flags: functions and decorations given; functions: move; decorations: border and title.
    enum : std::uint32_t {
        hintsFunctions = 1,
        hintsDecorations = 2,
        functionMove = 4,
        decorationBorder = 2,
        decorationTitle = 8
    };
    const std::uint32_t hints[5] = {hintsFunctions | hintsDecorations, functionMove, decorationBorder | decorationTitle,
                                    0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom->atom, atom->atom, 32, 5,
                        hints);
    // Requests wait in xcb's output buffer; the flush sends this one now.
    xcb_flush(connection);
    std::free(atom);
}

}  // namespace platform::ui
