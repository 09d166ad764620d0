/*
 * Sends a conversation to a model provider over libcurl and turns the answer, streamed or whole,
 * into one Turn of text and tool calls; it also fetches the provider's model list. streamTurn
 * builds the body, perform runs the request, and libcurl hands the answer to received, which
 * passes it through SseParser to the event handlers or stores it. Both wire formats collect into
 * Gathered, whose turn() is read once the transfer has ended. The api value "anthropic" picks one
 * format, any other value the OpenAI one. Failures come back as ProviderError with a message for
 * the user.
 */
#include "companions/coding-agent/ProviderApi.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <mutex>

#include <curl/curl.h>

#include "platform/net/LoopbackAddress.h"
#include "platform/net/SocketOwner.h"

namespace codingagent {

namespace {

constexpr const char* anthropicVersion = "2023-06-01";
// 32 MiB (33,554,432 bytes), the limit for a body that is kept in memory whole.
constexpr std::size_t maxBody = 32u << 20;
// Goes into the Anthropic request alone; the OpenAI body names no limit.
constexpr int maxOutputTokens = 8192;

// A missing key, a value that is no string and a parent that is no object all give "", so callers
// can chain lookups on JSON of unknown shape without a throw.
std::string text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns a reference into the object, or to one shared null when there is nothing to find. The
// object must outlive the result, so never pass a temporary.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found != object.end() ? *found : none;
}

// Tries IPv4 first, then IPv6, and stores the port in network byte order. On false the address is
// not usable.
bool toAddress(const char* ip, long port, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (::inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (::inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        return true;
    }
    return false;
}

// A model server on this machine (loopback or one of its own addresses, which another account's listener on 0.0.0.0
// takes) gets the prompts and the key only when it is this user's own: that listener could otherwise read them.
int refuseOtherUsersServer(void*, char* remoteIp, char* localIp, int remotePort, int localPort) {
    sockaddr_storage remote{}, local{};
    // Without both addresses it cannot be told whose server this is, so the request is stopped.
    if (!toAddress(remoteIp, remotePort, remote) || !toAddress(localIp, localPort, local)) return CURL_PREREQFUNC_ABORT;
    // A server on another machine passes here; ownership can only be checked for a local one.
    if (!platform::net::staysOnThisMachine(local, remote)) return CURL_PREREQFUNC_OK;
    return platform::net::connectedServerIsOwnUser(local, remote) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// What perform and the write callback share for one request. Setting onStream beforehand marks the
// request as a turn: it changes the Accept header and the time limits. handle is valid only while
// perform runs.
struct Exchange {
    CURL* handle = nullptr;
    std::string body;  // a non-streamed answer, or an error's body
    bool streaming = false;  // the answer is an event stream
    // Set with the first body bytes, so the choice between streaming and storing is made once per
    // answer.
    bool decided = false;
    // Lets perform tell this stop from other write errors, which libcurl reports with the same
    // code.
    bool tooLarge = false;
    std::function<void(std::string_view)> onStream;
};

// libcurl's write callback. Returning fewer bytes than it was given makes libcurl abort the
// transfer.
std::size_t received(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    // The headers are in by the time the first body bytes arrive, so status and content type can
    // be read here.
    if (!exchange.decided) {
        exchange.decided = true;
        long status = 0;
        curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
        const char* type = nullptr;
        curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_TYPE, &type);
        // All conditions are needed: an error status is stored even if it comes as an event
        // stream, because errorText reads the body, and type is null when the server sent no
        // content type.
        exchange.streaming =
            status >= 200 && status < 300 && type && std::strstr(type, "text/event-stream") && exchange.onStream;
    }
    if (exchange.streaming) {
        exchange.onStream(std::string_view(data, bytes));
        return bytes;
    }
    // Checked before the append, so the stored body never grows past maxBody.
    if (exchange.body.size() + bytes > maxBody) {
        exchange.tooLarge = true;
        return 0;
    }
    exchange.body.append(data, bytes);
    return bytes;
}

// curl_global_init should run once per process, before other libcurl use; call_once also makes
// threads that arrive together wait for it.
void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the header list. libcurl does not copy it, so it has to live until the transfer is over.
// Pass it by reference: a copy would free the same list twice.
struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// An empty key sends no key header at all, which suits servers that ask for none; the version
// header goes out either way.
void addAuthorization(const Connection& connection, Headers& headers) {
    if (connection.api == "anthropic") {
        if (!connection.key.empty()) headers.add("x-api-key: " + connection.key);
        headers.add(std::string("anthropic-version: ") + anthropicVersion);
    } else if (!connection.key.empty()) {
        headers.add("Authorization: Bearer " + connection.key);
    }
}

std::string displayName(const Connection& connection) {
    return connection.providerName.empty() ? connection.providerId : connection.providerName;
}

// The provider's own words from an error body, when it has any.
std::string errorText(const std::string& body) {
    // A body that is no JSON becomes null, every lookup below then finds nothing, and the raw text
    // at the end is used. The shapes tried in order are {"error":{"message":"x"}}, {"error":"x"}
    // and {"message":"x"}.
    const Json parsed = platform::json::parse(body).value_or(Json());
    const Json& error = member(parsed, "error");
    if (std::string message = text(error, "message"); !message.empty()) return message;
    if (error.is_string()) return error.get<std::string>();
    if (std::string message = text(parsed, "message"); !message.empty()) return message;
    // Cut to 300 bytes, so that an HTML error page does not fill the message.
    std::string trimmed = body.substr(0, 300);
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
        trimmed.pop_back();
    return trimmed;
}

// Runs one request; on success the status was 2xx.
std::expected<void, ProviderError> perform(const Connection& connection, const std::string& url,
                                           const std::string* postBody, Exchange& exchange) {
    initCurl();
    CURL* handle = curl_easy_init();
    if (!handle) return std::unexpected(ProviderError{"The HTTP client could not be started."});
    // received asks this handle for the status and content type during the transfer.
    exchange.handle = handle;
    Headers headers;
    addAuthorization(connection, headers);
    // Without this header libcurl would label the posted body as form data.
    if (postBody) headers.add("Content-Type: application/json");
    headers.add(exchange.onStream ? "Accept: text/event-stream" : "Accept: application/json");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A base URL with another scheme, such as file, is refused by libcurl.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A model list is asked for while a picker waits: it gets a short time; a turn gets the model's time.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, exchange.onStream ? 15L : 5L);
    // A turn gets no total limit, as a long answer may rightly stream for minutes; only the
    // silence limit below ends it.
    if (!exchange.onStream) curl_easy_setopt(handle, CURLOPT_TIMEOUT, 15L);
    // A model may think for a while before its first byte; a stream silent for two minutes is dead.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of 1 byte per second: a transfer slower than that for this many
    // seconds is ended.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, exchange.onStream ? 120L : 30L);
    // libcurl calls this once the connection stands but before it sends the request, so a refusal
    // keeps headers and body from leaving.
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, refuseOtherUsersServer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, received);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "plix-coding-agent/1.0");
    if (postBody) {
        // Makes the request a POST; without it, it stays a GET. libcurl keeps the pointer and does
        // not copy, so the caller's string must stay unchanged until perform returns.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody->size()));
    }
    // Starts empty, so a first character of zero below means libcurl left no details and
    // curl_easy_strerror is used.
    char problem[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, problem);
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    // Read before the cleanup, which ends the handle. It stays 0 when no response came.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    exchange.handle = nullptr;
    const std::string name = displayName(connection);
    // Status 0 shows that the abort came before any answer, as it does when the prerequisite
    // callback refuses.
    if (code == CURLE_ABORTED_BY_CALLBACK && status == 0)
        return std::unexpected(
            ProviderError{"The model server at " + connection.baseUrl +
                          " belongs to another user of this computer; Plix does not send it your prompts."});
    // Has to come before the general check: the callback's stop also makes code an error, and the
    // user would read that the provider could not be reached.
    if (exchange.tooLarge)
        return std::unexpected(ProviderError{name + " sent an answer larger than Plix accepts.", status});
    if (code != CURLE_OK)
        return std::unexpected(ProviderError{
            "Could not reach " + name + ": " + (problem[0] ? std::string(problem) : curl_easy_strerror(code)) + ".",
            status});
    // libcurl does not follow redirects unless told to, so a 3xx answer ends here as a failure
    // too.
    if (status < 200 || status >= 300) {
        std::string said = errorText(exchange.body);
        // Some servers quote the key they were sent; it goes no further.
        if (connection.key.size() >= 4)
            for (std::size_t at; (at = said.find(connection.key)) != std::string::npos;)
                said.replace(at, connection.key.size(), "(your key)");
        std::string message = name + " answered with HTTP " + std::to_string(status);
        if (!said.empty()) message += ": " + said;
        return std::unexpected(ProviderError{message, status});
    }
    return {};
}

