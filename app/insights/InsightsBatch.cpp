/*
 * Joins the decoded payloads of one call with the dumps filed for them, and takes each payload's
 * sequence from the version that is kept.
 */
#include "app/insights/InsightsBatch.h"

#include <charconv>

namespace plix {

InsightsBatch insightsBatchOf(std::string requestID, std::optional<DumpRequestEnvelope> envelope,
                              std::vector<std::optional<JsonValue>> objects,
                              std::vector<std::optional<JsonValue>> filed, std::int64_t count, std::int64_t bytes) {
    InsightsBatch batch;
    batch.requestID = std::move(requestID);
    batch.envelope = std::move(envelope);
    batch.count = count;
    batch.bytes = bytes;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]) continue;
        // Entries pair up by index; where `filed` is shorter or empty at i, the received object
        // stays.
        JsonValue dump = i < filed.size() && filed[i] ? std::move(*filed[i]) : std::move(*objects[i]);
        // Read before the next line moves the dump away.
        std::optional<std::int64_t> sequence = dumpSequence(dump);
        batch.payloads.push_back({sequence, std::move(dump)});
    }
    return batch;
}

std::optional<std::int64_t> dumpSequence(const JsonValue& dump) {
    if (!dump.is_object()) return std::nullopt;
    auto id = dump.find("id");
    if (id == dump.end() || !id->is_string()) return std::nullopt;
    const std::string& text = id->get_ref<const std::string&>();
    if (text.size() < 2 || text[0] != 'd') return std::nullopt;
    std::int64_t value = 0;
    // The whole rest of the text must parse: "d42" gives 42, while "d42x" stops early and a number
    // beyond 64 bits reports an error, so both give nothing.
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace plix
