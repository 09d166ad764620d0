#include "companions/devtools-sidecar/OpenCodeProviders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "companions/coding-agent/ProviderApi.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace devtools {

namespace {

using platform::http::Request;
using platform::http::Response;

std::string text(const platform::json::Value& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string randomText(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(bytes));
    return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

Response page(unsigned status, const std::string& title, const std::string& body) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    response.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscaped(title) +
                    "</title></head><body><h1>" + htmlEscaped(title) + "</h1><p>" + body + "</p></body></html>";
    return response;
}

}  // namespace

std::string tokenProof(const std::string& token, const std::string& nonce) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), token.data(), int(token.size()), reinterpret_cast<const unsigned char*>(nonce.data()),
         nonce.size(), digest, &size);
    return hex(digest, size);
}

OpenCodeProviders::OpenCodeProviders(Json providers, std::string credentialsFile, Broadcast broadcast)
    : providers_(std::move(providers)), credentialsFile_(std::move(credentialsFile)), broadcast_(std::move(broadcast)) {
    if (!providers_.is_array()) providers_ = Json::array();
}

OpenCodeProviders::Json OpenCodeProviders::fixtureTable() {
    auto models = [](std::initializer_list<std::pair<const char*, const char*>> list) {
        Json out = Json::object();
        for (const auto& [id, name] : list) out[id] = {{"name", name}};
        return out;
    };
    const Json apiKey = {{"type", "api"}, {"label", "API key"}};
    return Json::array({
        {{"id", "opencode"},
         {"name", "OpenCode Zen"},
         {"models",
          {{"big-pickle", {{"name", "Big Pickle"}, {"cost", {{"input", 0}, {"output", 0}}}}},
           {"grok-code", {{"name", "Grok Code Fast 1"}, {"cost", {{"input", 0.2}, {"output", 1.5}}}}}}},
         // Hosted: connected once its key is stored; its free models are offered apart from the connection.
         {"auth", Json::array({apiKey})}},
        {{"id", "anthropic"},
         {"name", "Anthropic"},
         {"keyPrefix", "sk-ant-"},
         {"api", "anthropic"},
         {"baseUrl", "https://api.anthropic.com/v1"},
         {"models", models({{"claude-sonnet-4-5", "Claude Sonnet 4.5"},
                            {"claude-opus-4-1", "Claude Opus 4.1"},
                            {"claude-haiku-4-5", "Claude Haiku 4.5"}})},
         {"auth", Json::array({{{"type", "oauth"},
                                {"label", "Claude Pro/Max"},
                                {"kind", "code"},
                                {"instructions", "Sign in, then paste the code the page shows."}},
                               apiKey})}},
        {{"id", "openai"},
         {"name", "OpenAI"},
         {"keyPrefix", "sk-"},
         {"api", "openai"},
         {"baseUrl", "https://api.openai.com/v1"},
         {"models", models({{"gpt-5", "GPT-5"}, {"gpt-5-mini", "GPT-5 mini"}})},
         {"auth", Json::array({{{"type", "oauth"}, {"label", "ChatGPT Plus/Pro"}, {"kind", "auto"}}, apiKey})}},
        {{"id", "github-copilot"},
         {"name", "GitHub Copilot"},
         {"api", "openai"},
         {"baseUrl", "https://api.githubcopilot.com"},
         {"models", models({{"gpt-4.1", "GPT-4.1"}})},
         {"auth",
          Json::array(
              {{{"type", "oauth"},
                {"label", "Login with GitHub"},
                {"kind", "auto"},
                {"instructions", "Enter code: "},
                {"prompts",
                 Json::array({{{"type", "select"},
                               {"key", "deployment"},
                               {"message", "Where is your Copilot account?"},
                               {"options", Json::array({{{"label", "GitHub.com"}, {"value", "github.com"}},
                                                        {{"label", "GitHub Enterprise"}, {"value", "enterprise"}}})}},
                              {{"type", "text"},
                               {"key", "enterpriseUrl"},
                               {"message", "Enterprise address"},
                               {"placeholder", "company.ghe.com"},
                               {"when", {{"key", "deployment"}, {"op", "eq"}, {"value", "enterprise"}}}}})}}})}},
        {{"id", "google"},
         {"name", "Google"},
         {"api", "openai"},
         {"baseUrl", "https://generativelanguage.googleapis.com/v1beta/openai"},
         {"models", models({{"gemini-2.5-pro", "Gemini 2.5 Pro"}})},
         {"auth", Json::array({apiKey})}},
        {{"id", "openrouter"},
         {"name", "OpenRouter"},
         {"keyPrefix", "sk-or-"},
         {"api", "openai"},
         {"baseUrl", "https://openrouter.ai/api/v1"},
         {"models", models({{"openrouter/auto", "Auto Router"}})},
         {"auth", Json::array({apiKey})}},
        {{"id", "groq"},
         {"name", "Groq"},
         {"api", "openai"},
         {"baseUrl", "https://api.groq.com/openai/v1"},
         {"models", models({{"llama-3.3-70b", "Llama 3.3 70B"}})},
         {"auth", Json::array({apiKey})}},
        {{"id", "mistral"},
         {"name", "Mistral"},
         {"api", "openai"},
         {"baseUrl", "https://api.mistral.ai/v1"},
         {"models", models({{"codestral", "Codestral"}, {"devstral", "Devstral"}})},
         {"auth", Json::array({apiKey})}},
        // Any server that speaks OpenAI's chat completions on this machine; its address can be changed in the
        // providers file. A server without keys takes any text as the key.
        {{"id", "local"},
         {"name", "Local model server"},
         {"api", "openai"},
         {"baseUrl", "http://127.0.0.1:11434/v1"},
         {"models", Json::object()},
         {"auth", Json::array({{{"type", "api"}, {"label", "API key (any text for a server without keys)"}}})}},
    });
}