// Trailing slashes are dropped so the join has exactly one: a base ending in "/v1//" and the path
// "/models" give "/v1/models".
std::string endpoint(const Connection& connection, const char* path) {
    std::string base = connection.baseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

// A tool call without arguments may stream no pieces at all, so empty text counts as an empty
// object. Other text must be a JSON object: "[1]" becomes {"_unparsed": "[1]"}.
Json parsedInput(const std::string& arguments) {
    if (arguments.empty()) return Json::object();
    Json input = platform::json::parse(arguments).value_or(Json());
    // Arguments that are no JSON object are handed on as they came, for the tool to refuse.
    return input.is_object() ? input : Json{{"_unparsed", arguments}};
}

// The streamed pieces of one turn, by the API's block or tool-call index.
struct Gathered {
    std::string text;
    // Ordered by index, so the calls come out in the provider's order even when their pieces
    // arrive mixed.
    std::map<long, ToolCall> calls;
    // Kept as text beside the calls, since a single piece is rarely valid JSON: {"path": and
    // "a.txt"} can be parsed only once joined.
    std::map<long, std::string> arguments;
    std::string stopReason;
    std::string error;

    // Call it when all pieces are in. An index without arguments yields an empty object, and
    // arguments whose index has no call are left out.
    Turn turn() {
        Turn out;
        out.text = text;
        out.stopReason = stopReason;
        for (auto& [index, call] : calls) {
            call.input = parsedInput(arguments[index]);
            out.calls.push_back(call);
        }
        return out;
    }
};

// Handles one event of the Anthropic stream. A tool call opens with content_block_start, which
// carries id and name, and its input follows in deltas with the same index. Event types not named
// here are passed over.
void anthropicEvent(const std::string& name, const Json& data, Gathered& gathered,
                    const std::function<void(const std::string&)>& onText) {
    // The type inside the data wins; the event's own name is the fallback.
    const std::string type = text(data, "type").empty() ? name : text(data, "type");
    const long index = member(data, "index").is_number_integer() ? member(data, "index").get<long>() : 0;
    if (type == "content_block_start") {
        const Json& block = member(data, "content_block");
        if (text(block, "type") == "tool_use") gathered.calls[index] = ToolCall{text(block, "id"), text(block, "name")};
        if (const std::string start = text(block, "text"); !start.empty()) {
            gathered.text += start;
            if (onText) onText(start);
        }
    } else if (type == "content_block_delta") {
        // Input pieces are collected silently, while text goes to onText as it arrives. Deltas
        // with neither add nothing.
        const Json& delta = member(data, "delta");
        if (text(delta, "type") == "input_json_delta")
            gathered.arguments[index] += text(delta, "partial_json");
        else if (const std::string piece = text(delta, "text"); !piece.empty()) {
            gathered.text += piece;
            if (onText) onText(piece);
        }
    } else if (type == "message_delta") {
        if (const std::string reason = text(member(data, "delta"), "stop_reason"); !reason.empty())
            gathered.stopReason = reason;
    } else if (type == "error") {
        // Only noted here; streamTurn fails the turn after the transfer, even when onText has
        // already been given some text.
        gathered.error = text(member(data, "error"), "message");
        if (gathered.error.empty()) gathered.error = "the stream ended with an error";
    }
}

// Takes a streamed chunk or a whole answer, as wholeAnswer uses it too. Only the first choice is
// read.
void openAiChunk(const Json& data, Gathered& gathered, const std::function<void(const std::string&)>& onText) {
    // An "error" of null counts as no error.
    if (const Json& error = member(data, "error"); !error.is_null()) {
        gathered.error = error.is_string() ? error.get<std::string>() : text(error, "message");
        if (gathered.error.empty()) gathered.error = "the stream ended with an error";
        return;
    }
    const Json& choices = member(data, "choices");
    if (!choices.is_array() || choices.empty()) return;
    const Json& choice = choices[0];
    // Streamed chunks carry "delta", a whole answer carries "message" with the same fields.
    const Json& delta = member(choice, "delta").is_object() ? member(choice, "delta") : member(choice, "message");
    if (const std::string piece = text(delta, "content"); !piece.empty()) {
        gathered.text += piece;
        if (onText) onText(piece);
    }
    if (const Json& calls = member(delta, "tool_calls"); calls.is_array())
        for (std::size_t position = 0; position < calls.size(); ++position) {
            const Json& call = calls[position];
            // When a call has no index, as in a whole answer, its position in the list stands in.
            const long index =
                member(call, "index").is_number_integer() ? member(call, "index").get<long>() : long(position);
            ToolCall& gatheredCall = gathered.calls[index];
            // The first piece usually brings id and name, later ones only arguments. An id
            // replaces the earlier one, whereas name pieces are joined.
            if (const std::string id = text(call, "id"); !id.empty()) gatheredCall.id = id;
            const Json& function = member(call, "function");
            if (const std::string name = text(function, "name"); !name.empty()) gatheredCall.name += name;
            const Json& arguments = member(function, "arguments");
            // Text pieces are appended; an object is already complete, so it replaces what was
            // gathered.
            if (arguments.is_string())
                gathered.arguments[index] += arguments.get<std::string>();
            else if (arguments.is_object())
                gathered.arguments[index] = arguments.dump();
        }
    // Null or missing reads as "", so a reason already noted is not wiped by a later chunk.
    if (const std::string reason = text(choice, "finish_reason"); !reason.empty()) gathered.stopReason = reason;
}

// A server that ignored "stream" and answered in one JSON body.
void wholeAnswer(const Connection& connection, const Json& body, Gathered& gathered) {
    // The empty callback means that text of a whole answer is not reported through onText; it is
    // found in the returned Turn.
    if (connection.api != "anthropic") {
        openAiChunk(body, gathered, {});
        return;
    }
    const Json& content = member(body, "content");
    if (content.is_array())
        for (std::size_t i = 0; i < content.size(); ++i) {
            const Json& block = content[i];
            if (text(block, "type") == "tool_use") {
                // The block's position serves as index, which keeps the calls in order. The input
                // is turned back into text so that turn() treats both kinds of answer alike.
                gathered.calls[long(i)] = ToolCall{text(block, "id"), text(block, "name")};
                gathered.arguments[long(i)] = member(block, "input").is_object() ? member(block, "input").dump() : "";
            } else {
                gathered.text += text(block, "text");
            }
        }
    gathered.stopReason = text(body, "stop_reason");
}

}  // namespace

