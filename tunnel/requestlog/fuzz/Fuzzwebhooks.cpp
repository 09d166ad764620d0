// Arbitrary requests through the built-in request plugins: nothing crashes, and the markup they put into the
// details holds no tag but their own fixed ones and no link but to an http or https address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tunnel/requestlog/plugins/Builtin.h"

namespace {

using ravlin::php::Value;

void fail(const char* why, std::string_view text) {
    std::fprintf(stderr, "%s: %.*s\n", why, static_cast<int>(text.size()), text.data());
    std::abort();
}

// Each '<' must open one of the fixed tags or an anchor, so a raw '<' copied from the request ends
// the run. The search resumes one character after each hit and therefore also looks inside what an
// earlier match covered.
void checkMarkup(std::string_view text) {
    static constexpr std::string_view fixed[] = {"<span class='font-mono'>", "</span>", "<br/>", "</a>"};
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::string_view rest = text.substr(i);
        bool known = false;
        for (auto tag : fixed) known = known || rest.starts_with(tag);
        if (rest.starts_with("<a href='")) {
            std::string_view href = rest.substr(9);
            std::string scheme(href.substr(0, 8));
            for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (!scheme.starts_with("http://") && !scheme.starts_with("https://")) fail("link to another scheme", text);
            if (href.find('\'') == std::string_view::npos) fail("unterminated href", text);
            known = true;
        }
        if (!known) fail("tag from the request", text);
    }
}

void checkValue(const Value& v) {
    if (v.isString()) checkMarkup(v.asString());
    if (v.isList())
        for (const auto& item : v.asList()) checkValue(item);
    // Keys are checked as well as values, because escapedValue carries the payload's own keys into
    // the details.
    if (v.isArray())
        for (const auto& k : v.asObject().keys()) checkValue(*v.asObject().Get(k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    for (const auto& b : ravlin::plugins::builtInPlugins()) {
        // The request is parsed again for each plugin, since matches() and data() take it by
        // non-const reference and one plugin must not see what another did to it. Input that does
        // not parse fails alike for all of them, so the run ends at once.
        auto request = ravlin::laminas::RequestFromString(raw);
        if (!request) return 0;
        (void)b.instance->matches(*request);
        auto d = b.instance->data(*request);
        if (!d) {
            if (d.error().Class != "TypeError") fail("data failed with another class", d.error().Message);
            continue;
        }
        bool markup = d->Plugin == "GitHub" || d->Plugin == "Magic Login";
        if (markup && d->CliLabel != "plugin.error") checkValue(d->Details);
    }
    return 0;
}