const OpenCodeProviders::Json* OpenCodeProviders::provider(const std::string& id) const {
    for (const Json& entry : providers_)
        if (text(entry, "id") == id && !id.empty()) return &entry;
    return nullptr;
}

OpenCodeProviders::Json OpenCodeProviders::credentials() const {
    std::ifstream in(credentialsFile_);
    if (!in) return Json::object();
    std::stringstream all;
    all << in.rdbuf();
    Json stored = Json::parse(all.str(), nullptr, false);
    return stored.is_object() ? stored : Json::object();
}

bool OpenCodeProviders::saveCredentials(const Json& credentials) const {
    // Written whole next to the file and renamed over it, readable by its user alone from the first byte.
    const std::string temporary = credentialsFile_ + ".tmp";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(credentialsFile_).parent_path(), ignored);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    const std::string body = credentials.dump(2) + "\n";
    bool written = ::write(fd, body.data(), body.size()) == ssize_t(body.size()) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), credentialsFile_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool OpenCodeProviders::isConnected(const std::string& id) const {
    // Only a stored key or sign-in connects: a provider without any way to sign in is never shown as connected.
    return provider(id) && credentials().contains(id);
}

OpenCodeProviders::Json OpenCodeProviders::providerList(bool connectedOnly, const Json& models) const {
    const Json stored = credentials();
    Json all = Json::array();
    Json connected = Json::array();
    for (const Json& entry : providers_) {
        const std::string id = text(entry, "id");
        const bool isOn = !id.empty() && stored.contains(id);
        if (isOn) connected.push_back(id);
        // The pickers' list is what can run: a connected provider the agent can reach, and one that serves its free
        // models without a key, each with those models.
        if (connectedOnly && !models.contains(id)) continue;
        Json shown = entry;
        for (const char* inner : {"auth", "keyPrefix", "api", "baseUrl"}) shown.erase(inner);
        if (models.contains(id)) shown["models"] = models[id];
        all.push_back(std::move(shown));
    }
    return {{"type", "opencode.providers"}, {"all", all}, {"connected", connected}};
}

OpenCodeProviders::Json OpenCodeProviders::withUserProviders(Json table, const std::string& file) {
    std::ifstream in(file);
    if (!in || !table.is_array()) return table;
    std::stringstream all;
    all << in.rdbuf();
    const Json own = platform::json::parse(all.str()).value_or(Json());
    if (!own.is_object()) return table;
    for (const auto& [id, given] : own.items()) {
        if (!given.is_object() || id.empty()) continue;
        auto known =
            std::find_if(table.begin(), table.end(), [&](const Json& entry) { return text(entry, "id") == id; });
        if (known == table.end()) {
            Json entry = given;
            entry["id"] = id;
            if (!entry.contains("name")) entry["name"] = id;
            if (!entry.contains("models")) entry["models"] = Json::object();
            table.push_back(std::move(entry));
        } else {
            for (const auto& [member, value] : given.items())
                if (member != "id") (*known)[member] = value;
        }
    }
    return table;
}

