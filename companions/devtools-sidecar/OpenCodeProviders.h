#pragma once
// The sidecar's stand-in for the coding agent's provider accounts: a table of providers with their sign-in
// methods, credentials kept in a file only its user can read, API keys checked against the provider's key form,
// and OAuth sign-ins completed on the companion's own loopback authorize page. The models of a connected provider
// are its own list, fetched with the user's key and kept for a while; the coding agent gets the provider's address
// and key for a run from here. Any thread.
#include <chrono>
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

    // providers: the table ("id", "name", "models", "api": "anthropic" or "openai", "baseUrl": where that API is
    // served, and "auth": the sign-in methods; a provider without "auth" needs none and is always connected).
    // credentialsFile: where the credentials are kept (0600).
    OpenCodeProviders(Json providers, std::string credentialsFile, Broadcast broadcast);

    // The authorize page's address is made from the port the sidecar listens on.
    void setPort(std::uint16_t port) { port_ = port; }

    // The answer to an "opencode." message, sent to its sender; a null value when there is none (now).
    Json answer(const Json& message, const platform::http::WebSocketPtr& sender);
    // The browser's visit to "/oauth/authorize".
    platform::http::Response authorizePage(const platform::http::Request& request);

    // The featured-provider table and a few others, with every kind of sign-in.
    static Json fixtureTable();
    // The table with the user's own providers file merged in (an object of provider id → entry: a new entry is
    // added, the members of a known one replace the table's); a missing or unreadable file changes nothing.
    static Json withUserProviders(Json table, const std::string& file);

    // The ids "opencode:<provider>/<model>" of every model that can run, as models.list answers: the models of the
    // connected providers, and the free ones of a provider that answers without a key.
    Json modelIds();
    // Those ids with the names a picker shows: "<provider name> · <model name>", by id.
    Json modelNames();
    // For a run of the coding agent with that model ("opencode:<provider>/<model>"; empty or unknown: the first
    // connected provider that can be reached and its first model): {"connection": {"providerId", "providerName",
    // "api", "baseUrl", "key", "model"}}, {"connectionError": {"providerId", "error"}}, or an empty object when no
    // provider is connected.
    Json connectionFor(const std::string& model);
    // Every fetched model list is fetched again at its next use: the user asked for the lists as they are now.
    void forgetFetchedModels();

    // How long a fetched model list is used, and a failed fetch waits before it is tried again.
    static constexpr std::chrono::minutes modelsFresh{10};
    static constexpr std::chrono::minutes failedModelsWait{1};
    // The clock of the model cache, for tests.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

private:
    struct SignIn {
        std::string state;
        int method = 0;
        std::string kind;  // "auto" or "code"
        std::string code;  // what the page shows, for "code"
        bool approved = false;
        std::weak_ptr<platform::http::WebSocketSession> waiting;  // an "auto" callback before the visit
    };

    struct CachedModels {
        std::string key;  // the credential the list was fetched with
        Json models;
        bool fetched = false;
        std::chrono::steady_clock::time_point at;
    };

    Json providerList(bool connectedOnly, const Json& models) const;
    // The models of every connected provider (id → models object): the provider's own list where it can be
    // fetched, else the table's.
    Json connectedModels();
    Json modelsOf(const Json& entry, const Json& credential);
    // Whether the provider, not connected, gave its model list to a request without a key.
    bool answersWithoutKey(const Json& entry);
    void forgetModels(const std::string& id);
    static std::string keyOf(const Json& credential);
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
    std::mutex cacheLock_;  // held while a list is fetched, so that one fetch serves all
    std::map<std::string, CachedModels> modelCache_;  // by provider id
};

// Hex HMAC-SHA256 of the nonce under the key: how the sidecar shows a client it holds the link token.
std::string tokenProof(const std::string& token, const std::string& nonce);

}  // namespace devtools
