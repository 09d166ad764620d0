#pragma once
// Byte-level helpers the decoders share.
#include <string>
#include <string_view>

namespace ravlin::multipart::bytes {

inline int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The standard alphabet; -1 for every other byte.
inline int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 text to bytes: the bytes in `skipped` are passed over, any other byte outside the alphabet too, or, with
// `markInvalid`, written as "?" without counting towards the next group. A final group of two characters gives
// one byte, of three two bytes, of one nothing.
inline std::string base64Bytes(std::string_view s, std::string_view skipped, bool markInvalid) {
    std::string out;
    out.reserve(s.size() / 4 * 3 + 3);
    unsigned bits = 0;
    int count = 0;
    for (unsigned char c : s) {
        int v = base64Value(c);
        if (v < 0) {
            if (markInvalid && skipped.find(static_cast<char>(c)) == std::string_view::npos) out += '?';
            continue;
        }
        bits = bits << 6 | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out += static_cast<char>(bits >> 4);
    } else if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return out;
}

}  // namespace ravlin::multipart::bytes