std::string OpenCodeProviders::keyOf(const Json& credential) {
    if (const std::string key = text(credential, "key"); !key.empty()) return key;
    return text(credential, "access");
}

void OpenCodeProviders::forgetModels(const std::string& id) {
    std::lock_guard guard(cacheLock_);
    modelCache_.erase(id);
}

void OpenCodeProviders::forgetFetchedModels() {
    std::lock_guard guard(cacheLock_);
    modelCache_.clear();
}

OpenCodeProviders::Json OpenCodeProviders::modelsOf(const Json& entry, const Json& credential) {
    const Json table = entry.contains("models") && entry["models"].is_object() ? entry["models"] : Json::object();
    const std::string baseUrl = text(entry, "baseUrl");
    if (baseUrl.empty()) return table;
    const std::string id = text(entry, "id"), key = keyOf(credential);
    std::lock_guard guard(cacheLock_);
    const auto at = now();
    if (auto cached = modelCache_.find(id);
        cached != modelCache_.end() && cached->second.key == key &&
        at - cached->second.at < (cached->second.fetched ? std::chrono::steady_clock::duration(modelsFresh)
                                                         : std::chrono::steady_clock::duration(failedModelsWait)))
        return cached->second.models;
    const codingagent::Connection connection{
        id, text(entry, "name"), text(entry, "api").empty() ? "openai" : text(entry, "api"), baseUrl, key, ""};
    auto fetched = codingagent::fetchModels(connection);
    CachedModels record{key, table, false, at};
    if (fetched && !fetched->empty()) {
        // The table's names and costs stay for the models the provider still lists.
        Json models = Json::object();
        for (const auto& [model, described] : fetched->items())
            models[model] = table.contains(model) ? table[model] : described;
        record.models = std::move(models);
        record.fetched = true;
    } else if (!fetched) {
        std::cerr << "plix-devtools-helper: the model list of " << id
                  << " could not be fetched: " << fetched.error().message << std::endl;
    }
    modelCache_[id] = record;
    return record.models;
}

OpenCodeProviders::Json OpenCodeProviders::connectedModels() {
    Json table, stored;
    {
        std::lock_guard guard(lock_);
        table = providers_;
        stored = credentials();
    }
    Json out = Json::object();
    for (const Json& entry : table) {
        const std::string id = text(entry, "id");
        // A model the agent cannot run is never offered: a provider without an address has none.
        if (text(entry, "baseUrl").empty()) continue;
        if (entry.contains("auth") && !stored.contains(id)) {
            // Not connected: only its free models (no cost at all), and only when it serves them without a key.
            Json free = Json::object();
            if (entry.contains("models") && entry["models"].is_object())
                for (const auto& [model, described] : entry["models"].items()) {
                    const Json cost = described.is_object() ? described.value("cost", Json()) : Json();
                    if (cost.is_object() && cost.value("input", -1.0) == 0 && cost.value("output", -1.0) == 0)
                        free[model] = described;
                }
            if (!free.empty() && answersWithoutKey(entry)) out[id] = std::move(free);
            continue;
        }
        out[id] = modelsOf(entry, stored.contains(id) ? stored[id] : Json::object());
    }
    return out;
}

bool OpenCodeProviders::answersWithoutKey(const Json& entry) {
    if (text(entry, "baseUrl").empty()) return false;
    modelsOf(entry, Json::object());
    std::lock_guard guard(cacheLock_);
    const auto cached = modelCache_.find(text(entry, "id"));
    return cached != modelCache_.end() && cached->second.key.empty() && cached->second.fetched;
}

OpenCodeProviders::Json OpenCodeProviders::modelNames() {
    const Json models = connectedModels();
    Json table;
    {
        std::lock_guard guard(lock_);
        table = providers_;
    }
    Json names = Json::object();
    for (const auto& [providerId, list] : models.items()) {
        std::string providerName = providerId;
        for (const Json& entry : table)
            if (text(entry, "id") == providerId && !text(entry, "name").empty()) providerName = text(entry, "name");
        for (const auto& [model, described] : list.items()) {
            const std::string name = text(described, "name");
            names["opencode:" + providerId + "/" + model] = providerName + " \u00b7 " + (name.empty() ? model : name);
        }
    }
    return names;
}

