#include "projecttool/src/main/Version.h"

#include <charconv>

namespace quandor::version {

std::uint64_t parse_component(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace quandor::version
