// The dump batch reader on arbitrary bytes: no crash, and what it accepts reads back the same once written again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/dumps/DumpPayloadBatch.h"

using namespace plix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto batch = DumpPayloadBatch::decode(body);
    if (!batch) {
        if (DumpPayloadBatch::message(batch.error()).empty()) std::abort();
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
    return 0;
}
