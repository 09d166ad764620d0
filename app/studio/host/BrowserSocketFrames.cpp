/*
 * Sends text messages over a browser's WebSocket session and limits how long such a send may take,
 * with the limit set on the socket and in the session.
 */
#include "app/studio/host/BrowserSocketFrames.h"

#include <cerrno>

#include <sys/socket.h>

#include "platform/http/HttpServer.h"
#include "app/studio/host/Logging.h"

namespace plix {

std::expected<void, std::error_code> writeWebSocketTextFrame(const QString& message,
                                                             platform::http::WebSocketSession& session) {
    // The result goes back to the caller, who decides what a failed write means for the browser.
    return session.writeText(message.toStdString());
}

void setSocketSendTimeout(int seconds, platform::http::WebSocketSession& session) {
    const int fd = session.socketFileDescriptor();
    if (fd < 0) {
        qCInfo(lcStudioHost, "[PlixDevtools] send-timeout: socket fd not reachable via reflection");
        return;
    }
    // For SO_SNDTIMEO a zero time means no limit, so 0 seconds would lift the socket's limit.
    const timeval limit{seconds, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] send-timeout: setsockopt failed errno=") +
                                              QString::number(errno);
        return;
    }
    // The session writes without blocking, so the limit is kept by its writer as well.
    session.setSendTimeout(std::chrono::seconds(seconds));
}

}  // namespace plix
