#pragma once
// PHP's regular expressions run on PCRE2, the engine PHP itself uses. Patterns are program constants compiled
// once; "$" means the end of the text.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace ravlin::php {

class Regex {
public:
    // A pattern that does not compile is a programming error and stops the process.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Groups of the first match at or after offset (group 0 is the whole match; an unset group is nullopt).
    using Groups = std::vector<std::optional<std::string_view>>;
    std::optional<Groups> Search(std::string_view subject, std::size_t offset = 0) const;
    bool Matches(std::string_view subject) const { return Search(subject).has_value(); }

private:
    pcre2_real_code_8* code_;
};

}  // namespace ravlin::php
