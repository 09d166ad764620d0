/*
 * Each POST to the turn route is recorded, may be shown to the model set with follow(), then takes
 * the front of a queue of steps, which is encoded for the chosen API. Test code fills the queue
 * through script() and reads back what arrived, while the server's handlers consume it. One mutex
 * guards the queue, the recordings and the model between the two sides. The server listens from
 * construction until destruction, and a turn that finds the queue empty gets a 500.
 */
#pragma once
// A model provider on loopback for the coding agent's tests: it speaks Anthropic's messages API or OpenAI's chat
// completions, answers each turn with the next step of its script as a server-sent event stream (a tool call, a
// final text, or an HTTP error), or with what a model of its own makes of the request; lists its models, and records
// every request it got.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace codingagent::testing {

using Json = platform::json::Value;

// The status decides which fields count: at 200 the text and calls are streamed and errorBody is
// ignored, at another value only errorBody is sent. A step without calls ends the assistant's
// turn; one with calls asks for tools, and may carry text as well.
struct Step {
    std::string text;  // said before the calls, or the final answer
    std::vector<std::tuple<std::string, std::string, Json>> calls;  // id, tool, input
    unsigned status = 200;  // another status: an error with errorBody
    std::string errorBody;

    static Step call(std::string id, std::string tool, Json input, std::string text = {}) {
        Step step;
        step.text = std::move(text);
        step.calls.emplace_back(std::move(id), std::move(tool), std::move(input));
        return step;
    }
    static Step answer(std::string text) {
        Step step;
        step.text = std::move(text);
        return step;
    }
    static Step failure(unsigned status, std::string body) {
        Step step;
        step.status = status;
        step.errorBody = std::move(body);
        return step;
    }
};

struct Recorded {
    std::string path;
    Json body;
    platform::http::Pairs headers;
    // Names are compared exactly, including case, and the first match wins. A missing header gives
    // an empty string, the same as a header with an empty value.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return value;
        return {};
    }
};

// The handlers capture this, so the object has to stay where it was built; the mutex member
// already rules out copying and moving.
class FakeProvider {
public:
    explicit FakeProvider(std::string api) : api_(std::move(api)) {
        auto& router = server_.router();
        // An api other than "anthropic" gets the chat completions route. The member is compared
        // because the parameter has been moved from. The body limit is 16 << 20 = 16,777,216
        // bytes, leaving room for long conversations.
        router.add("POST", api_ == "anthropic" ? "/v1/messages" : "/v1/chat/completions",
                   [this](platform::http::Request& request) { return turn(request); }, {.bodyLimit = 16u << 20});
        router.add("GET", "/v1/models", [this](platform::http::Request& request) {
            std::lock_guard guard(lock_);
            // Recorded before the status is looked at, so a listing answered with an error counts
            // too.
            modelRequests.push_back({request.path, Json(), request.headers});
            platform::http::Response response;
            response.status = modelsStatus;
            // Starting from an array keeps the listing a JSON list even when modelIds is empty.
            Json data = Json::array();
            for (const std::string& id : modelIds)
                data.push_back(api_ == "anthropic"
                                   ? Json{{"type", "model"}, {"id", id}, {"display_name", id + " (listed)"}}
                                   : Json{{"id", id}, {"object", "model"}});
            response.headers = {{"Content-Type", "application/json"}};
            response.body =
                modelsStatus == 200 ? Json{{"data", data}}.dump() : R"({"error":{"message":"list unavailable"}})";
            return response;
        });
        // Port 0 lets the system pick a free port, so several providers can run at once; baseUrl()
        // reports the one chosen. The routes are in place before listening starts.
        if (auto started = server_.start(0); !started) throw std::runtime_error("the fake provider cannot listen");
    }
    // Stops the server while everything the handlers use still exists: the mutex, queue,
    // recordings and model are declared after server_, so they would be destroyed before it.
    ~FakeProvider() { server_.stop(); }

    // Ends in /v1, so a client adds only the rest of the route, such as /messages or /models.
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(*server_.boundPort()) + "/v1"; }
    void script(std::vector<Step> steps) {
        std::lock_guard guard(lock_);
        // Replaces whatever steps were left over instead of adding to them.
        steps_.assign(steps.begin(), steps.end());
    }
    std::vector<Recorded> turns() const {
        std::lock_guard guard(lock_);
        // Returns a copy, so the caller can inspect it without the lock while further turns
        // arrive.
        return turns_;
    }
    std::size_t modelRequestCount() const {
        std::lock_guard guard(lock_);
        return modelRequests.size();
    }

    // A stand-in model: the step for a turn's request body, asked before the script (none: the script's next step).
    void follow(std::function<std::optional<Step>(const Json& body)> model) {
        // The model runs later with this same non-recursive lock held, so it must not call
        // script(), turns(), follow() or modelRequestCount() on this provider, or the turn would
        // deadlock.
        std::lock_guard guard(lock_);
        model_ = std::move(model);
    }

    // Read afresh for each listing, as is modelsStatus; with a status other than 200 the ids are
    // not sent.
    std::vector<std::string> modelIds;
    unsigned modelsStatus = 200;
    std::vector<Recorded> modelRequests;

