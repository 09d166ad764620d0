#pragma once
// One decoded batch as the internal API server hands it to the insights pipeline.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dumps/DumpPayloadBatch.h"

namespace plix {

struct InsightsBatch {
    struct Payload {
        std::optional<std::int64_t> sequence;  // the number after "d" of the dump's "id"
        JsonValue dump;
    };
    std::string requestID;
    std::optional<DumpRequestEnvelope> envelope;
    std::vector<Payload> payloads;
    std::int64_t count = 0;  // payload texts as received, also those that are no object
    std::int64_t bytes = 0;  // their UTF-8 size
};

// The sequence number of a stored dump id "d<digits>"; nothing for any other form.
std::optional<std::int64_t> dumpSequence(const JsonValue& dump);

}  // namespace plix
