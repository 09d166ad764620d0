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

// The batch of one ingested call: one entry per payload object in order (texts that are no object have none),
// the object replaced by the stored dump where the Studio store filed one (`filed`, one entry per text); `count`
// and `bytes` cover every text of the call. The values are moved, never copied.
InsightsBatch insightsBatchOf(std::string requestID, std::optional<DumpRequestEnvelope> envelope,
                              std::vector<std::optional<JsonValue>> objects,
                              std::vector<std::optional<JsonValue>> filed, std::int64_t count, std::int64_t bytes);

}  // namespace plix
