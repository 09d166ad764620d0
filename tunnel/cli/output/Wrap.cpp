/*
 * Splits tagged text into rows by trying, at each position, the longest run of blocks that ends at
 * a word boundary. rowMatcher does the search, with blocks() listing where the next block may end
 * and wordEnd() judging the boundary. If no such run exists, the row is cut after the full number
 * of blocks. wrapOutput joins the rows, steps over line breaks already in the text, and finally
 * removes the blank left before each break.
 */
#include "tunnel/cli/output/Wrap.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "tunnel/console/Width.h"

namespace ravlin::cli {

namespace {

// Line feed and carriage return are left out, because wordEnd handles line breaks separately.
bool inlineBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool addressSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a tag letter at `p`: an ASCII letter or U+017F; 0 when there is none.
std::size_t tagLetter(std::string_view text, std::size_t p) {
    if (p >= text.size()) return 0;
    if (asciiLetter(text[p])) return 1;
    // U+017F, the long s, equals "s" when Unicode letters are compared without case.
    if (text.compare(p, 2, "\xC5\xBF") == 0) return 2;
    return 0;
}

class rowMatcher {
public:
    // One slot for each byte offset and one for the end of the text, since a search may ask for
    // blocks there.
    rowMatcher(std::string_view text, long width) : text_(text), width_(width), blocks_(text.size() + 1) {}

    std::optional<std::size_t> row(std::size_t p) {
        if (width_ < 0) return std::nullopt;
        memo_.clear();
        // A row ending at a word boundary wins even when it is shorter; the hard cut is only the
        // fallback.
        if (auto end = wordRow(p, 0)) return end;
        return longestRow(p);
    }

private:
    std::optional<std::size_t> wordRow(std::size_t position, long depth) {
        // depth runs from 0 to width_, so multiplying by width_ + 1 gives each pair its own key:
        // at width 10, position 3 and depth 4 give 3 * 11 + 4 = 37.
        std::uint64_t key = std::uint64_t(position) * (std::uint64_t(width_) + 1) + std::uint64_t(depth);
        if (memo_.count(key)) return std::nullopt;
        // Going deeper before testing the boundary tries long rows first and then backs off block
        // by block.
        if (depth < width_) {
            for (std::size_t next : blocks(position))
                if (auto end = wordRow(next, depth + 1)) return end;
        }
        if (depth >= 1)
            if (auto end = wordEnd(position)) return end;
        // Only failures are remembered, as a success ends the search at once. Without this,
        // different splits that reach the same position would be searched again and again.
        memo_.insert(key);
        return std::nullopt;
    }

    std::optional<std::size_t> longestRow(std::size_t p) {
        std::size_t position = p;
        long taken = 0;
        for (; taken < width_; ++taken) {
            // Takes the preferred block each time without backing off, so "abcdefgh" at width 3
            // gives "abc".
            const auto& ends = blocks(position);
            if (ends.empty()) break;
            position = ends.front();
        }
        if (taken == 0) return std::nullopt;
        return position;
    }

    std::optional<std::size_t> wordEnd(std::size_t q) const {
        // After a blank the row may end here, and takes one further blank if there is one.
        // Otherwise a blank, a line break or the end of the text must follow. In "hello world" at
        // width 5 the boundary at 5 returns 6, so the row is "hello " with its blank.
        if (q > 0 && inlineBlank(text_[q - 1])) {
            if (q < text_.size() && inlineBlank(text_[q])) return q + 1;
            return q;
        }
        if (q == text_.size() || text_[q] == '\n' || text_.compare(q, 2, "\r\n") == 0) return q;
        if (inlineBlank(text_[q])) return q + 1;
        return std::nullopt;
    }

    // The order of the ends is the order of preference: whole tag, then address from longest to
    // shortest, then one character. wordRow iterates over the returned reference while deeper
    // calls fill other slots, which works because blocks_ is never resized.
    const std::vector<std::size_t>& blocks(std::size_t p) {
        auto& cached = blocks_[p];
        if (cached) return *cached;
        std::vector<std::size_t> ends;
        if (auto end = tag(p)) ends.push_back(*end);
        url(p, ends);
        // A line feed is not a block of its own, so a row stops before it.
        if (p < text_.size() && text_[p] != '\n') ends.push_back(p + console::mbDecode(text_.substr(p)).length);
        cached = std::move(ends);
        return *cached;
    }

