#define PCRE2_CODE_UNIT_WIDTH 8
#include "tunnel/php/core/Regex.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <pcre2.h>

namespace ravlin::php {

Regex::Regex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOLLAR_ENDONLY, &error,
                          &offset, nullptr);
    if (!code_) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "regular expression does not compile at %zu: %s\n", static_cast<std::size_t>(offset),
                     reinterpret_cast<const char*>(message));
        std::abort();
    }
}

Regex::~Regex() { pcre2_code_free(code_); }

std::optional<Regex::Groups> Regex::Search(std::string_view subject, std::size_t offset) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0, data.get(),
                         nullptr);
    if (rc < 0) return std::nullopt;
    std::uint32_t count = pcre2_get_ovector_count(data.get());
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    Groups groups(count);
    for (std::uint32_t g = 0; g < count; ++g) {
        if (ov[2 * g] == PCRE2_UNSET) continue;
        groups[g] = subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    }
    return groups;
}

}  // namespace ravlin::php