// Bytes that are not valid UTF-8, which file contents or command output may hold, are replaced;
// the default handler would throw. Other non-ASCII characters are written as they are.
std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Network chunks may end anywhere, so only complete lines are handled and the rest waits in
// pending_. After "data: a" nothing happens until a later chunk brings the newline.
void SseParser::feed(std::string_view bytes, const Event& event) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
        // A view into pending_, so the event callback must not feed this same parser.
        std::string_view lineText(pending_.data() + start, end - start);
        if (!lineText.empty() && lineText.back() == '\r') lineText.remove_suffix(1);
        line(lineText, event);
    }
    // Removed once after the loop, since erasing line by line would move the rest each time and
    // upset start.
    pending_.erase(0, start);
}

// Fields add up until a blank line, which delivers the event and resets the state for the next
// one. An event without a data line is dropped.
void SseParser::line(std::string_view text, const Event& event) {
    if (text.empty()) {
        if (hasData_) event(name_.empty() ? "message" : name_, data_);
        name_.clear();
        data_.clear();
        hasData_ = false;
        return;
    }
    // A leading colon marks a comment, which servers often send to keep the connection open.
    if (text.front() == ':') return;
    const std::size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    // A line without a colon is a field name with an empty value.
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    // Just one space belongs to the separator; further ones are part of the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event")
        name_ = value;
    else if (field == "data") {
        // Several data lines form one value: "data: a" and "data: b" give "a", a newline and "b".
        if (hasData_) data_ += '\n';
        data_ += value;
        hasData_ = true;
    }
}