    std::optional<std::size_t> tag(std::size_t p) const {
        if (p >= text_.size() || text_[p] != '<') return std::nullopt;
        if (std::size_t letter = tagLetter(text_, p + 1)) {
            for (std::size_t i = p + 1 + letter; i < text_.size(); ++i) {
                char c = text_[i];
                if (c == '<') return std::nullopt;
                if (c == '>') return i + 1;
                // A backslash takes the next character with it, so "\>" does not close an opening
                // tag. Closing tags, handled below, have no such escape.
                if (c == '\\') {
                    if (i + 1 >= text_.size() || text_[i + 1] == '\n') return std::nullopt;
                    ++i;
                }
            }
            return std::nullopt;
        }
        if (text_.compare(p, 2, "</") != 0) return std::nullopt;
        if (p + 2 < text_.size() && text_[p + 2] == '>') return p + 3;
        std::size_t letter = tagLetter(text_, p + 2);
        if (!letter) return std::nullopt;
        for (std::size_t i = p + 2 + letter; i < text_.size(); ++i) {
            if (text_[i] == '<') return std::nullopt;
            if (text_[i] == '>') return i + 1;
        }
        return std::nullopt;
    }

    void url(std::size_t p, std::vector<std::size_t>& ends) const {
        if (text_.size() - p < 4) return;
        // Setting bit 0x20 folds ASCII capitals, so "HTTP" matches as well.
        for (std::size_t k = 0; k < 4; ++k)
            if ((text_[p + k] | 0x20) != "http"[k]) return;
        std::size_t afterHttp = p + 4;
        std::optional<std::size_t> scheme;
        std::size_t optional = 0;
        if (afterHttp < text_.size() && (text_[afterHttp] | 0x20) == 's')
            optional = 1;
        else if (text_.compare(afterHttp, 2, "\xC5\xBF") == 0)
            optional = 2;
        if (optional && text_.compare(afterHttp + optional, 3, "://") == 0)
            scheme = afterHttp + optional + 3;
        else if (text_.compare(afterHttp, 3, "://") == 0)
            scheme = afterHttp + 3;
        if (!scheme) return;
        std::vector<std::size_t> found;
        // At least one character must follow "://", and each further character adds a possible
        // end.
        for (std::size_t i = *scheme; i < text_.size() && !addressSpace(text_[i]);)
            found.push_back(i += console::mbDecode(text_.substr(i)).length);
        ends.insert(ends.end(), found.rbegin(), found.rend());
    }

    std::string_view text_;
    long width_;
    std::unordered_set<std::uint64_t> memo_;
    std::vector<std::optional<std::vector<std::size_t>>> blocks_;
};

std::size_t lineBreakAt(std::string_view text, std::size_t p) {
    // Tested first so that a carriage return and line feed count as one break.
    if (text.compare(p, 2, "\r\n") == 0) return 2;
    if (p < text.size() && text[p] == '\n') return 1;
    return 0;
}

}  // namespace

std::string wrapOutput(std::string_view text, long width, std::string_view lineBreak) {
    // Width 0 turns wrapping off, and text that is not valid UTF-8 yields an empty string.
    if (width == 0) return std::string(text);
    if (!console::isValidUtf8(text)) return {};
    rowMatcher matcher(text, width);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t pos = 0;
    while (true) {
        if (pos >= text.size()) {
            out += lineBreak;
            break;
        }
        // A row holds at least one block, so pos moves forward. A line break right after the row
        // is skipped, as the row has already added one.
        if (auto end = matcher.row(pos)) {
            out.append(text.substr(pos, *end - pos));
            out += lineBreak;
            pos = *end;
            pos += lineBreakAt(text, pos);
        } else if (std::size_t n = lineBreakAt(text, pos)) {
            out += lineBreak;
            pos += n;
        } else {
            // Reached only with a negative width, where row() finds nothing: the characters are
            // copied and only existing line breaks split the text.
            std::size_t length = console::mbDecode(text.substr(pos)).length;
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    while (!out.empty() && lineBreak.find(out.back()) != std::string_view::npos) out.pop_back();
    // With an empty line break the search string below would be a single space, and the loop would
    // delete every space.
    if (lineBreak.empty()) return out;
    // Removes the blank that wordEnd kept at the end of a row: "hello \nworld" becomes
    // "hello\nworld".
    std::string spaced = " ";
    spaced += lineBreak;
    std::string result;
    result.reserve(out.size());
    for (std::size_t i = 0; i < out.size();) {
        if (out.compare(i, spaced.size(), spaced) == 0) {
            result += lineBreak;
            i += spaced.size();
        } else {
            result += out[i++];
        }
    }
    return result;
}

}  // namespace ravlin::cli
