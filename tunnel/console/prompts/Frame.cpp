/*
 * Turns prompt state into frame text: coloured boxes, hints and scrollbars, measured in terminal
 * columns. Widths are taken from the text without its escape sequences and style tags, while the
 * text itself keeps them, so borders line up around coloured content. A renderer is made from a
 * prompt, collects lines in frameText through box and the hint methods, and String adds the
 * surrounding blank lines. Multibyte helpers for cutting and indexing text by character complete
 * it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "tunnel/console/Pattern.h"
#include "tunnel/console/Width.h"
#include "tunnel/console/prompts/Prompt.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::console::prompts {

namespace {

std::string repeat(std::string_view piece, int times) {
    if (times < 0) raise("ValueError", "str_repeat(): Argument #2 ($times) must be greater than or equal to 0");
    std::string out;
    out.reserve(piece.size() * std::size_t(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// "0" counts as no text, as an untrue string does in PHP.
bool absent(std::string_view text) { return text.empty() || text == "0"; }

// One "<fg=…;options=…>inner</>" with its inner text on one line, at `at`: the end of the closing tag and the inner
// text's span.
struct inlineTag {
    std::size_t end = 0, innerStart = 0, innerEnd = 0;
    bool matched = false;
};

inlineTag matchInlineTag(std::string_view text, std::size_t at) {
    // The attribute values hold no ">", so the opening tag ends at the first one.
    static const console::Pattern attributes("^(?:(?:[fb]g|options)=[a-z,;]+)+$", console::Pattern::kCaseless);
    if (text[at] != '<') return {};
    auto close = text.find('>', at + 1);
    if (close == std::string_view::npos || !attributes.matches(text.substr(at + 1, close - at - 1))) return {};
    std::size_t innerStart = close + 1;
    for (std::size_t k = innerStart; k < text.size(); ++k) {
        if (text[k] == '\n') return {};
        // Stops at the first closing tag. "<fg=red>hi</>" gives an inner span from 8 to 10 and an
        // end of 13.
        if (text.compare(k, 3, "</>") == 0) return {k + 3, innerStart, k, true};
    }
    return {};
}

std::string stripInlineTagsOnce(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            if (auto m = matchInlineTag(text, i); m.matched) {
                // The inner text is copied without being scanned again, so nested tags need
                // further passes by the caller.
                out.append(text.substr(m.innerStart, m.innerEnd - m.innerStart));
                i = m.end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

std::string colored(std::string_view color, std::string_view text) {
    // Names without a branch below come out gray. Dim has its own ending because 39 resets only
    // the foreground colour, not the intensity.
    std::string_view before = "\x1b[90m", after = "\x1b[39m";
    if (color == "dim") {
        before = "\x1b[2m";
        after = "\x1b[22m";
    } else if (color == "red") {
        before = "\x1b[31m";
    } else if (color == "yellow") {
        before = "\x1b[33m";
    } else if (color == "cyan") {
        before = "\x1b[36m";
    }
    std::string out(before);
    out += text;
    out += after;
    return out;
}

std::string dim(std::string_view text) { return colored("dim", text); }
std::string red(std::string_view text) { return colored("red", text); }
std::string yellow(std::string_view text) { return colored("yellow", text); }
std::string cyan(std::string_view text) { return colored("cyan", text); }
std::string gray(std::string_view text) { return colored("gray", text); }
// Has its own sequence, since colored knows no "green" and would return gray.
std::string green(std::string_view text) { return "\x1b[32m" + std::string(text) + "\x1b[39m"; }
std::string strike(std::string_view text) { return "\x1b[9m" + std::string(text) + "\x1b[29m"; }
std::string inverse(std::string_view text) { return "\x1b[7m" + std::string(text) + "\x1b[27m"; }

int mbWidth(std::string_view text) { return console::mbStrwidth(text); }

std::string mbStrimwidthOrRaise(std::string_view text, long width) {
    auto cut = console::mbStrimwidth(text, width);
    if (!cut) raise("ValueError", "mb_strimwidth(): Argument #3 ($width) is out of range");
    return *cut;
}

// Fills up with spaces to the given number of visible columns and never cuts. Styling in the text
// is kept but not counted.
std::string pad(const std::string& text, int width) {
    int w = mbWidth(stripEscapeSequences(text));
    return w >= width ? text : text + std::string(std::size_t(width - w), ' ');
}

std::string truncate(const std::string& text, int width) {
    if (width <= 0) raise("InvalidArgumentException", fmt::format("Width [{}] must be greater than zero.", width));
    // One column is kept for the ellipsis: at width 10, a 12-column text is cut to at most 9
    // columns plus "…". Escape sequences count towards the width here, so text should be truncated
    // before it is styled.
    if (mbWidth(text) > width) return mbStrimwidthOrRaise(text, width - 1) + "…";
    return text;
}

// Removes links first, then colour sequences, then named tags, then inline tags. The link pass
// must come first, because the colour pass would cut a link at the first "m" in its address.
std::string stripEscapeSequences(const std::string& text) {
    std::string noLinks;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "\x1b]8;") == 0) {
            std::size_t j = i + 4;
            while (j < text.size() && text[j] != '\x1b') ++j;
            // Only a sequence closed by ESC and a backslash is dropped. The link's label stands
            // between two such sequences and therefore stays.
            if (j + 1 < text.size() && text[j + 1] == '\\') {
                i = j + 2;
                continue;
            }
        }
        noLinks += text[i++];
    }
    std::string noSgr;
    for (std::size_t i = 0; i < noLinks.size();) {
        if (noLinks[i] == '\x1b') {
            // A sequence is taken to run through the next "m", as colour sequences do; with no "m"
            // left the ESC is kept.
            auto m = noLinks.find('m', i + 1);
            if (m != std::string::npos) {
                i = m + 1;
                continue;
            }
        }
        noSgr += noLinks[i++];
    }
    std::string current = stripNamedStyleTags(noSgr);
    // In "<fg=red><bg=blue>x</></>" the first pass pairs the outer opening with the first closing
    // tag and leaves "<bg=blue>x</>"; the second leaves "x". A pass that changes the text also
    // shortens it, so the loop ends.
    while (true) {
        std::string next = stripInlineTagsOnce(current);
        if (next == current) return current;
        current = std::move(next);
    }
}

// Looks only at the given position, which must not lie past the end of the text. For
// "<info>ok</info>" at 0 it returns the inner text "ok" and an end of 15.
namedTagMatch matchNamedStyleTag(std::string_view text, std::size_t position) {
    for (std::string_view name : {"info", "comment", "question", "error"}) {
        std::string open = "<" + std::string(name) + ">";
        if (text.compare(position, open.size(), open) != 0) continue;
        std::string close = "</" + std::string(name) + ">";
        std::size_t innerStart = position + open.size();
        auto at = text.find(close, innerStart);
        if (at == std::string_view::npos) continue;
        std::string_view inner = text.substr(innerStart, at - innerStart);
        // A tag pair must open and close on one line, otherwise it stays as plain text.
        if (inner.find('\n') != std::string_view::npos) continue;
        return {at + close.size(), std::string(inner), true};
    }
    return {};
}

std::string stripNamedStyleTags(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            if (auto m = matchNamedStyleTag(text, i); m.matched) {
                out += m.inner;
                i = m.end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::vector<std::string> scrollbar(const std::vector<std::string>& visible, int firstVisible, int height, int total,
                                   int width, const std::string& color) {
    // Everything fits, so there is nothing to scroll and the lines come back without a bar.
    if (height >= total) return visible;
    // Row of the thumb. The first and last rows are kept for the very top and bottom of the list;
    // positions between them map to rows 1 to height - 2. With height 5, total 20 and firstVisible
    // 7, 7 / 15 * 2 rounds to 1 and the thumb is on row 2. A height of 2 or less has no middle
    // row, so -1 matches none.
    int p;
    if (firstVisible == 0)
        p = 0;
    else if (firstVisible == total - height)
        p = height - 1;
    else if (height <= 2)
        p = -1;
    else
        p = 1 + int(std::round(double(firstVisible) / double(total - height) * double(height - 3)));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        std::string q = pad(visible[i], width);
        std::string mark = int(i) == p ? colored(color, "┃") : "\x1b[90m│\x1b[39m";
        if (!q.empty() && q.back() != '\n') {
            // In a row narrower than the width this last byte is a padding space, so the bar takes
            // its column and the row does not grow.
            q.replace(q.size() - 1, 1, mark);
        } else if (q.size() >= 2 && q.back() == '\n' && q[q.size() - 2] != '\n') {
            q.replace(q.size() - 2, 2, mark + "\n");
        }
        out.push_back(std::move(q));
    }
    return out;
}

renderer renderer::of(const base& prompt) {
    renderer r;
    r.termWidth = prompt.env.Width;
    r.boxMinWidth = 60;
    r.newLinesWritten = prompt.newLinesWritten;
    r.state = prompt.state;
    return r;
}

renderer& renderer::box(const std::string& title, const std::string& body, const std::string& footer,
                        const std::string& color, const std::string& info) {
    // The minimum shrinks on narrow terminals: width 80 keeps 60, width 50 gives 44. Borders and
    // spaces add 5 columns, so a box of that minimum takes 49 of the 50.
    boxMinWidth = std::min(boxMinWidth, termWidth - 6);
    auto bodyPieces = php::Explode("\n", body);
    std::vector<std::string> bodyLines(bodyPieces.begin(), bodyPieces.end());
    std::vector<std::string> footerLines;
    for (auto line : php::Explode("\n", footer))
        if (!absent(line)) footerLines.emplace_back(line);
    std::vector<std::string> all = bodyLines;
    all.insert(all.end(), footerLines.begin(), footerLines.end());
    // The title takes part in the measuring, so w is never less than t and the rule below cannot
    // get a negative length.
    all.push_back(title);
    int w = longest(all, 0);
    int t = mbWidth(stripEscapeSequences(title));
    std::string label = t > 0 ? " " + title + " " : "";
    // The title's two spaces and w - t dashes fill the same w + 2 columns as the plain rule, so
    // the corners stay aligned.
    std::string rule = t > 0 ? repeat("─", w - t) : repeat("─", w + 2);
    frameText += colored(color, " ┌") + label + colored(color, rule + "┐") + "\n";
    auto line = [&](const std::string& text) {
        frameText += colored(color, " │") + " " + pad(text, w) + " " + colored(color, "│") + "\n";
    };
    for (auto& text : bodyLines) line(text);
    if (!footerLines.empty()) {
        frameText += colored(color, " ├" + repeat("─", w + 2) + "┤") + "\n";
        for (auto& text : footerLines) line(text);
    }
    // Cut to w - 1 columns so that at least one dash is left in the bottom border beside it.
    std::string shownInfo = absent(info) ? info : truncate(info, w - 1);
    if (absent(shownInfo)) {
        frameText += colored(color, " └" + repeat("─", w + 2) + "┘") + "\n";
    } else {
        int i = mbWidth(stripEscapeSequences(shownInfo));
        frameText += colored(color, " └" + repeat("─", w - i) + " " + shownInfo + " " + "┘") + "\n";
    }
    return *this;
}

void renderer::hint(const std::string& text) {
    if (text.empty()) return;
    frameText += "\x1b[90m  " + truncate(text, termWidth - 6) + "\x1b[39m\n";
}

void renderer::hintOrNewLine(const std::string& text) {
    // The blank line holds the hint's place, so the frame is as tall without a hint as with a
    // one-line hint.
    if (absent(text))
        frameText += "\n";
    else
        hint(text);
}

// Widest visible line plus extra, but never below boxMinWidth.
int renderer::longest(const std::vector<std::string>& lines, int extra) const {
    int w = boxMinWidth;
    for (const auto& line : lines) w = std::max(w, mbWidth(stripEscapeSequences(line)) + extra);
    return w;
}

std::string renderer::String() const {
    // Tops up to two newlines before the frame: if the output already ended with one, one is
    // added; with two or more, none.
    std::string out(std::size_t(std::max(0, 2 - newLinesWritten)), '\n');
    out += frameText;
    // Finished prompts get a blank line that sets them off from the output that follows.
    if (state == "submit" || state == "cancel") out += "\n";
    return out;
}

std::vector<std::string> mbChars(std::string_view text) {
    std::vector<std::string> chars;
    while (!text.empty()) {
        auto unit = console::mbDecode(text);
        // At least one byte is consumed per round, so the loop ends on malformed input too; each
        // malformed unit becomes a single "?".
        std::size_t length = std::max<std::size_t>(1, unit.length);
        chars.push_back(unit.valid ? std::string(text.substr(0, length)) : "?");
        text.remove_prefix(std::min(length, text.size()));
    }
    return chars;
}

int mbStrlen(std::string_view text) { return int(mbChars(text).size()); }

// Counts characters, not bytes. start must not be negative, as it indexes the list directly; a
// start past the end gives an empty string.
std::string mbSubstr(std::string_view text, int start, std::optional<int> length) {
    auto chars = mbChars(text);
    int n = int(chars.size());
    if (start > n) return "";
    int end = n;
    if (length) {
        // A negative length leaves out characters at the end: "abcde" with start 1 and length -1
        // ends at 4 and gives "bcd".
        if (*length < 0)
            end = n + *length;
        else if (start + *length < n)
            end = start + *length;
    }
    std::string out;
    for (int i = start; i < end; ++i) out += chars[std::size_t(i)];
    return out;
}

// The bool tells empty or malformed text apart from a real U+0000, which also has the value 0.
std::pair<char32_t, bool> mbOrd(std::string_view text) {
    if (text.empty()) return {0, false};
    auto unit = console::mbDecode(text);
    if (!unit.valid) return {0, false};
    return {unit.codePoint, true};
}

}  // namespace ravlin::console::prompts
