#pragma once
// RFC 2047 encoded words in header values, decoded as mb_decode_mimeheader does: words into UTF-8, folded lines
// unfolded, raw bytes of 0x80 and above replaced by "?". Nothing fails; the result is always valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace ravlin::multipart {

std::string decodeMimeHeader(std::string_view text);

struct encoding;

// The decoder state carried from one encoded word to the next (a shift sequence in one word still counts in the
// next), for as long as the words name the same character set: another set starts from a fresh state.
struct WordState {
    std::uint32_t state = 0;
    const encoding* charset = nullptr;
};

struct EncodedWordEnd {
    std::size_t end;
    bool ok;
};
// Reads one encoded word starting at `position` (its "=?"); on success its text is appended to `output`.
EncodedWordEnd decodeEncodedWord(std::string_view text, std::size_t position, std::string& output, WordState& state);
std::string decodeWordQ(std::string_view bytes);
std::string decodeWordB(std::string_view bytes);

}  // namespace ravlin::multipart
