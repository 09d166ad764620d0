/*
 * Serves a host program over a WebSocket on loopback and passes each JSON message to the part that
 * handles it. A frame is parsed, recorded with some values hidden, and given to answer(); an
 * object it returns goes back to the sender, while events of the agents, terminals and providers
 * reach every client through broadcast(). Tool calls go the other way: callTool() broadcasts a
 * request and sleeps on responded_ until answer() stores the host's response under the same call
 * id. lock_ guards the clients, the recorded messages, the registered tools and the pending calls,
 * and must not be held when broadcast() is called. The destructor stops the servers first and then
 * waits for the tool calls still in flight.
 */
#include "companions/devtools-sidecar/DevtoolsSidecar.h"
#include "companions/devtools-sidecar/WorktreeFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <string_view>

#include <openssl/evp.h>

#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"

namespace devtools {

namespace {

using platform::http::Request;
using platform::http::Response;
using platform::http::WebSocketPtr;

Response jsonResponse(unsigned status, const platform::json::Value& body) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body.dump();
    return response;
}

// A value that is absent, of another type, or in a message that is no object reads as empty.
// Handlers therefore cannot tell a missing id from an empty one, and both go to the same lookup.
std::string text(const platform::json::Value& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A run's "env": names a shell could export, each with a string value (a secret for the run goes here, never on
// its command line).
std::expected<PtyTerminals::Environment, std::string> scriptEnvironment(const platform::json::Value& message) {
    // A missing or null "env" is an empty environment and no error. One bad entry refuses the
    // whole run, so a script does not start with part of its variables.
    PtyTerminals::Environment environment;
    const auto found = message.find("env");
    if (found == message.end() || found->is_null()) return environment;
    if (!found->is_object()) return std::unexpected("run_script.run's env must be an object of names and texts.");
    for (const auto& [name, value] : found->items()) {
        // Compared by ASCII ranges, so the locale has no say: "PATH_2" passes, while "2PATH",
        // "A-B" and an empty name are refused.
        auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
        const bool plain = !name.empty() && letter(name[0]) && std::all_of(name.begin(), name.end(), [&](char c) {
            return letter(c) || (c >= '0' && c <= '9');
        });
        if (!plain)
            return std::unexpected("run_script.run's env holds \"" + name + "\", which is no environment name.");
        // Environment values are NUL-terminated for the started program, so a NUL inside would cut
        // the value short there.
        if (!value.is_string() || value.get_ref<const std::string&>().find('\0') != std::string::npos)
            return std::unexpected("run_script.run's env value of " + name + " must be a text without NUL bytes.");
        environment[name] = value.get<std::string>();
    }
    return environment;
}

// A message as sent: a file's bytes that are no UTF-8 (a Latin-1 source, a name) become U+FFFD instead of an
// exception.
std::string encoded(const platform::json::Value& message) {
    return message.dump(-1, ' ', false, platform::json::Value::error_handler_t::replace);
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string environment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// A query value as the client encoded it: "%XX" escapes, "+" for a space.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there: in "a%4" the "%" is at 1 and 1 + 2 is not below 3, so it
        // stays as it is, as in "%zz". "%41" gives "A" and "%2B" a real plus sign, where a bare
        // "+" becomes a space.
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(char(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// A loopback name as the Host header gives it, with or without a port: a page whose own name was made to resolve to
// the loopback address sends that name instead.
bool isLoopbackHost(const std::string* host) {
    // A request without a Host header is refused as well. The copy is put in lower case first,
    // because host names do not depend on case.
    if (!host) return false;
    std::string value = *host;
    for (char& c : value) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (!value.starts_with(name)) continue;
        std::string_view port = std::string_view(value).substr(name.size());
        if (port.empty()) return true;
        // What follows the name must be a port, or "localhost.example" would pass on its first
        // nine characters.
        if (port.front() != ':') return false;
        port.remove_prefix(1);
        // Five digits at most keep the number within 99999, so it cannot overflow before the range
        // check. "localhost:4421" passes; "localhost:", "localhost:0" and "localhost:70000" do
        // not.
        if (port.empty() || port.size() > 5) return false;
        int number = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + (c - '0');
        }
        return number >= 1 && number <= 65535;
    }
    return false;
}

Response misdirected() {
    Response response = Response::empty(421);
    response.reason = "Misdirected Request";
    return response;
}

// New files shown with their content in one diff; beyond these, only their names.
constexpr std::size_t maxNewFileDiffs = 200;

// A name's exact bytes, base64: a name that is no UTF-8 is sent as text with its bad bytes replaced, and a discard
// hands these back.
std::string base64(const std::string& bytes) {
    // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
    // writes at the end. Four bytes reserve 9 places and give 8 characters; the resize drops the
    // NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(written));
    return out;
}

}  // namespace

SidecarOptions optionsFromEnvironment() {
    SidecarOptions options;
    options.host = environment("FERROMYST_HOST", options.host);
    options.port = std::uint16_t(std::atoi(environment("FERROMYST_PORT", "4421").c_str()));
    // With no token in the environment this stays empty, and tokenMatches() then refuses everyone:
    // "/ws" and the "/test" routes answer 401.
    options.token = environment("PLIX_DEVTOOLS_TOKEN", "");
    options.dataFolder = environment("FERROMYST_DATA_DIR", environment("HOME", "/tmp") + "/.plix-devtools");
    options.agentProgram = environment("FERROMYST_OPENCODE_PATH", "");
    return options;
}

// The second server is built on the first one's router, so each route added below serves both. The
// callbacks hold this object and lead back into broadcast(), prepareAgentRun() and
// agentToolCall(). Without a data folder the conversations folder is passed on empty, and then
// conversations are not kept on disk.
DevtoolsSidecar::DevtoolsSidecar(SidecarOptions options)
    : options_(std::move(options)),
      ipv6Server_(server_.sharedRouter()),
      repositories_(options_.dataFolder),
      openCode_(
          options_.providers.is_null()
              ? OpenCodeProviders::withUserProviders(
                    OpenCodeProviders::fixtureTable(),
                    options_.providersFile.empty() ? options_.dataFolder + "/providers.json" : options_.providersFile)
              : options_.providers,
          options_.credentialsFile.empty() ? options_.dataFolder + "/auth.json" : options_.credentialsFile,
          [this](const Json& message) { broadcast(message); }),
      agents_(
          options_.agentProgram, options_.sessionRuns, [this](const Json& message) { broadcast(message); },
          [this](const Json& request) { return prepareAgentRun(request); },
          [this](const std::string& name, const Json& args, const std::string& worktreeId) {
              return agentToolCall(name, args, worktreeId);
          },
          options_.dataFolder.empty() ? std::string() : options_.dataFolder + "/conversations"),
      terminals_([this](const Json& message) { broadcast(message); }) {
    server_.setListenAddress(options_.host);
    // Another account on this machine gets nothing, not even the health answer.
    server_.acceptsPeer = [](int fd) { return platform::net::remoteIsOwnUser(fd); };
    // The check of the peer belongs to the server and not to the shared router, so the second
    // listener needs it set too.
    ipv6Server_.acceptsPeer = server_.acceptsPeer;
    platform::http::Router& router = server_.router();
    // A web page may reach loopback addresses; whatever a browser sends carries an Origin.
    router.filter = [](const Request& request) -> std::optional<Response> {
        // Any Origin is refused, whatever its value. Opening a page by a plain GET sends none, so
        // the sign-in page below can still be reached from a browser.
        if (request.header("origin")) return Response::empty(403);
        return std::nullopt;
    };
    router.add("GET", "/health", [](Request& request) {
        // This route and "/api/status" ask for no token, so the Host check is what keeps a page
        // with a rebound name from reading them.
        if (!isLoopbackHost(request.header("host"))) return misdirected();
        return jsonResponse(200, {{"status", "ok"}});
    });
    router.add("GET", "/api/status", [this](Request& request) {
        if (!isLoopbackHost(request.header("host"))) return misdirected();
        std::size_t clients = 0;
        {
            std::lock_guard guard(lock_);
            // The list holds weak pointers, and a closed session stays in it until the next
            // cleanup, so expired ones are not counted.
            for (const auto& client : clients_) clients += client.expired() ? 0 : 1;
        }
        return jsonResponse(200, {{"ptys", terminals_.running()},
                                  {"runningAgents", agents_.runningCount()},
                                  {"pendingPrompts", agents_.queuedCount()},
                                  {"clients", clients},
                                  {"version", options_.version},
                                  {"protocolVersion", options_.protocolVersion},
                                  {"sessionRuns", options_.sessionRuns}});
    });
    router.add("", "/ws", [this](Request& request) {
        // Checked before the upgrade: without the right token the caller gets a plain 401 and no
        // WebSocket.
        if (!tokenMatches(request)) return Response::empty(401);
        auto handlers = std::make_shared<platform::http::WebSocketHandlers>();
        // 64 << 20 is 67108864 bytes (64 MiB), and the limit below is four times that, 256 MiB.
        handlers->messageLimit = 64u << 20;
        handlers->sendQueueLimit = 256u << 20;
        handlers->connected = [this](const WebSocketPtr& session) {
            std::lock_guard guard(lock_);
            // Sessions that have ended are cleared out whenever a new one connects, which keeps
            // the list from growing with each reconnect.
            std::erase_if(clients_, [](const auto& client) { return client.expired(); });
            clients_.push_back(session);
        };
        handlers->text = [this](const WebSocketPtr& session, std::string text) {
            // Nested past the bound, a frame is dropped before any deep value is built.
            std::optional<Json> parsed = platform::json::parse(text);
            // A frame that does not parse gets no reply at all, not even an error.
            if (!parsed) return;
            Json message = std::move(*parsed);
            {
                // What a test may read back holds no credentials.
                Json recorded = message;
                // The function has to be named with its namespace, because the handler's own
                // parameter is called text as well and hides it.
                const std::string type = devtools::text(recorded, "type");
                // Only the recorded copy is changed; answer() gets the message with its real
                // values.
                if (type.starts_with("opencode."))
                    for (const char* secret : {"key", "code"})
                        if (recorded.is_object() && recorded.contains(secret)) recorded[secret] = "(hidden)";
                // A run's environment carries its session token.
                if (type == "run_script.run" && recorded.contains("env") && recorded["env"].is_object())
                    for (Json& value : recorded["env"]) value = "(hidden)";
                // The lock is given up at the end of this block, as it has to be: answer() takes
                // lock_ again for the tool messages. The message is recorded before it is handled,
                // so a reader may see it while its work still runs.
                std::lock_guard guard(lock_);
                received_.push_back(std::move(recorded));
            }
            Json reply = answer(message, session);
            // A null answer means there is nothing to say to the sender; what follows from the
            // message comes as broadcast events.
            if (reply.is_object()) session->sendText(encoded(reply));
        };
        Response response;
        response.upgrade = handlers;
        return response;
    });
    // Where the browser finishes a sign-in; the page itself is the proof (its state is a random one-time value).
    router.add("GET", "/oauth/authorize", [this](Request& request) { return openCode_.authorizePage(request); });
    router.add("POST", "/test/events",
               [this](Request& request) {
                   if (!tokenMatches(request)) return Response::empty(401);
                   Json events = platform::json::parse(request.body).value_or(Json(nullptr));
                   // One event may come without a list around it. A body that does not parse
                   // becomes null, and it is refused below like any other value that is neither
                   // object nor array.
                   if (events.is_object()) events = Json::array({events});
                   if (!events.is_array()) return Response::empty(400);
                   for (const Json& event : events) broadcast(event);
                   return jsonResponse(200, {{"sent", events.size()}});
               },
               {.bodyLimit = 128u << 20});
    // One message of every type a host dispatches, in order, for the repository, worktree and folder given.
    router.add("POST", "/test/feed", [this](Request& request) {
        if (!tokenMatches(request)) return Response::empty(401);
        const Json ids = platform::json::parse(request.body).value_or(Json(nullptr));
        if (!ids.is_object()) return Response::empty(400);
        const Json feed = dispatchFeed(ids.value("repoId", ""), ids.value("worktreeId", ""), ids.value("path", ""));
        for (const Json& event : feed) broadcast(event);
        return jsonResponse(200, {{"sent", feed.size()}});
    });
    router.add("POST", "/test/tool-call", [this](Request& request) {
        if (!tokenMatches(request)) return Response::empty(401);
        const Json call = platform::json::parse(request.body).value_or(Json(nullptr));
        if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) return Response::empty(400);
        // 30 seconds when the time is missing, and also when it is given as something other than a
        // whole number. The request is held open until the host answers or the time is over.
        const Json timeout = call.value("timeoutMs", Json(30000));
        const auto result =
            callTool(call["name"].get<std::string>(), call.value("args", Json::object()),
                     call.value("worktreeId", Json(nullptr)),
                     std::chrono::milliseconds(timeout.is_number_integer() ? timeout.get<std::int64_t>() : 30000));
        if (result) return jsonResponse(200, *result);
        // Each reason has a status of its own: 404 for an unregistered tool, 409 when no host is
        // connected. The timeout leaves the switch and becomes 504, and so does a call cut off by
        // the sidecar's end.
        switch (result.error()) {
        case ToolCallError::unknownTool:
            return jsonResponse(404, {{"error", "No host tool of that name is registered."}});
        case ToolCallError::noClient: return jsonResponse(409, {{"error", "No host is connected."}});
        case ToolCallError::timedOut: break;
        }
        return jsonResponse(504, {{"error", "The host did not answer in time."}});
    });
    router.add("GET", "/test/received", [this](Request& request) {
        if (!tokenMatches(request)) return Response::empty(401);
        // Held while the whole list is copied into the reply, since the WebSocket handler appends
        // to it.
        std::lock_guard guard(lock_);
        return jsonResponse(200, Json(received_));
    });
}

DevtoolsSidecar::~DevtoolsSidecar() {
    stop();
    // A coding agent's host-tool call may be waiting for the host: it ends now, before what it uses goes.
    std::unique_lock guard(lock_);
    // closing_ wakes the waiting calls and makes callTool() refuse new ones. The wait is needed
    // because a woken call still touches lock_, pendingCalls_ and the counter before it returns.
    closing_ = true;
    responded_.notify_all();
    responded_.wait(guard, [&] { return callsInFlight_ == 0; });
}

DevtoolsSidecar::Json DevtoolsSidecar::dispatchFeed(const std::string& repoId, const std::string& worktreeId,
                                                    const std::string& path) {
    // Nothing is looked up or changed here: the ids and the path go into the messages as given, so
    // a host treats them as its own. Some ids are fixed, such as "feed-worktree" and "feed-call".
    return Json::array({
        {{"type", "server.info"}, {"version", "9.9.9"}, {"protocolVersion", 1}, {"sessionRuns", true}},
        {{"type", "models.result"}, {"models", Json::array({"opencode:opencode/feed-model"})}},
        {{"type", "host.tool.call"}, {"name", "BrowserTool"}, {"callId", "feed-call"}, {"args", {{"x", 1}}}},
        {{"type", "opencode.providers"},
         {"requestId", "feed-request"},
         {"connected", Json::array()},
         {"all", Json::array()}},
        {{"type", "opencode.error"},
         {"action", "opencode.providers.list"},
         {"requestId", "feed-request"},
         {"error", "feed"}},
        {{"type", "opencode.auth.updated"}},
        {{"type", "repo.resolved"}, {"repo", {{"id", repoId}, {"path", path}, {"non_git", false}}}},
        {{"type", "repo.resolve_error"}, {"path", path}, {"error", "feed resolve error"}},
        {{"type", "repo.list"}, {"repos", Json::array({{{"id", repoId}, {"path", path}}})}},
        {{"type", "repo.git_initialized"}, {"repoId", repoId}},
        {{"type", "repo.git_init_error"}, {"repoId", repoId}},
        {{"type", "worktree.list"}, {"repoId", repoId}, {"worktrees", Json::array()}},
        {{"type", "worktree.created"},
         {"worktree", {{"repo_id", repoId}, {"id", "feed-worktree"}, {"branch", "feed"}}}},
        {{"type", "worktree.create_error"}, {"repoId", repoId}},
        {{"type", "error"}, {"message", "feed general error"}},
        {{"type", "session.status"}, {"worktreeId", worktreeId}, {"busy", true}},
        {{"type", "agent.run_error"}, {"message", "feed run error"}},
        {{"type", "feed.unknown"}},
    });
}

std::expected<std::uint16_t, std::error_code> DevtoolsSidecar::start() {
    if (auto started = server_.start(options_.port); !started) return std::unexpected(started.error());
    // The port is asked for after the bind, since a configured 0 lets the system choose one. The
    // second listener and the provider part both need the real number.
    auto port = server_.boundPort();
    if (!port) return port;
    // On loopback the sidecar takes every address a listener of ours does, at the one port.
    const platform::net::LoopbackListen loopback = platform::net::LoopbackListen::forBind();
    // The second address is added only when the configured host is the first loopback address and
    // IPv6 is included; any other host gets the one listener it names.
    if (options_.host == loopback.addresses().front() && loopback.includesIPv6()) {
        ipv6Server_.setListenAddress(loopback.addresses().back());
        if (auto started = ipv6Server_.start(*port); !started) {
            // The first listener is taken down again, so a failed start leaves none of the two
            // running.
            server_.stop();
            return std::unexpected(started.error());
        }
    }
    openCode_.setPort(*port);
    return port;
}

void DevtoolsSidecar::stop() {
    ipv6Server_.stop();
    server_.stop();
}

bool DevtoolsSidecar::tokenMatches(const Request& request) const {
    // Without this, an empty configured token would match an empty one in the request.
    if (options_.token.empty()) return false;
    // "Authorization: Bearer <token>" as it is, or the query's percent-encoded "token".
    std::string given;
    // The header goes first, and its token is what follows the seven characters of "Bearer ",
    // taken as it is. A header of another scheme is passed over and the query is tried.
    const std::string* authorization = request.header("authorization");
    if (authorization && authorization->starts_with("Bearer "))
        given = authorization->substr(7);
    else if (const std::string* raw = request.queryValue("token"))
        given = percentDecoded(*raw);
    else
        return false;
    if (given.size() != options_.token.size()) return false;
    // Every byte is compared, and the differences are gathered with OR, so the time taken does not
    // show where the first wrong byte is. "a" against "b" leaves 3, and no later byte can bring it
    // back to 0.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ options_.token[i]);
    return difference == 0;
}

void DevtoolsSidecar::broadcast(const Json& message) {
    // The sessions are taken as owning pointers under the lock and sent to after it. They cannot
    // vanish in between, and a slow send does not hold up the others who need lock_.
    std::vector<WebSocketPtr> open;
    {
        std::lock_guard guard(lock_);
        for (const auto& client : clients_)
            if (auto session = client.lock()) open.push_back(session);
    }
    const std::string text = encoded(message);
    for (const WebSocketPtr& session : open) session->sendText(text);
}

// Returns the reply for the sender, or null for none. The branches are tried in order and some
// match by prefix, so a new type beginning with "opencode.", "terminal." or "agent." has to be
// handled in the part its prefix leads to, or tested earlier.
DevtoolsSidecar::Json DevtoolsSidecar::answer(const Json& message, const WebSocketPtr& sender) {
    const std::string type = text(message, "type");
    if (type == "server.info") {
        Json info{{"type", "server.info"},
                  {"version", options_.version},
                  {"protocolVersion", options_.protocolVersion},
                  {"sessionRuns", options_.sessionRuns}};
        // A client about to send secrets asks the sidecar to show that it holds the link token.
        if (const std::string nonce = text(message, "nonce"); !nonce.empty())
            info["proof"] = tokenProof(options_.token, nonce);
        return info;
    }
    if (type == "models.list") {
        // A model list fixed in the options is returned as it is, without "names", and "refresh"
        // has no effect on it.
        if (!options_.models.is_null()) return {{"type", "models.result"}, {"models", options_.models}};
        // The fetched models have to be forgotten before modelIds() is asked below, or the reply
        // would still show the old ones.
        if (const auto refresh = message.find("refresh");
            refresh != message.end() && refresh->is_boolean() && refresh->get<bool>())
            openCode_.forgetFetchedModels();
        return {{"type", "models.result"}, {"models", openCode_.modelIds()}, {"names", openCode_.modelNames()}};
    }
    if (type.starts_with("opencode.")) return openCode_.answer(message, sender);
    if (type == "host.tools.register") {
        Json names = Json::array();
        std::lock_guard guard(lock_);
        if (message.contains("tools") && message["tools"].is_array())
            for (const Json& tool : message["tools"]) {
                names.push_back(text(tool, "name"));
                // A tool registered again replaces its earlier definition. Tools that a later
                // message does not name stay registered.
                registeredTools_[text(tool, "name")] = tool;
            }
        return {{"type", "host.tools.registered"}, {"tools", names}};
    }
    if (type == "host.tool.response") {
        std::lock_guard guard(lock_);
        auto pending = pendingCalls_.find(text(message, "callId"));
        // Only the first response counts. One that comes after the time was over finds no entry, a
        // second one finds the entry filled, and both are ignored.
        if (pending != pendingCalls_.end() && !pending->second) {
            pending->second = message;
            // Several calls may sleep on the one condition variable, each for its own id, so all
            // are woken to look.
            responded_.notify_all();
        }
        return nullptr;
    }
    if (type == "repo.resolve") return repositories_.resolve(text(message, "path"));
    if (type == "worktree.list") return repositories_.listWorktrees(text(message, "repoId"));
    if (type == "worktree.create") {
        // True only for a real JSON true; the text "true" or the number 1 counts as false.
        auto flag = [&](const char* key) {
            const auto found = message.find(key);
            return found != message.end() && found->is_boolean() && found->get<bool>();
        };
        return repositories_.createWorktree(text(message, "repoId"), text(message, "branch"), flag("useRepoPath"),
                                            flag("baseFromOrigin"));
    }
    if (type == "worktree.delete") return repositories_.deleteWorktree(text(message, "id"));
    if (type.starts_with("terminal.") || type == "run_script.run") return answerTerminal(type, message);
    if (type == "diff.get") {
        const std::string worktree = text(message, "worktreeId");
        const auto folder = repositories_.worktreePath(worktree);
        if (!folder)
            return {{"type", "diff.error"}, {"worktreeId", worktree}, {"error", "Unknown worktree: " + worktree}};
        return worktreeChanges(worktree, *folder);
    }
    // An unknown worktree is not refused here: it goes along with an empty folder, and the agent
    // part decides what that means for the type.
    if (type == "session.list" || type == "session.create" || type == "session.delete" || type == "session.rename" ||
        type == "messages.list" || type.starts_with("agent.") || type == "ask_user.answer" || type == "plan.respond")
        return agents_.handle(type, message,
                              repositories_.worktreePath(text(message, "worktreeId")).value_or(std::string()));
    if (type == "merge.local" || type == "worktree.pull_base") return answerAgentTask(type, message);
    if (type == "file.get" || type == "file.save") {
        const std::string worktree = text(message, "worktreeId");
        const auto folder = repositories_.worktreePath(worktree);
        if (!folder)
            return {{"type", "file.save.error"},
                    {"worktreeId", worktree},
                    {"path", text(message, "path")},
                    {"error", "Unknown worktree: " + worktree}};
        if (type == "file.get") return readWorktreeFile(worktree, *folder, text(message, "path"));
        return saveWorktreeFile(worktree, *folder, text(message, "path"), text(message, "content"));
    }
    return {{"type", "error"}, {"message", "Unknown message type: " + type}};
}

// The worktree's changes against its last commit, and its new files, each with its own patch; the index is left as
// it is. Names come from git NUL-separated, as the file system has them: git's quoting would make other names.
DevtoolsSidecar::Json DevtoolsSidecar::worktreeChanges(const std::string& worktree, const std::string& folder) {
    // Without rename detection a moved file is one deletion and one addition, so each part of the
    // patch belongs to one name. The other two options override a user's git settings, which could
    // change the "diff --git" lines looked for below.
    const std::vector<std::string> patchOptions{"--no-renames", "--no-color", "--no-ext-diff"};
    auto fail = [&](const std::string& what, const GitRun& run) {
        std::string why = run.errors;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        return Json{
            {"type", "diff.error"}, {"worktreeId", worktree}, {"error", what + (why.empty() ? "" : ": " + why)}};
    };
    std::vector<std::string> listing{"diff", "HEAD", "--name-only", "-z"};
    listing.insert(listing.end(), patchOptions.begin(), patchOptions.end());
    const GitRun changed = runGit(folder, listing, true);
    // git diff returns 0 here even when there are changes, so any other code is a real failure. A
    // repository without a commit ends here, as HEAD names nothing yet.
    if (changed.exitCode != 0) return fail("git could not list the changed files", changed);
    const GitRun added = runGit(folder, {"ls-files", "--others", "--exclude-standard", "-z"}, true);
    if (added.exitCode != 0) return fail("git could not list the new files", added);
    std::vector<std::string> whole{"diff", "HEAD"};
    whole.insert(whole.end(), patchOptions.begin(), patchOptions.end());
    const GitRun patch = runGit(folder, whole, true);
    if (patch.exitCode != 0) return fail("git could not show the changes", patch);

    // The patch holds one part per listed file, in the listing's order, each starting at its "diff --git" line.
    std::vector<std::string> parts;
    // Content lines in a patch begin with a space, "+", "-" or a backslash, so "diff --git " at
    // the start of a line is a new part. If the first part is 100 bytes, its newline is at 99: the
    // part takes 99 + 1 - 0 bytes and the next begins at 100. An empty patch never enters the
    // loop.
    for (std::size_t at = patch.output.starts_with("diff --git ") ? 0 : patch.output.find("\ndiff --git ");
         at != std::string::npos;) {
        const std::size_t begin = patch.output[at] == '\n' ? at + 1 : at;
        at = patch.output.find("\ndiff --git ", begin);
        parts.push_back(patch.output.substr(begin, at == std::string::npos ? std::string::npos : at + 1 - begin));
    }
    const std::vector<std::string> changedNames = nulSeparated(changed.output);
    // Parts and names are matched by position, which holds only when there are as many of one as
    // of the other. A file that became a link is one name but two parts, a deletion and a
    // creation; the loop below then asks git for each name alone.
    const bool paired = parts.size() == changedNames.size();
    std::string diff = patch.output;
    Json files = Json::array();
    for (std::size_t i = 0; i < changedNames.size(); ++i) {
        std::string own;
        if (paired) {
            own = parts[i];
        } else {
            // A patch git split otherwise: each file's own, with its name taken as a name and not as a pattern.
            std::vector<std::string> one{"--literal-pathspecs", "diff", "HEAD"};
            one.insert(one.end(), patchOptions.begin(), patchOptions.end());
            one.insert(one.end(), {"--", changedNames[i]});
            own = runGit(folder, one, true).output;
        }
        files.push_back({{"path", changedNames[i]}, {"pathBytes", base64(changedNames[i])}, {"diff", own}});
    }
    std::size_t shownNew = 0;
    for (const std::string& name : nulSeparated(added.output)) {
        Json entry{{"path", name}, {"pathBytes", base64(name)}, {"untracked", true}};
        // A new file's whole content, as added lines (the diff against HEAD leaves untracked files out).
        if (++shownNew <= maxNewFileDiffs) {
            std::vector<std::string> asNew{"diff", "--no-index"};
            asNew.insert(asNew.end(), patchOptions.begin(), patchOptions.end());
            asNew.insert(asNew.end(), {"--", "/dev/null", name});
            // The exit code is not looked at, because with --no-index git returns 1 for files that
            // differ, which is the normal case against /dev/null.
            const std::string own = runGit(folder, asNew, true).output;
            entry["diff"] = own;
            diff += own;
        }
        files.push_back(entry);
    }
    // "diff" is the tracked changes followed by the new files shown, and the count in "stats"
    // takes in both kinds, also new files past the bound.
    return {{"type", "diff.result"},
            {"worktreeId", worktree},
            {"diff", diff},
            {"files", files},
            {"stats", {{"files", files.size()}}}};
}

DevtoolsSidecar::Json DevtoolsSidecar::answerAgentTask(const std::string& type, const Json& message) {
    const std::string worktree = text(message, "worktreeId");
    const auto folder = repositories_.worktreePath(worktree);
    const auto repository = repositories_.repositoryPath(worktree);
    const bool merge = type == "merge.local";
    // Both paths are required for either task, although a merge starts in the main checkout and an
    // update in the workspace: each needs to know of the other place.
    if (!folder || !repository)
        return {{"type", merge ? "merge.error" : "pull_base.error"},
                {"worktreeId", worktree},
                {"error", "Unknown worktree: " + worktree}};
    // The agent merges in the main checkout and updates in the workspace; the base is the branch the main checkout has.
    Json request{{"worktreeId", worktree}, {"workspace", *folder}};
    // Of the client's message only these two pass into the request, and only as strings. The
    // prompt and its label are set here.
    for (const char* key : {"model", "sessionId"})
        if (message.contains(key) && message[key].is_string()) request[key] = message[key];
    if (merge) {
        request["prompt"] = "Merge the workspace into the main site, resolving any conflicts.";
        request["systemPromptLabel"] = "Merging the workspace";
        return agents_.startTask(AgentRuns::Task::merge, worktree, *repository, request);
    }
    // --short gives "main" for "refs/heads/main". The newline git ends its output with has to go,
    // since the name becomes part of a ref and of the prompt.
    const GitRun head = runGit(*repository, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    std::string base = head.output;
    while (!base.empty() && (base.back() == '\n' || base.back() == '\r')) base.pop_back();
    // Origin's copy of the branch when asked for and there is one (as last fetched; the agent fetches it again), as
    // worktree.create starts from it; a repository without that remote branch updates from its own.
    const auto fromOrigin = message.find("baseFromOrigin");
    if (fromOrigin != message.end() && fromOrigin->is_boolean() && fromOrigin->get<bool>() && !base.empty()) {
        // "^{commit}" makes the check succeed only when the ref exists and leads to a commit. With
        // "main" checked out it asks for "refs/remotes/origin/main" and on success the base
        // becomes "origin/main"; otherwise it stays "main".
        if (runGit(*repository, {"rev-parse", "--verify", "--quiet", "refs/remotes/origin/" + base + "^{commit}"})
                .exitCode == 0)
            base = "origin/" + base;
    }
    request["base"] = base;
    request["prompt"] = "Bring the latest " + base + " into this workspace.";
    request["systemPromptLabel"] = "Updating from " + base;
    return agents_.startTask(AgentRuns::Task::pullBase, worktree, *folder, request);
}

// Null on success, as the terminal's output comes through the broadcast callback; only failures
// are answered directly.
DevtoolsSidecar::Json DevtoolsSidecar::answerTerminal(const std::string& type, const Json& message) {
    const std::string worktree = text(message, "worktreeId");
    const auto id = message.find("terminalId");
    // Kept apart from the id itself, so that an empty terminalId can be told from none. The error
    // reply repeats the id only when the client gave one.
    const bool named = id != message.end() && id->is_string();
    const std::string terminal = named ? id->get<std::string>() : std::string();
    // A missing size, or one that is no number, becomes 0, and a fraction is cut off: 80.9 gives
    // 80.
    auto number = [&](const char* key) {
        const auto found = message.find(key);
        return found != message.end() && found->is_number() ? int(found->get<double>()) : 0;
    };
    auto failed = [&](const std::string& error) {
        Json reply{{"type", "terminal.error"}, {"worktreeId", worktree}, {"error", error}};
        if (named) reply["terminalId"] = terminal;
        return reply;
    };
    if (type == "terminal.spawn" || type == "run_script.run") {
        const auto folder = repositories_.worktreePath(worktree);
        if (!folder) return failed("Unknown worktree: " + worktree);
        // Both stay empty for "terminal.spawn"; only a script run fills them in.
        std::vector<std::string> command;
        PtyTerminals::Environment environment;
        if (type == "run_script.run") {
            std::string script = text(message, "command");
            if (script.empty()) script = text(message, "script");
            if (!named || script.empty()) return failed("run_script.run needs a terminalId and a command.");
            // The script is one argument to the shell, which reads its quotes, pipes and variables
            // itself; nothing is split or escaped here.
            command = {"/bin/sh", "-c", script};
            auto added = scriptEnvironment(message);
            if (!added) return failed(added.error());
            environment = std::move(*added);
        }
        const auto replay = message.find("forceReplay");
        if (!terminals_.spawn(worktree, terminal, named, *folder, number("cols"), number("rows"),
                              replay != message.end() && replay->is_boolean() && replay->get<bool>(), command,
                              environment))
            return failed("No pseudo-terminal could be opened.");
    } else if (type == "terminal.write") {
        terminals_.write(worktree, terminal, text(message, "data"));
    } else if (type == "terminal.resize") {
        terminals_.resize(worktree, terminal, number("cols"), number("rows"));
    } else if (type == "terminal.detach") {
        terminals_.detach(worktree, terminal);
    } else if (type == "terminal.kill") {
        terminals_.kill(worktree, terminal);
    } else {
        // answer() sends every type with the prefix "terminal." here, so an unknown one has to be
        // refused in this place.
        return {{"type", "error"}, {"message", "Unknown message type: " + type}};
    }
    return nullptr;
}

std::expected<DevtoolsSidecar::Json, DevtoolsSidecar::ToolCallError> DevtoolsSidecar::callTool(
    const std::string& name, const Json& args, const Json& worktreeId, std::chrono::milliseconds timeout) {
    std::string callId;
    {
        // The checks and the pending entry are made under one lock and before the broadcast, so a
        // fast answer cannot arrive before there is an entry to hold it.
        std::lock_guard guard(lock_);
        if (!registeredTools_.count(name)) return std::unexpected(ToolCallError::unknownTool);
        // Ended sessions are removed first, so an empty list really means that no host is
        // connected.
        std::erase_if(clients_, [](const auto& client) { return client.expired(); });
        if (clients_.empty() || closing_) return std::unexpected(ToolCallError::noClient);
        callId = "call-" + std::to_string(++nextCallId_);
        pendingCalls_.emplace(callId, std::nullopt);
        ++callsInFlight_;
    }
    Json call{{"type", "host.tool.call"}, {"callId", callId}, {"name", name}, {"args", args}};
    if (!worktreeId.is_null()) call["worktreeId"] = worktreeId;
    // Each connected client gets the call, and the first response with its id is taken. lock_ has
    // been released by now, as broadcast() takes it.
    broadcast(call);
    std::unique_lock guard(lock_);
    // The condition is tested before sleeping, so an answer that came during the broadcast is seen
    // at once, and it is tested again when the time is over. It also holds when the sidecar is
    // closing, which is why the response is checked separately below.
    const bool answered =
        responded_.wait_for(guard, timeout, [&] { return closing_ || pendingCalls_.at(callId).has_value(); });
    std::optional<Json> response = std::move(pendingCalls_.at(callId));
    // Erased in every case, so a late response finds no entry and the map holds only calls that
    // are still waiting.
    pendingCalls_.erase(callId);
    --callsInFlight_;
    // The destructor waits for the count to reach 0 on this same condition variable and would
    // sleep on without this.
    responded_.notify_all();
    if (!answered || !response) return std::unexpected(ToolCallError::timedOut);
    return std::move(*response);
}

DevtoolsSidecar::Json DevtoolsSidecar::prepareAgentRun(const Json& request) {
    // The connection's members are the base of what is added to the run's request, and "hostTools"
    // is put beside them. It is fetched before lock_ is taken, so the lock covers only the walk
    // over the tools.
    Json added = openCode_.connectionFor(text(request, "model"));
    Json tools = Json::array();
    {
        std::lock_guard guard(lock_);
        // A tool registered without a name is stored under an empty one and is left out here, as
        // an agent could not call it by name.
        for (const auto& [name, definition] : registeredTools_)
            if (!name.empty()) tools.push_back(definition);
    }
    added["hostTools"] = tools;
    return added;
}

DevtoolsSidecar::Json DevtoolsSidecar::agentToolCall(const std::string& name, const Json& args,
                                                     const std::string& worktreeId) {
    // Blocks the agent's call for up to 60 seconds. An empty worktree id is turned into null,
    // which makes callTool() leave the member out instead of sending an empty text.
    const auto result =
        callTool(name, args, worktreeId.empty() ? Json(nullptr) : Json(worktreeId), std::chrono::seconds(60));
    if (result) return *result;
    // Failures become an ordinary result with "success" false and a sentence the agent can read,
    // so the agent gets an answer in each case and its run can go on.
    switch (result.error()) {
    case ToolCallError::unknownTool: return {{"success", false}, {"error", "Plix has no tool named " + name + "."}};
    case ToolCallError::noClient:
        return {{"success", false}, {"error", "Plix is not running, so its tools cannot answer."}};
    case ToolCallError::timedOut: break;
    }
    return {{"success", false}, {"error", "Plix did not answer in time."}};
}

}  // namespace devtools
