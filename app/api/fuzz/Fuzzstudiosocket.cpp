// The Studio widget's socket on arbitrary client bytes: the opening handshake on the API server's route with its
// guards, then WebSocket frames (masked or not, fragmented, control frames, oversized) whose text messages are read
// as the Studio host reads them. No crash; a message handed over is within the socket's limit and valid UTF-8,
// parsed or refused whole; every answer is one HTTP response, an upgrade one followed by frames.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/api/fuzz/ApiFuzzServer.h"
#include "platform/json/JsonEncoder.h"

namespace {

using platform::http::Request;
using platform::http::Response;
using platform::http::WebSocketPtr;

bool isUtf8(const std::string& text) { return QString::fromUtf8(text).toUtf8() == QByteArray::fromStdString(text); }

}  // namespace

void plix::fuzz::addRoutes(platform::http::Router& router) {
    auto handlers = std::make_shared<platform::http::WebSocketHandlers>();
    handlers->text = [limit = handlers->messageLimit](const WebSocketPtr& session, std::string text) {
        if (text.size() > limit || !isUtf8(text)) std::abort();
        // As the host reads a widget's message: a text that is no JSON is an empty message.
        const platform::json::Value parsed = platform::json::Value::parse(text, nullptr, false);
        const platform::json::Value message = parsed.is_discarded() ? platform::json::Value(nullptr) : parsed;
        std::string type;
        if (message.is_object())
            if (auto found = message.find("type"); found != message.end() && found->is_string())
                type = found->get<std::string>();
        session->sendText(platform::json::Value{{"type", "host.unsupported"}, {"for", type}}.dump());
    };
    plix::fuzz::addGuardedRoute(router, "", "/ai/ws", [handlers](Request& request) {
        Response response;
        if (request.isWebSocketUpgrade)
            response.upgrade = handlers;
        else
            response.status = 400;
        return response;
    });
}
