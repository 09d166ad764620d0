#pragma once
// The two operations of the Studio host on a browser widget's socket: one text message as one unmasked FIN frame,
// written through the session's own serialised writer, and the send time-out after which a write to a browser that
// stopped reading fails (and the session is dropped) instead of holding up its sender.
#include <QString>

#include <expected>
#include <system_error>

namespace platform::http {
class WebSocketSession;
}

namespace plix {

// Fails at once when the session is closed or was dropped by an earlier failed write.
std::expected<void, std::error_code> writeWebSocketTextFrame(const QString& message,
                                                             platform::http::WebSocketSession& session);
// SO_SNDTIMEO on the socket and the same limit on every queued write; failures are only logged.
void setSocketSendTimeout(int seconds, platform::http::WebSocketSession& session);

}  // namespace plix
