#include "tunnel/php/core/Strings.h"

#include "tunnel/php/core/Utf8.h"

namespace ravlin::php {

// The empty results keep their place in text, so that callers may still measure from them.
std::string_view Ltrim(std::string_view text, std::string_view characters) {
    std::size_t from = text.find_first_not_of(characters);
    return text.substr(from == std::string_view::npos ? text.size() : from);
}

std::string_view Rtrim(std::string_view text, std::string_view characters) {
    std::size_t last = text.find_last_not_of(characters);
    return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view Trim(std::string_view text, std::string_view characters) {
    return Rtrim(Ltrim(text, characters), characters);
}

std::vector<std::string_view> Explode(std::string_view separator, std::string_view text, long limit) {
    if (separator.empty()) return {text};
    if (limit == 0) limit = 1;
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (limit < 0 || pieces.size() + 1 < static_cast<std::size_t>(limit)) {
        std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    pieces.push_back(text.substr(from));
    if (limit < 0) {
        std::size_t dropped = static_cast<std::size_t>(-(limit + 1)) + 1;
        pieces.resize(dropped >= pieces.size() ? 0 : pieces.size() - dropped);
    }
    return pieces;
}

std::string HTMLSpecialChars(std::string_view text, InvalidUtf8 invalid) {
    std::string out;
    out.reserve(text.size());
    bool inInvalidRun = false;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (c >= 0x80 && invalid != InvalidUtf8::keep) {
            auto ch = decodeUtf8(text, i);
            if (!ch) {
                if (invalid == InvalidUtf8::substituteEachByte || !inInvalidRun) out += "\xEF\xBF\xBD";
                inInvalidRun = true;
                ++i;
                continue;
            }
            length = ch->length;
        }
        inInvalidRun = false;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#039;"; break;
        default: out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace ravlin::php