// Tool results travel as blocks of a user message here, all results of one step together, and each
// names its call by tool_use_id.
Json anthropicRequest(const Connection& connection, const std::string& system, const std::vector<Message>& messages,
                      const std::vector<ToolSpec>& tools) {
    Json list = Json::array();
    for (const Message& message : messages) {
        Json content = Json::array();
        if (message.role == Message::Role::toolResults) {
            for (const ToolResult& result : message.results) {
                Json block{{"type", "tool_result"}, {"tool_use_id", result.id}, {"content", result.content}};
                if (result.isError) block["is_error"] = true;
                content.push_back(block);
            }
        } else {
            if (!message.text.empty()) content.push_back({{"type", "text"}, {"text", message.text}});
            for (const ToolCall& call : message.calls)
                content.push_back({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.input}});
        }
        // A message with no text, calls or results still gets one block, so no content list goes
        // out empty.
        if (content.empty()) content.push_back({{"type", "text"}, {"text", "(empty)"}});
        list.push_back(
            {{"role", message.role == Message::Role::assistant ? "assistant" : "user"}, {"content", content}});
    }
    // This API requires max_tokens. The system prompt is a field of the body and not a message.
    Json body{{"model", connection.model}, {"max_tokens", maxOutputTokens}, {"stream", true}, {"messages", list}};
    if (!system.empty()) body["system"] = system;
    if (!tools.empty()) {
        Json specs = Json::array();
        for (const ToolSpec& tool : tools)
            specs.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.schema}});
        body["tools"] = specs;
    }
    return body;
}

