#pragma once
#include <string>
#include <string_view>
#include <vector>

// A fixed PCRE2 pattern compiled once; the console's patterns are constants, so a compile error is a programming error.
namespace ravlin::console {

class Pattern {
public:
    explicit Pattern(std::string_view pattern, unsigned options = 0);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    bool matches(std::string_view subject) const;
    // Groups of the first match (group 0 first); empty when there is none. An unset group is an empty text.
    std::vector<std::string> firstMatch(std::string_view subject) const;
    // Groups of every match, left to right.
    std::vector<std::vector<std::string>> allMatches(std::string_view subject) const;

    static const unsigned kCaseless;
    static const unsigned kDotAll;

private:
    void* code_;
};

}  // namespace ravlin::console
