#pragma once
// The sidecar's stand-in for the coding agent's provider accounts: a table of providers with their sign-in
// methods, credentials kept in a file only its user can read, API keys checked against the provider's key form,
// and OAuth sign-ins completed on the companion's own loopback authorize page. Any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace devtools {

class OpenCodeProviders {
public:
    using Json = platform::json::Value;
    // Sends a message to every connected client.
    using Broadcast = std::function<void(const Json&)>;

    // providers: the table ("id", "name", "models", and "auth": the sign-in methods; a provider without "auth"
    // needs none and is always connected). credentialsFile: where the credentials are kept (0600).
    OpenCodeProviders(Json providers, std::string credentialsFile, Broadcast broadcast);

    // The authorize page's address is made from the port the sidecar listens on.
    void setPort(std::uint16_t port) { port_ = port; }

    // The answer to an "opencode." message, sent to its sender; a null value when there is none (now).
    Json answer(const Json& message, const platform::http::WebSocketPtr& sender);
    // The browser's visit to "/oauth/authorize".
    platform::http::Response authorizePage(const platform::http::Request& request);

    // The featured-provider table and a few others, with every kind of sign-in.
    static Json fixtureTable();

private:
    struct SignIn {
        std::string state;
        int method = 0;
        std::string kind;  // "auto" or "code"
        std::string code;  // what the page shows, for "code"
        bool approved = false;
        std::weak_ptr<platform::http::WebSocketSession> waiting;  // an "auto" callback before the visit
    };

    Json providerList(bool connectedOnly) const;
    const Json* provider(const std::string& id) const;
    Json methodsOf(const std::string& id) const;
    bool isConnected(const std::string& id) const;
    Json connect(const std::string& id, Json credential);
    Json credentials() const;
    bool saveCredentials(const Json& credentials) const;
    static Json error(const std::string& action, const std::string& text);

    Json providers_;
    std::string credentialsFile_;
    Broadcast broadcast_;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::map<std::string, SignIn> signIns_;  // by provider id
};

// Hex HMAC-SHA256 of the nonce under the key: how the sidecar shows a client it holds the link token.
std::string tokenProof(const std::string& token, const std::string& nonce);

}  // namespace devtools