// Unlike the Anthropic form, the system prompt is the first message and each tool result becomes a
// message of its own.
Json openAiRequest(const Connection& connection, const std::string& system, const std::vector<Message>& messages,
                   const std::vector<ToolSpec>& tools) {
    Json list = Json::array();
    if (!system.empty()) list.push_back({{"role", "system"}, {"content", system}});
    for (const Message& message : messages) {
        if (message.role == Message::Role::toolResults) {
            for (const ToolResult& result : message.results)
                list.push_back({{"role", "tool"}, {"tool_call_id", result.id}, {"content", result.content}});
        } else if (message.role == Message::Role::assistant) {
            // An assistant step that only called tools has null as its content. Each call's input
            // is sent as JSON text, not as an object, which is how this API also returns it.
            Json entry{{"role", "assistant"}, {"content", message.text.empty() ? Json(nullptr) : Json(message.text)}};
            if (!message.calls.empty()) {
                Json calls = Json::array();
                for (const ToolCall& call : message.calls)
                    calls.push_back({{"id", call.id},
                                     {"type", "function"},
                                     {"function", {{"name", call.name}, {"arguments", dumpJson(call.input)}}}});
                entry["tool_calls"] = calls;
            }
            list.push_back(entry);
        } else {
            list.push_back({{"role", "user"}, {"content", message.text}});
        }
    }
    Json body{{"model", connection.model}, {"stream", true}, {"messages", list}};
    if (!tools.empty()) {
        Json specs = Json::array();
        for (const ToolSpec& tool : tools)
            specs.push_back(
                {{"type", "function"},
                 {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.schema}}}});
        body["tools"] = specs;
    }
    return body;
}

