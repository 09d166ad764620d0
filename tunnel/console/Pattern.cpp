// Compiles a PCRE2 pattern once and runs it over byte strings, copying the captured groups out as
// strings. Each query creates its own match data, sized from the pattern, so queries share nothing
// but the compiled code. A PCRE2 matching error looks the same to callers as no match: false or an
// empty result.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tunnel/console/Pattern.h"

#include <pcre2.h>

#include <stdexcept>

namespace ravlin::console {

// Defined here so that users of the header do not need pcre2.h.
const unsigned Pattern::kCaseless = PCRE2_CASELESS;
const unsigned Pattern::kDotAll = PCRE2_DOTALL;

Pattern::Pattern(std::string_view pattern, unsigned options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    if (!code_) throw std::logic_error("invalid pattern: " + std::string(pattern));
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

namespace {

struct MatchData {
    explicit MatchData(pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};

// Takes the whole subject and an offset instead of a suffix, so lookbehinds and anchors still see
// the text before the offset.
int matchAt(pcre2_code* code, std::string_view subject, std::size_t from, MatchData& md) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, md.data, nullptr);
}

std::vector<std::string> groups(std::string_view subject, MatchData& md, int count) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            out.emplace_back();
        else
            out.emplace_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return out;
}

}  // namespace

bool Pattern::matches(std::string_view subject) const {
    auto* code = static_cast<pcre2_code*>(code_);
    MatchData md(code);
    return matchAt(code, subject, 0, md) > 0;
}

std::vector<std::string> Pattern::firstMatch(std::string_view subject) const {
    auto* code = static_cast<pcre2_code*>(code_);
    MatchData md(code);
    int rc = matchAt(code, subject, 0, md);
    if (rc <= 0) return {};
    // The return code stops at the highest group that took part, so the capture count sizes the
    // result: (a)|(b) on "a" gives "a", "a" and "".
    uint32_t count = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
    return groups(subject, md, int(count) + 1);
}

std::vector<std::vector<std::string>> Pattern::allMatches(std::string_view subject) const {
    auto* code = static_cast<pcre2_code*>(code_);
    MatchData md(code);
    uint32_t count = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
    std::vector<std::vector<std::string>> out;
    std::size_t from = 0;
    // The bound includes the end of the subject, where an empty match is still possible: x* on
    // "ab" matches at 0, 1 and 2.
    while (from <= subject.size()) {
        if (matchAt(code, subject, from, md) <= 0) break;
        out.push_back(groups(subject, md, int(count) + 1));
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
        // An empty match moves on by one byte so the scan always ends.
        from = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return out;
}

}  // namespace ravlin::console
