#pragma once
// A window manager's close request (WM_DELETE_WINDOW) sent to every window of a title on a virtual display, for the
// launched benches: they measure how the application answers it, with or without a window manager running.
#include <QByteArray>
#include <QProcess>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include "tests/support/VirtualDisplay.h"

namespace plixbench {

// The windows of that exact title asked to close; how many took the request.
inline int askToClose(const plix::testing::VirtualDisplay& display, const QString& title) {
    QProcess search;
    search.setProcessEnvironment(display.environment());
    search.start(QStringLiteral("xdotool"), {"search", "--name", '^' + title + '$'});
    search.waitForFinished(10000);
    xcb_connection_t* connection = xcb_connect(display.display().toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return 0;
    }
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
    int asked = 0;
    for (const QByteArray& line : search.readAllStandardOutput().split('\n')) {
        bool number = false;
        const xcb_window_t window = xcb_window_t(line.trimmed().toULong(&number));
        if (!number) continue;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // Checked, so the server has taken the request before the connection closes: sent unchecked just before the
        // disconnect, about half the requests never reached the window.
        const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                              reinterpret_cast<const char*>(&event));
        if (xcb_generic_error_t* error = xcb_request_check(connection, sent)) {
            std::fprintf(stderr, "the close of window %u failed (X error %d)\n", window, error->error_code);
            std::free(error);
            continue;
        }
        ++asked;
    }
    xcb_flush(connection);
    xcb_disconnect(connection);
    return asked;
}

}  // namespace plixbench
