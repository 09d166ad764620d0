#pragma once
// The dump batch the PHP dump loader posts: a format version, the run's request id, the payloads as JSON texts and
// an envelope describing the run. Plain standard types, so the reader can be fuzzed on its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/BoundedParse.h"

namespace plix {

using JsonValue = nlohmann::ordered_json;

// Readers of envelope fields; each is absent when the value has another JSON type.
std::optional<bool> jsonBool(const JsonValue* value);
// A finite whole number below 9e18 in magnitude (200.0 gives 200; 200.5, "200" and 1e19 give nothing).
std::optional<std::int64_t> jsonInteger(const JsonValue* value);
std::optional<double> jsonNumber(const JsonValue* value);
std::optional<std::string> jsonText(const JsonValue* value);

struct DumpRequestEnvelope {
    struct Route {
        std::optional<std::string> uri, name, action;
        bool operator==(const Route&) const = default;
    };
    struct JobException {
        std::optional<std::string> className, message;
        bool operator==(const JobException&) const = default;
    };
    struct Job {
        std::optional<std::string> className, uuid, connection, queue;
        std::optional<std::int64_t> attempt;
        std::optional<std::string> status;
        std::optional<JobException> exception;
        bool operator==(const Job&) const = default;
    };

    std::optional<std::string> sapi;
    std::optional<std::string> kind;
    std::optional<bool> final;
    std::optional<std::int64_t> chunk;
    std::optional<std::int64_t> pid;
    std::optional<std::string> sitePath;
    std::optional<std::string> method;
    std::optional<std::string> uri;
    std::optional<std::string> host;
    std::optional<std::int64_t> status;
    std::optional<double> durationMs;
    std::optional<double> handledMs;
    std::optional<Route> route;
    std::optional<std::int64_t> memoryPeak;
    std::optional<std::int64_t> memoryLimit;
    std::optional<bool> xdebug;
    std::optional<Job> job;
    std::optional<std::string> command;

    bool operator==(const DumpRequestEnvelope&) const = default;

    // Never fails: a field of the wrong type stays absent.
    static DumpRequestEnvelope fromDictionary(const JsonValue& object);
};

struct DumpPayloadBatch {
    enum class DecodeError { invalidJSON, invalidPayloads, unsupportedVersion, tooDeep };

    std::int64_t version = 1;
    std::optional<std::string> requestID;
    std::vector<std::string> payloads;
    std::optional<DumpRequestEnvelope> request;

    bool operator==(const DumpPayloadBatch&) const = default;

    static std::expected<DumpPayloadBatch, DecodeError> decode(std::string_view body);
    static std::string message(DecodeError error);
};

// A payload text read as a JSON object within the nesting bound; nothing for text that is not an object. `error`,
// when given, is set to why the text did not parse (and left alone for text that parsed to something else).
std::optional<JsonValue> payloadObject(std::string_view text,
                                       std::optional<platform::json::ParseError>* error = nullptr);

// The server interfaces that count as web servers.
const std::vector<std::string>& webSapiNames();
// No envelope is web; else the kind decides when present ("web"), else the server interface.
bool isWebRequest(const std::optional<DumpRequestEnvelope>& envelope);

}  // namespace plix
