#pragma once
// A WebSocket server on a free loopback port that speaks the sidecar's protocol as far as a test drives it: it
// records what clients send and passes on what the test sends, but holds no link token and proves nothing.
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace plix::ai {

using Json = platform::json::Value;

class Impostor {
public:
    Impostor() {
        server_.router().add("", "/ws", [this](platform::http::Request&) {
            auto handlers = std::make_shared<platform::http::WebSocketHandlers>();
            handlers->connected = [this](const platform::http::WebSocketPtr& session) {
                std::lock_guard guard(lock_);
                session_ = session;
            };
            handlers->text = [this](const platform::http::WebSocketPtr&, std::string text) {
                std::lock_guard guard(lock_);
                received_.push_back(Json::parse(text, nullptr, false));
            };
            platform::http::Response response;
            response.upgrade = handlers;
            return response;
        });
        if (server_.start(0)) port = server_.boundPort().value_or(0);
    }
    ~Impostor() { server_.stop(); }
    void send(const Json& message) {
        std::lock_guard guard(lock_);
        if (session_) session_->sendText(message.dump());
    }
    std::vector<Json> received(const std::string& type) {
        std::lock_guard guard(lock_);
        std::vector<Json> out;
        for (const Json& message : received_)
            if (message.is_object() && message.value("type", "") == type) out.push_back(message);
        return out;
    }
    bool connected() {
        std::lock_guard guard(lock_);
        return session_ != nullptr;
    }
    int port = 0;

private:
    platform::http::HttpServer server_;
    std::mutex lock_;
    platform::http::WebSocketPtr session_;
    std::vector<Json> received_;
};

}  // namespace plix::ai