// Gives an object from model id to {"name": ...}. With onStream unset, perform uses the short time
// limits and the whole body is stored.
std::expected<Json, ProviderError> fetchModels(const Connection& connection) {
    Exchange exchange;
    const std::string url = endpoint(connection, connection.api == "anthropic" ? "/models?limit=1000" : "/models");
    if (auto done = perform(connection, url, nullptr, exchange); !done) return std::unexpected(done.error());
    const Json body = platform::json::parse(exchange.body).value_or(Json());
    // Accepts the list under "data" or, failing that, under "models".
    const Json& data = member(body, "data").is_array() ? member(body, "data") : member(body, "models");
    if (!data.is_array())
        return std::unexpected(ProviderError{displayName(connection) + " sent a model list Plix cannot read."});
    Json models = Json::object();
    for (const Json& model : data) {
        const std::string id = text(model, "id");
        // The id is the key of the result, so an entry without one cannot be used; of two with the
        // same id the later one stays.
        if (id.empty()) continue;
        // The name shown is display_name, else name, else the id itself.
        std::string name = text(model, "display_name");
        if (name.empty()) name = text(model, "name");
        models[id] = {{"name", name.empty() ? id : name}};
    }
    return models;
}

// Blocks until the answer is complete; onText is called on this thread while the transfer runs.
// The returned Turn holds the full text again along with the tool calls.
std::expected<Turn, ProviderError> streamTurn(const Connection& connection, const std::string& system,
                                              const std::vector<Message>& messages, const std::vector<ToolSpec>& tools,
                                              const std::function<void(const std::string&)>& onText) {
    const bool anthropic = connection.api == "anthropic";
    // Has to outlive perform, which hands libcurl a pointer to these bytes.
    const std::string body = dumpJson(anthropic ? anthropicRequest(connection, system, messages, tools)
                                                : openAiRequest(connection, system, messages, tools));
    Gathered gathered;
    SseParser parser;
    Exchange exchange;
    // Captures locals by reference, which holds because perform returns only after the last
    // callback.
    exchange.onStream = [&](std::string_view bytes) {
        parser.feed(bytes, [&](const std::string& name, const std::string& data) {
            // The OpenAI stream's end mark is not JSON and carries nothing to gather.
            if (data == "[DONE]") return;
            const Json parsed = platform::json::parse(data).value_or(Json());
            if (!parsed.is_object()) return;
            if (anthropic)
                anthropicEvent(name, parsed, gathered, onText);
            else
                openAiChunk(parsed, gathered, onText);
        });
    };
    if (auto done =
            perform(connection, endpoint(connection, anthropic ? "/messages" : "/chat/completions"), &body, exchange);
        !done)
        return std::unexpected(done.error());
    // The server answered 2xx without an event stream, or with no body at all; an empty body fails
    // the object check below.
    if (!exchange.streaming) {
        const Json whole = platform::json::parse(exchange.body).value_or(Json());
        if (!whole.is_object())
            return std::unexpected(ProviderError{displayName(connection) + " sent an answer Plix cannot read."});
        wholeAnswer(connection, whole, gathered);
    }
    // An error can arrive inside a stream whose status was 200, so perform's success alone does
    // not settle the turn.
    if (!gathered.error.empty()) return std::unexpected(ProviderError{displayName(connection) + ": " + gathered.error});
    return gathered.turn();
}

}  // namespace codingagent
