// The .env reader on arbitrary bytes: no crash; whatever parses loads, and every recorded reference position lies
// on a "$" of the decoded value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include "tunnel/config/dotenv/Dotenv.h"

using namespace ravlin;

namespace {

// An in-memory repository. A cleared name stays in the map with an empty optional, which Get
// reports just like a name that was not set.
struct Repository : dotenv::Repository {
    std::map<std::string, std::optional<std::string>> values;
    std::optional<std::string> Get(const std::string& name) const override {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : it->second;
    }
    void Set(const std::string& name, const std::string& text) override { values[name] = text; }
    void Clear(const std::string& name) override { values[name] = std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
    std::string_view text(reinterpret_cast<const char*>(data), n);
    auto entries = dotenv::Parse(text);
    if (!entries) return 0;
    for (const auto& e : *entries) {
        if (!e.value) continue;
        for (std::size_t p : e.value->Vars) {
            // The range is checked first, because a position at or past the end of Chars must not
            // be used as an index.
            if (p >= e.value->Chars.size() || e.value->Chars[p] != '$') {
                std::fprintf(stderr, "reference position %zu is not a $\n", p);
                std::abort();
            }
        }
    }
    Repository repository;
    (void)dotenv::Load(repository, *entries);
    // The result of Load is ignored, since a load error is an accepted outcome for arbitrary
    // bytes; what was stored up to then must still keep to maxResolvedLength.
    for (const auto& [name, value] : repository.values) {
        if (value && value->size() > dotenv::maxResolvedLength) {
            std::fprintf(stderr, "%s resolved beyond the bound\n", name.c_str());
            std::abort();
        }
    }
    return 0;
}
