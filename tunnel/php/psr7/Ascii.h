#pragma once
// Case changes of header names and methods: only A-Z and a-z change, every other byte stays.
#include <string>
#include <string_view>

namespace ravlin::psr7 {

inline std::string ASCIIToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

inline std::string ASCIIToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return out;
}

}  // namespace ravlin::psr7