private:
    static std::string event(const std::string& name, const Json& data) {
        return "event: " + name + "\ndata: " + data.dump() + "\n\n";
    }
    static std::string data(const Json& value) { return "data: " + value.dump() + "\n\n"; }

    // The input's JSON in two pieces, as providers stream it.
    static std::pair<std::string, std::string> halves(const Json& input) {
        // Cuts by bytes, so neither half need be valid JSON and a client has to join them before
        // parsing: {"a":1} has 7 bytes and splits into {"a and ":1}.
        const std::string whole = input.dump();
        return {whole.substr(0, whole.size() / 2), whole.substr(whole.size() / 2)};
    }

    std::string anthropicStream(const Step& step) const {
        std::string out =
            event("message_start", {{"type", "message_start"},
                                    {"message", {{"id", "msg_1"}, {"role", "assistant"}, {"content", Json::array()}}}});
        // A line starting with a colon is a comment in an event stream, which a client has to skip
        // without taking it for an event.
        out += ": keep-alive comment\n\n";
        // Text and tool calls share this numbering: with text, the text is block 0 and the first
        // call block 1; without text, the first call is block 0.
        int index = 0;
        if (!step.text.empty()) {
            out += event("content_block_start", {{"type", "content_block_start"},
                                                 {"index", index},
                                                 {"content_block", {{"type", "text"}, {"text", ""}}}});
            // "Hello" goes out as "He" and "llo"; a one-byte text gives an empty first delta.
            const std::size_t cut = step.text.size() / 2;
            for (const std::string& piece : {step.text.substr(0, cut), step.text.substr(cut)})
                out += event("content_block_delta", {{"type", "content_block_delta"},
                                                     {"index", index},
                                                     {"delta", {{"type", "text_delta"}, {"text", piece}}}});
            out += event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
            ++index;
        }
        for (const auto& [id, tool, input] : step.calls) {
            // The block opens with an empty input; the real one arrives only through the deltas
            // that follow.
            out += event(
                "content_block_start",
                {{"type", "content_block_start"},
                 {"index", index},
                 {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", tool}, {"input", Json::object()}}}});
            const auto [first, second] = halves(input);
            for (const std::string& piece : {first, second})
                out +=
                    event("content_block_delta", {{"type", "content_block_delta"},
                                                  {"index", index},
                                                  {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
            out += event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
            ++index;
        }
        out += event("message_delta", {{"type", "message_delta"},
                                       {"delta", {{"stop_reason", step.calls.empty() ? "end_turn" : "tool_use"}}}});
        out += event("message_stop", {{"type", "message_stop"}});
        return out;
    }

    std::string openAiStream(const Step& step) const {
        std::string out;
        if (!step.text.empty()) {
            const std::size_t cut = step.text.size() / 2;
            for (const std::string& piece : {step.text.substr(0, cut), step.text.substr(cut)})
                out += data({{"choices",
                              Json::array({{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", piece}}}}})}});
        }
        // Counts tool calls alone, so the first is 0 even after text, unlike the Anthropic blocks.
        // The index 0 beside each delta is the choice's.
        int index = 0;
        for (const auto& [id, tool, input] : step.calls) {
            // Only this first chunk carries the id and the name; the argument pieces that follow
            // are tied to the call by index alone.
            out += data(
                {{"choices",
                  Json::array(
                      {{{"index", 0},
                        {"delta",
                         {{"tool_calls", Json::array({{{"index", index},
                                                       {"id", id},
                                                       {"type", "function"},
                                                       {"function", {{"name", tool}, {"arguments", ""}}}}})}}}}})}});
            const auto [first, second] = halves(input);
            for (const std::string& piece : {first, second})
                out += data(
                    {{"choices",
                      Json::array({{{"index", 0},
                                    {"delta",
                                     {{"tool_calls",
                                       Json::array({{{"index", index}, {"function", {{"arguments", piece}}}}})}}}}})}});
            ++index;
        }
        out += data({{"choices", Json::array({{{"index", 0},
                                               {"delta", Json::object()},
                                               {"finish_reason", step.calls.empty() ? "stop" : "tool_calls"}}})}});
        // The end marker is not JSON, so it is written directly and not through data().
        out += "data: [DONE]\n\n";
        return out;
    }

    platform::http::Response turn(const platform::http::Request& request) {
        std::lock_guard guard(lock_);
        // Parsed with exceptions turned off, so a malformed body is still recorded and the turn
        // goes on.
        turns_.push_back({request.path, Json::parse(request.body, nullptr, false), request.headers});
        platform::http::Response response;
        if (model_)
            if (auto step = model_(turns_.back().body)) steps_.push_front(std::move(*step));
        if (steps_.empty()) {
            response.status = 500;
            response.body = R"({"error":{"message":"the script has no more steps"}})";
            return response;
        }
        // Copied before the pop, since a reference to the front would dangle after it.
        const Step step = steps_.front();
        steps_.pop_front();
        if (step.status != 200) {
            response.status = step.status;
            response.headers = {{"Content-Type", "application/json"}};
            response.body = step.errorBody;
            return response;
        }
        response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
        // The whole stream is built before the response is returned, so the split pieces test how
        // a client assembles events, not how it copes with delays.
        response.body = api_ == "anthropic" ? anthropicStream(step) : openAiStream(step);
        return response;
    }

    std::string api_;
    platform::http::HttpServer server_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex lock_;
    std::deque<Step> steps_;
    std::vector<Recorded> turns_;
    std::function<std::optional<Step>(const Json&)> model_;
};

}  // namespace codingagent::testing
