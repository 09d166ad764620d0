#include "app/insights/InsightsBatch.h"

#include <charconv>

namespace plix {

std::optional<std::int64_t> dumpSequence(const JsonValue& dump) {
    if (!dump.is_object()) return std::nullopt;
    auto id = dump.find("id");
    if (id == dump.end() || !id->is_string()) return std::nullopt;
    const std::string& text = id->get_ref<const std::string&>();
    if (text.size() < 2 || text[0] != 'd') return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace plix
