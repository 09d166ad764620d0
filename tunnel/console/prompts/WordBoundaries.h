#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the word before the cursor starts, for Alt-Backspace in the text prompt: Unicode word segmentation with
// runs of kana and kanji, and of Hangul syllables, kept together.
namespace ravlin::console::prompts {

struct WordPropertyRange {
    char32_t first;
    char32_t last;
    std::uint16_t properties;
};
extern const WordPropertyRange wordPropertyRanges[];
extern const std::size_t wordPropertyRangesSize;

struct wordChar {
    int klass = 0;
    bool extPict = false;
    bool kanaKanji = false;
    bool hangul = false;
    bool letter = false;
    bool mark = false;
    bool number = false;
    bool ignorable = false;
    bool lineBreak = false;
};

std::uint16_t charProperties(char32_t codePoint);
wordChar newWordChar(char32_t codePoint);
std::vector<bool> wordBoundaries(const std::vector<wordChar>& chars);
int findWordStartBeforeCursor(std::string_view text);

// Text prompt helpers shared with the tests.
std::string reverseChunks(std::string_view text);
std::string trimWidthBackwards(std::string_view text, int width);
std::string addCursor(const std::string& text, int cursor, int maxWidth);

}  // namespace ravlin::console::prompts
