// Arbitrary bytes as a custom plugin file through the class scanner: it ends on every input without running out of
// stack, every token lies inside the text or is one of the scanner's fixed texts, and the found classes are
// lower-cased.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/requestlog/plugins/Scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& t : ravlin::plugins::lexPHP(text)) {
        bool inside = t.text.data() >= text.data() && t.text.data() + t.text.size() <= text.data() + text.size();
        bool fixed = t.text == ";" || t.text == "string" || t.text == "<<<" || t.text == "<?=" || t.text == "#[" ||
                     t.text == "{" || t.text == "}";
        if (t.text.empty() || (!inside && !fixed)) std::abort();
    }
    for (const auto& c : ravlin::plugins::declaredClasses(text))
        for (char ch : c.name + c.parent)
            if (ch >= 'A' && ch <= 'Z') std::abort();
    return 0;
}
