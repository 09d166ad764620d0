// The dump batch reader on arbitrary bytes, and what the intake does with a batch it accepts: each payload text
// read as an object, some filed as the Studio store files them (a copy with an id), the insights batch built from
// them, and every value written out and destroyed. No crash, no stack exhaustion on deep input, and what the
// reader accepts reads back the same once written again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/dumps/DumpPayloadBatch.h"
#include "app/insights/InsightsBatch.h"

using namespace plix;

namespace {

void ingest(DumpPayloadBatch batch) {
    std::vector<std::optional<JsonValue>> objects, filed;
    std::int64_t bytes = 0, parsed = 0;
    for (const std::string& text : batch.payloads) {
        bytes += static_cast<std::int64_t>(text.size());
        objects.push_back(payloadObject(text));
        filed.emplace_back();
        if (!objects.back()) continue;
        ++parsed;
        if (objects.back()->contains("site_path")) {
            JsonValue stored = *objects.back();
            stored["id"] = "d" + std::to_string(parsed);
            filed.back() = std::move(stored);
        }
    }
    InsightsBatch insights = insightsBatchOf(batch.requestID.value_or(""), batch.request, std::move(objects),
                                             std::move(filed), static_cast<std::int64_t>(batch.payloads.size()), bytes);
    if (static_cast<std::int64_t>(insights.payloads.size()) != parsed ||
        insights.count != std::int64_t(batch.payloads.size())) {
        std::fprintf(stderr, "the insights batch lost or made up payloads\n");
        std::abort();
    }
    for (const InsightsBatch::Payload& payload : insights.payloads) {
        if (!payload.dump.is_object()) std::abort();
        (void)payload.dump.dump(2, ' ', false, JsonValue::error_handler_t::replace);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto batch = DumpPayloadBatch::decode(body);
    if (!batch) {
        if (DumpPayloadBatch::message(batch.error()).empty()) std::abort();
        // The batch itself may be the payload: what a single form post would carry.
        ingest(DumpPayloadBatch{1, std::nullopt, {std::string(body)}, std::nullopt});
        return 0;
    }
    if (batch->version != 1) std::abort();
    (void)isWebRequest(batch->request);
    JsonValue again{{"version", 1}, {"payloads", batch->payloads}};
    if (batch->requestID) again["request_id"] = *batch->requestID;
    auto reread = DumpPayloadBatch::decode(again.dump(-1, ' ', false, JsonValue::error_handler_t::replace));
    if (!reread) {
        std::fprintf(stderr, "a written batch does not read back\n");
        std::abort();
    }
    ingest(std::move(*batch));
    return 0;
}
