#include "tunnel/php/multipart/MimeHeader.h"

#include <vector>

#include "tunnel/php/multipart/Bytes.h"
#include "tunnel/php/multipart/Encoding.h"

namespace ravlin::multipart {

namespace {

using bytes::hexValue;

bool isFoldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string decodeWordQ(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '_') {
            out += ' ';
            ++i;
        } else if (c == '=' && n - i > 2) {
            auto a = static_cast<unsigned char>(s[i + 1]), b = static_cast<unsigned char>(s[i + 2]);
            if (hexValue(a) >= 0 && hexValue(b) >= 0) {
                out += static_cast<char>(hexValue(a) << 4 | hexValue(b));
                i += 3;
            } else if (a == '\r') {
                i += b == '\n' ? 3 : 2;
            } else if (a == '\n') {
                i += 2;
            } else {
                out += '=';
                i += 3;
            }
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

std::string decodeWordB(std::string_view s) { return bytes::base64Bytes(s, " \t\r\n=", true); }

EncodedWordEnd decodeEncodedWord(std::string_view text, std::size_t position, std::string& output, WordState& state) {
    std::size_t nameStart = position + 2;
    std::size_t q1 = text.find('?', nameStart);
    if (q1 == std::string_view::npos) return {position, false};
    const encoding* e = lookupEncodingCString(text.substr(nameStart, q1 - nameStart));
    if (!e || q1 + 2 >= text.size() || text[q1 + 2] != '?') return {position, false};
    char letter = text[q1 + 1];
    bool base64 = letter == 'B' || letter == 'b';
    if (!base64 && letter != 'Q' && letter != 'q') return {position, false};
    std::size_t dataStart = q1 + 3;
    std::size_t close = text.find("?=", dataStart);
    std::string_view data;
    std::size_t end;
    if (close == std::string_view::npos) {
        data = text.substr(dataStart);
        if (!data.empty() && data.back() == '?') data.remove_suffix(1);
        end = text.size();
    } else {
        data = text.substr(dataStart, close - dataStart);
        end = close + 2;
    }
    std::string bytes = base64 ? decodeWordB(data) : decodeWordQ(data);
    if (state.charset != e) state = {0, e};
    std::vector<CodePoint> cps;
    decode(*e, bytes, cps, state.state);
    encodeUTF8(output, cps);
    return {end, true};
}

std::string decodeMimeHeader(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    WordState state;
    bool folded = false;  // a line break after an encoded word was skipped
    std::size_t pos = 0, n = text.size();
    while (pos < n) {
        if (text[pos] == '=' && pos + 1 < n && text[pos + 1] == '?' && n - pos >= 6) {
            std::size_t q = text.find('?', pos + 2);
            if (q != std::string_view::npos && n - q - 1 >= 2) {
                auto word = decodeEncodedWord(text, pos, out, state);
                if (word.ok) {
                    pos = word.end;
                    if (pos < n && (text[pos] == '\r' || text[pos] == '\n')) {
                        while (pos < n && isFoldSpace(text[pos])) ++pos;
                        folded = true;
                    }
                    continue;
                }
            }
        }
        if (folded) out += ' ';
        folded = false;
        if (text[pos] != '\r' && text[pos] != '\n') {
            do {
                auto c = static_cast<unsigned char>(text[pos]);
                out += c >= 0x80 ? '?' : static_cast<char>(c);
                ++pos;
            } while (pos < n && text[pos] != '\r' && text[pos] != '\n' && text[pos] != '=');
        }
        if (pos < n && (text[pos] == '\r' || text[pos] == '\n')) {
            while (pos < n && isFoldSpace(text[pos])) ++pos;
            if (pos < n) out += ' ';
        }
    }
    return out;
}

}  // namespace ravlin::multipart