OpenCodeProviders::Json OpenCodeProviders::modelIds() {
    const Json models = connectedModels();
    Json ids = Json::array();
    for (const auto& [provider, list] : models.items())
        for (const auto& [model, described] : list.items()) ids.push_back("opencode:" + provider + "/" + model);
    return ids;
}

OpenCodeProviders::Json OpenCodeProviders::connectionFor(const std::string& model) {
    std::string wanted = model.starts_with("opencode:") ? model.substr(9) : model;
    const std::size_t slash = wanted.find('/');
    std::string providerId = slash == std::string::npos ? std::string() : wanted.substr(0, slash);
    std::string modelKey = slash == std::string::npos ? std::string() : wanted.substr(slash + 1);
    Json table, stored;
    {
        std::lock_guard guard(lock_);
        table = providers_;
        stored = credentials();
    }
    // A free model of a provider that serves it without a key runs without a connection.
    auto isFree = [](const Json& entry, const std::string& key) {
        const Json models = entry.value("models", Json::object());
        const Json described = models.is_object() ? models.value(key, Json()) : Json();
        const Json cost = described.is_object() ? described.value("cost", Json()) : Json();
        return cost.is_object() && cost.value("input", -1.0) == 0 && cost.value("output", -1.0) == 0;
    };
    auto isOn = [&](const Json& entry, const std::string& key) {
        return !entry.contains("auth") || stored.contains(text(entry, "id")) ||
               (isFree(entry, key) && answersWithoutKey(entry));
    };
    auto connection = [&](const Json& entry, const std::string& modelName) -> Json {
        const std::string id = text(entry, "id");
        return {{"connection",
                 {{"providerId", id},
                  {"providerName", text(entry, "name")},
                  {"api", text(entry, "api").empty() ? "openai" : text(entry, "api")},
                  {"baseUrl", text(entry, "baseUrl")},
                  {"key", keyOf(stored.contains(id) ? stored[id] : Json::object())},
                  {"model", modelName}}}};
    };
    const auto named = std::find_if(table.begin(), table.end(), [&](const Json& entry) {
        return !providerId.empty() && text(entry, "id") == providerId;
    });
    if (named != table.end() && !modelKey.empty()) {
        const std::string name = text(*named, "name");
        if (!isOn(*named, modelKey))
            return {{"connectionError",
                     {{"providerId", providerId},
                      {"error",
                       name + " is not connected. Connect it in Plix > Settings > AI, or choose another model."}}}};
        if (text(*named, "baseUrl").empty())
            return {
                {"connectionError",
                 {{"providerId", providerId},
                  {"error", "Plix's coding agent cannot reach " + name +
                                "'s models. Choose a model of a provider you connected in Plix > Settings > AI."}}}};
        return connection(*named, modelKey);
    }
    // No model chosen (or one Plix does not know): the first connected provider that can be reached.
    for (const Json& entry : table) {
        if (!entry.contains("auth") || !stored.contains(text(entry, "id")) || text(entry, "baseUrl").empty()) continue;
        const Json models = modelsOf(entry, stored[text(entry, "id")]);
        if (models.empty()) continue;
        return connection(entry, models.begin().key());
    }
    return Json::object();
}

OpenCodeProviders::Json OpenCodeProviders::methodsOf(const std::string& id) const {
    Json methods = Json::array();
    if (const Json* entry = provider(id); entry && entry->contains("auth"))
        for (const Json& method : (*entry)["auth"]) {
            Json shown{{"type", method.value("type", "api")}, {"label", method.value("label", "API key")}};
            if (method.contains("prompts")) shown["prompts"] = method["prompts"];
            methods.push_back(std::move(shown));
        }
    return methods;
}

OpenCodeProviders::Json OpenCodeProviders::error(const std::string& action, const std::string& text) {
    return {{"type", "opencode.error"}, {"action", action}, {"error", text}};
}

OpenCodeProviders::Json OpenCodeProviders::connect(const std::string& id, Json credential) {
    forgetModels(id);
    Json stored = credentials();
    stored[id] = std::move(credential);
    if (!saveCredentials(stored)) return {};
    return {{"type", "opencode.auth.updated"}, {"providerId", id}};
}

