// Cleaning a question of the cloud CLI: no crash on any JSON, the keys stay as they were, and no shown text keeps
// an escape sequence.
#include <cstdint>
#include <cstdlib>

#include "app/integrations/CloudDeployOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<platform::json::Value> payload =
        platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!payload) return 0;
    const platform::json::Value cleaned = plix::cleanPromptPayload(*payload);
    if (!payload->is_object()) {
        if (cleaned != *payload) std::abort();
        return 0;
    }
    if (cleaned.size() != payload->size()) std::abort();
    for (auto it = payload->begin(); it != payload->end(); ++it)
        if (!cleaned.contains(it.key())) std::abort();
    if (auto label = cleaned.find("label"); label != cleaned.end() && label->is_string()) {
        const QString text = QString::fromStdString(label->get<std::string>());
        if (plix::removeTerminalEscapes(text) != text) std::abort();
    }
    if (cleaned.contains("requestId") && cleaned["requestId"] != (*payload)["requestId"]) std::abort();
    return 0;
}
