#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Display width of terminal text: a multibyte family that counts code points by East Asian width (malformed UTF-8
// byte by byte), and a grapheme family that normalises to NFC and measures extended grapheme clusters.
namespace ravlin::console {

struct MbUnit {
    char32_t codePoint;
    std::size_t length;
    bool valid;
};

// First UTF-8 sequence of the text; a malformed start is one unit of its maximal ill-formed prefix.
MbUnit mbDecode(std::string_view text);
int mbStrwidth(std::string_view text);
// Cut to at most `width` columns; a negative width counts from the end. nullopt when it stays negative.
std::optional<std::string> mbStrimwidth(std::string_view text, long width);

bool isValidUtf8(std::string_view text);

int helperWidth(std::string_view text);
int helperLength(std::string_view text);
std::string helperSubstr(std::string_view text, std::size_t start, std::optional<long> length = std::nullopt);
int LastCharacterWidth(std::string_view text);

// Byte offsets of every grapheme cluster start, followed by the text's length.
std::vector<std::size_t> graphemeBounds(std::string_view text);
std::string nfc(std::string_view text);
void decompose(char32_t codePoint, std::u32string& out);

struct ControlRuns {
    std::string rest;
    int runs;
};
ControlRuns removeControlRuns(std::string_view text);
int wcswidth(std::string_view text);
int unicodeWidth(std::string_view text);

void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace ravlin::console