OpenCodeProviders::Json OpenCodeProviders::answer(const Json& message, const platform::http::WebSocketPtr& sender) {
    const std::string type = text(message, "type");
    const std::string id = text(message, "providerId");
    if (type == "opencode.providers.list") {
        const Json models = connectedModels();
        std::lock_guard guard(lock_);
        Json reply = providerList(message.value("connectedOnly", false) == true, models);
        if (message.contains("requestId")) reply["requestId"] = message["requestId"];
        return reply;
    }
    std::lock_guard guard(lock_);
    const Json* entry = provider(id);
    if (!entry && type != "opencode.auth.remove")
        return error(type, "Plix's AI engine doesn't know the provider \"" + id + "\".");
    if (type == "opencode.provider.auth")
        return {{"type", "opencode.provider.auth"}, {"methods", {{id, methodsOf(id)}}}};
    if (type == "opencode.auth.set") {
        const std::string key = text(message, "key");
        const std::string prefix = text(*entry, "keyPrefix");
        if (key.empty() || key.rfind(prefix, 0) != 0)
            return error(type, text(*entry, "name") + " didn't accept this API key. Check it and try again.");
        Json updated = connect(id, {{"type", "api"}, {"key", key}});
        if (updated.is_null()) return error(type, "The credentials could not be saved.");
        broadcast_(updated);
        return {};
    }
    if (type == "opencode.auth.remove") {
        Json stored = credentials();
        stored.erase(id);
        forgetModels(id);
        if (!saveCredentials(stored)) return error(type, "The credentials could not be saved.");
        broadcast_({{"type", "opencode.auth.updated"}, {"providerId", id}});
        return {};
    }
    if (type == "opencode.oauth.authorize") {
        const int index = message.value("method", -1);
        const Json& methods = entry->contains("auth") ? (*entry)["auth"] : Json::array();
        if (index < 0 || std::size_t(index) >= methods.size() || text(methods[std::size_t(index)], "type") != "oauth")
            return error(type, text(*entry, "name") + " has no browser sign-in with that number.");
        const Json& method = methods[std::size_t(index)];
        SignIn signIn{randomText(16), index, text(method, "kind") == "code" ? "code" : "auto"};
        if (signIn.kind == "code") signIn.code = randomText(6);
        std::string instructions = text(method, "instructions");
        // A device-style sign-in shows the user a code to match on the provider's page.
        if (signIn.kind == "auto" && !instructions.empty())
            instructions += signIn.state.substr(0, 4) + "-" + signIn.state.substr(4, 4);
        const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/oauth/authorize?state=" + signIn.state;
        signIns_[id] = std::move(signIn);
        return {{"type", "opencode.oauth.authorized"},
                {"providerId", id},
                {"authorization", {{"url", url}, {"method", signIns_[id].kind}, {"instructions", instructions}}}};
    }
    if (type == "opencode.oauth.callback") {
        auto found = signIns_.find(id);
        if (found == signIns_.end() || found->second.method != message.value("method", -1))
            return error(type, "No sign-in with " + text(*entry, "name") + " is under way. Start it again.");
        SignIn& signIn = found->second;
        if (signIn.kind == "code") {
            if (!signIn.approved || text(message, "code") != signIn.code)
                return error(type, "The authorization code is not valid. Copy it again from the sign-in page.");
        } else if (!signIn.approved) {
            // Answered when the browser reaches the page.
            signIn.waiting = sender;
            return {};
        }
        signIns_.erase(found);
        Json updated = connect(id, {{"type", "oauth"}, {"access", randomText(24)}});
        if (updated.is_null()) return error(type, "The credentials could not be saved.");
        broadcast_(updated);
        return {};
    }
    return error(type, "Unknown message type: " + type);
}

platform::http::Response OpenCodeProviders::authorizePage(const Request& request) {
    const std::string* state = request.queryValue("state");
    std::lock_guard guard(lock_);
    for (auto& [id, signIn] : signIns_) {
        if (!state || *state != signIn.state) continue;
        signIn.approved = true;
        const std::string name = text(*provider(id), "name");
        if (signIn.kind == "code")
            return page(200, "Signed in to " + name, "Paste this code into Plix: <code>" + signIn.code + "</code>");
        if (signIn.waiting.lock()) {
            const std::string providerId = id;
            signIns_.erase(providerId);
            Json updated = connect(providerId, {{"type", "oauth"}, {"access", randomText(24)}});
            if (!updated.is_null()) broadcast_(updated);
        }
        return page(200, "Signed in to " + name, "You can close this window and go back to Plix.");
    }
    return page(404, "Sign-in not found", "This sign-in has ended or was never started. Start it again in Plix.");
}

}  // namespace devtools
