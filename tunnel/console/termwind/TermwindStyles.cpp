// The style record of one element and the formatting of its content: width values, inheritance, the available
// width, trimming with markup, width and alignment, margins, padding and the style tag.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tunnel/cli/base/Values.h"
#include "tunnel/console/Formatter.h"
#include "tunnel/console/Width.h"
#include "tunnel/console/termwind/Termwind.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::console {

namespace {

// Turns the content of one element into formatter text according to its style record.
// inheritFromStyles() first hands a child the box values of its ancestors, its colours and its
// boldness; this has to happen before format(), because getMargins() and getParentWidth() read
// those lists. format() then runs the text modifiers, fits the result to a width, runs the style
// modifiers and finally adds margins, padding and the style tag. Widths are measured with markup
// left out, and trimming puts the markup back afterwards. Failures travel up as error strings.
bool tagByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_=#/;,:.&%?-", c) != nullptr;
}

// Length of a style tag or SGR sequence at `i`, or 0.
std::size_t markupAt(std::string_view text, std::size_t i) {
    if (text[i] == '<') {
        std::size_t j = i + 1;
        while (j < text.size() && tagByte(text[j])) ++j;
        // At least one tag byte and a closing bracket are required, so a lone bracket in running
        // text, or one followed by a space, stays ordinary text and counts towards the width.
        if (j > i + 1 && j < text.size() && text[j] == '>') return j + 1 - i;
        return 0;
    }
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        if (j > i + 2 && j < text.size() && text[j] == 'm') return j + 1 - i;
    }
    return 0;
}

struct markupPiece {
    // Byte position in the original text, with earlier markup included; twTrimText() relies on
    // that when it reinserts the pieces from front to back.
    std::size_t offset;
    std::string text;
};

std::string withoutMarkup(std::string_view text, std::vector<markupPiece>* pieces = nullptr) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = markupAt(text, i)) {
            if (pieces) pieces->push_back({i, std::string(text.substr(i, n))});
            i += n;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string spaces(std::int64_t n) { return n > 0 ? std::string(std::size_t(n), ' ') : std::string(); }

// The lists under these keys run in parallel: index i describes the same ancestor in each of them,
// outermost first. getParentWidth() combines them by index, so a key that skipped an ancestor
// would shift the values of those after it.
const char* const kInheritedKeys[] = {"ml", "mr", "pl", "pr", "width", "minWidth", "maxWidth", "spaceY", "spaceX"};

std::int64_t entry(const std::map<std::string, std::vector<twDim>>& parent, const char* key, std::size_t i) {
    auto it = parent.find(key);
    if (it == parent.end() || i >= it->second.size()) return 0;
    return intval(it->second[i]);
}

}  // namespace

std::string phpString(const twDim& d) {
    if (!d.hasValue()) return {};
    if (d.isStr) return d.s;
    return std::to_string(d.i);
}

std::int64_t intval(const twDim& d) {
    if (!d.hasValue()) return 0;
    if (d.isStr) return phpIntval(d.s);
    return d.i;
}

// Returns -1, 0 or 1. As soon as one side is text, both are compared as text: by value if both are
// numeric, otherwise byte by byte. The fraction "1/2" against 0 thus compares "1/2" with "0" and
// gives 1, which keeps a fraction from being taken for an unset width. A missing value counts as
// an empty string in the text case and as 0 in the integer case.
int compareDims(const twDim& a, const twDim& b) {
    auto sign = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    bool aText = a.hasValue() && a.isStr, bText = b.hasValue() && b.isStr;
    if (aText || bText) {
        std::string x = phpString(a), y = phpString(b);
        cli::Numeric nx = cli::phpNumeric(x), ny = cli::phpNumeric(y);
        if (nx.numeric && ny.numeric) return sign(nx.value, ny.value);
        int c = x.compare(y);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return sign(a.hasValue() ? a.i : 0, b.hasValue() ? b.i : 0);
}

// An absent key reads as 0 and is not inserted, so callers cannot tell it from a stored 0.
std::int64_t twStyles::get(const std::string& key) const {
    auto it = ints.find(key);
    return it == ints.end() ? 0 : it->second;
}

bool twStyles::hasStyle(std::string_view cls) const {
    return std::find(applied.begin(), applied.end(), cls) != applied.end();
}

std::optional<std::string> twStyles::color(std::string_view kind) const {
    for (const auto& c : colors)
        if (c.kind == kind) return c.value;
    return std::nullopt;
}

// Keeps one entry per kind. Replacing a value leaves its place in the list, and that place is the
// order in which applyStyling() writes the colours into the tag.
void twStyles::setColor(const std::string& kind, std::string value) {
    for (auto& c : colors)
        if (c.kind == kind) {
            c.value = std::move(value);
            return;
        }
    colors.push_back({kind, std::move(value)});
}

void twStyles::setStyle(const std::string& cls) {
    if (!hasStyle(cls)) applied.push_back(cls);
}

// Registered under a fixed name, so a second call replaces the first prefix instead of adding
// another. As a text modifier it runs before applyWidth(), and the prefix therefore counts towards
// the width.
void twStyles::prepend(std::string text) {
    setModifier(textModifiers, "prepend",
                [text](const std::string& content, twStyles&) -> twResult<std::string> { return text + content; });
}

// The method name is the identity of a modifier. A repeated one takes over the old position, so
// the order in which format() runs the list does not change.
void setModifier(std::vector<twModifier>& list, const std::string& method, twModifierFn fn) {
    for (auto& m : list)
        if (m.method == method) {
            m.fn = std::move(fn);
            return;
        }
    list.push_back({method, std::move(fn)});
}

// Appends the parent's own chain and then the parent's own values to the child. Call it once per
// child, since a second call would append the chain again, and with two distinct objects, since a
// vector must not be inserted into itself.
void inheritFromStyles(twStyles& child, const twStyles& parent) {
    for (const char* key : kInheritedKeys) {
        std::vector<twDim>& list = child.parent[key];
        if (auto it = parent.parent.find(key); it != parent.parent.end())
            list.insert(list.end(), it->second.begin(), it->second.end());
        std::string k = key;
        twDim own;
        if (k == "width")
            own = parent.width;
        else if (k == "minWidth")
            own = parent.minWidth;
        else if (k == "maxWidth")
            own = parent.maxWidth;
        else
            own = twDim::integer(parent.get(k));
        // An unset width is still recorded, as 0, to keep the lists equally long.
        list.push_back(own.hasValue() ? own : twDim::integer(0));
    }
    for (const char* kind : {"bg", "fg"}) {
        auto inherited = parent.color(kind);
        if (!child.color(kind) && inherited) child.colors.push_back({kind, *inherited});
    }
    // A value the child has set itself wins, even when that value is false.
    if (child.bold || parent.bold) child.bold = child.bold ? child.bold : parent.bold;
}

twMargins getMargins(const twStyles& styles) {
    std::int64_t spaceY = 0, spaceX = 0;
    // Spacing lies between siblings, so the first child gets none. For later ones the nearest
    // ancestor's value, the last in the list, replaces the margin instead of adding to it: spaceY
    // 2 with mt 5 gives a top margin of 2.
    if (!styles.isFirstChild) {
        auto last = [&](const char* key) -> std::int64_t {
            auto it = styles.parent.find(key);
            return it == styles.parent.end() || it->second.empty() ? 0 : intval(it->second.back());
        };
        spaceY = last("spaceY");
        spaceX = last("spaceX");
    }
    return {spaceY >= 1 ? spaceY : styles.get("mt"), styles.get("mr"), styles.get("mb"),
            spaceX >= 1 ? spaceX : styles.get("ml")};
}

// Finds the first slash with a digit on both sides and widens to the full numbers around it. "a/b
// 3/4" skips the first slash and gives 3 and 4. The denominator may be 0, so callers test it
// before dividing.
twFraction fraction(std::string_view text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
        if (slash == 0 || !digit(text[slash - 1]) || slash + 1 >= text.size() || !digit(text[slash + 1])) continue;
        std::size_t start = slash;
        while (start > 0 && digit(text[start - 1])) --start;
        std::size_t end = slash + 1;
        while (end < text.size() && digit(text[end])) ++end;
        return {true, std::strtod(std::string(text.substr(start, slash - start)).c_str(), nullptr),
                std::strtod(std::string(text.substr(slash + 1, end - slash - 1)).c_str(), nullptr)};
    }
    return {};
}

long twLength(std::string_view text) { return mbStrwidth(withoutMarkup(text)); }

twResult<std::string> twTrimText(std::string_view text, long columns) {
    std::vector<markupPiece> pieces;
    std::string plain = withoutMarkup(text, &pieces);
    auto cut = mbStrimwidth(plain, columns);
    if (!cut) return std::unexpected("termwind: mb_strimwidth(): Argument #3 ($width) is out of range");
    // Trailing whitespace left by the cut is dropped, so the result can be narrower than the
    // requested columns.
    std::string out(php::Rtrim(*cut));
    for (const auto& piece : pieces) {
        // Markup behind the cut is appended rather than lost, so closing tags survive. Cutting
        // "\x1b[1mhello\x1b[0m" to 3 columns leaves "hel"; the first sequence goes in at 0, making
        // 7 bytes, and the second, at offset 9, goes to the end.
        if (piece.offset <= out.size())
            out.insert(piece.offset, piece.text);
        else
            out += piece.text;
    }
    return out;
}

// Starts from the full width and narrows it ancestor by ancestor down to the nearest. With Width
// 80, an outer element without a width and an inner one of "1/2" with pl 2, the steps are 80, then
// 40 - 2 = 38.
long Termwind::getParentWidth(const std::map<std::string, std::vector<twDim>>& parent) const {
    long w = Width;
    auto widths = parent.find("width");
    if (widths == parent.end()) return w;
    for (std::size_t i = 0; i < widths->second.size(); ++i) {
        twDim a = widths->second[i];
        std::int64_t mn = entry(parent, "minWidth", i), mx = entry(parent, "maxWidth", i);
        std::int64_t ml = entry(parent, "ml", i), mr = entry(parent, "mr", i);
        std::int64_t pl = entry(parent, "pl", i), pr = entry(parent, "pr", i);
        if (compareDims(twDim::integer(mn), a) > 0) a = twDim::integer(mn);
        if (compareDims(a, twDim::integer(1)) < 0)
            a = twDim::integer(w);
        else if (!a.isStr)
            a = twDim::integer(a.i + ml + mr);
        std::int64_t available;
        twFraction f = fraction(phpString(a));
        // A zero denominator fails when that element is formatted; the walk only stays finite.
        if (f.found && f.denominator != 0)
            available = std::int64_t(std::floor(double(w) * f.numerator / f.denominator));
        else
            available = intval(a);
        w = long((mx < 1 || available < mx ? available : mx) - ml - mr - pl - pr);
    }
    return w;
}

twResult<long> Termwind::calcWidthFromFraction(std::string_view text, const twStyles& styles) const {
    twFraction f = fraction(text);
    if (!f.found || f.denominator == 0)
        return std::unexpected("termwind: Style [w-" + std::string(text) + "] is invalid");
    // Rounds down before removing the element's own margins: "1/3" of 80 columns with ml 2 gives
    // 26 - 2 = 24. Padding is taken off later, in applyWidth().
    double width = std::floor(double(getParentWidth(styles.parent)) * f.numerator / f.denominator);
    return long(width) - long(styles.get("ml")) - long(styles.get("mr"));
}

twResult<std::string> Termwind::applyWidth(twStyles& styles, const std::string& text) {
    // -1 stands for "not set". A minimum without a width beats it and becomes the width itself,
    // while a maximum alone has no effect because the function returns before looking at it.
    twDim min = styles.minWidth.hasValue() ? styles.minWidth : twDim::integer(-1);
    twDim w = styles.width.hasValue() ? styles.width : twDim::integer(-1);
    if (compareDims(min, w) > 0) w = min;
    twDim max = styles.maxWidth.hasValue() ? styles.maxWidth : twDim::integer(0);
    if (compareDims(w, twDim::integer(0)) < 0) return text;
    if (!w.isStr && w.i == 0) return std::string();
    long width;
    if (w.isStr) {
        auto fromFraction = calcWidthFromFraction(w.s, styles);
        if (!fromFraction) return std::unexpected(fromFraction.error());
        width = *fromFraction;
    } else {
        width = long(w.i);
    }
    if (compareDims(max, twDim::integer(0)) > 0) {
        if (max.isStr) return std::unexpected("termwind: max-w-" + max.s + " cannot be combined with a width");
        if (width > max.i) width = long(max.i);
    }
    long runs = 0, firstRun = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\n') {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] == '\n') ++i;
        if (runs++ == 0) firstRun = mbStrwidth(std::string_view(text).substr(start, i - start));
    }
    // The text is sized as a whole: the inner width is multiplied by the number of lines, where
    // adjacent newlines count as one break, and the first break's own width is added. Width 10
    // with pl 1 and pr 1 and one break gives 8 * 2 plus that break.
    width = (width - long(styles.get("pl")) - long(styles.get("pr"))) * (runs + 1) + firstRun;
    long length = twLength(text);
    if (width < length) return twTrimText(text, width);
    long d = width - length;
    if (styles.textAlign == "right") return spaces(d) + text;
    // An odd remainder goes to the right: 5 spare columns become 2 and 3.
    if (styles.textAlign == "center") return spaces(d / 2) + text + spaces(d - d / 2);
    return text + spaces(d);
}

std::string Termwind::applyStyling(const twStyles& styles, const std::string& input) const {
    std::string display = styles.display.empty() ? "inline" : styles.display;
    if (display == "hidden") return {};
    twMargins m = getMargins(styles);
    std::int64_t pt = styles.get("pt"), pr = styles.get("pr"), pb = styles.get("pb"), pl = styles.get("pl");
    std::string text;
    for (char c : input) {
        // Closes the current line with the right margin and padding and opens the next with the
        // left ones, so inner lines keep the same edges as the outer ones.
        if (c == '\n')
            text += spaces(m.right + pr) + "\n" + spaces(m.left + pl);
        else
            text += c;
    }
    std::string broken;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Runs after the newline pass on purpose: a carriage return becomes a line break without
        // margins or padding around it. One blank or tab directly behind it is swallowed.
        if (text[i] == '\r') {
            broken += '\n';
            if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
        } else {
            broken += text[i];
        }
    }
    std::vector<std::string> items;
    if (!styles.href.empty()) items.push_back("href=" + styles.href.back());
    for (const auto& c : styles.colors) items.push_back(c.kind + "=" + c.value);
    if (styles.bold) items.push_back(*styles.bold ? "options=bold" : "options=,");
    std::string open, close;
    if (!items.empty()) {
        open = "<";
        for (std::size_t i = 0; i < items.size(); ++i) open += (i ? ";" : "") + items[i];
        open += ">";
        close = "</>";
    }
    auto build = [&](const std::string& middle) {
        // Margins stay outside the tag and padding inside, so a background colour fills the
        // padding but not the margin.
        return spaces(m.left) + open + spaces(pl) + middle + spaces(pr) + close + spaces(m.right);
    };
    std::string line = build(broken);
    std::string blank = build(spaces(twLength(broken)));
    std::string out;
    if ((display == "block" || display == "flex") && !styles.isFirstChild) out += '\n';
    // Negative margins are clamped first, since converting them to an unsigned count would ask for
    // a huge string.
    out.append(std::size_t(std::max<std::int64_t>(m.top, 0)), '\n');
    // Any positive padding gives one blank row, whatever its size.
    if (pt > 0) out += blank + "\n";
    out += line;
    if (pb > 0) out += "\n" + blank;
    out.append(std::size_t(std::max<std::int64_t>(m.bottom, 0)), '\n');
    return out;
}

// The order matters: what text modifiers add is measured and may be trimmed, while what style
// modifiers add comes after sizing and is not. Modifiers get the record itself and can change
// values that later steps read, but must not add to the list being walked, as that could
// invalidate the loop. The first error ends the run.
twResult<std::string> Termwind::format(twStyles& styles, const std::string& content) {
    std::string text = content;
    for (auto& modifier : styles.textModifiers) {
        auto r = modifier.fn(text, styles);
        if (!r) return r;
        text = std::move(*r);
    }
    auto sized = applyWidth(styles, text);
    if (!sized) return sized;
    text = std::move(*sized);
    for (auto& modifier : styles.styleModifiers) {
        auto r = modifier.fn(text, styles);
        if (!r) return r;
        text = std::move(*r);
    }
    return applyStyling(styles, text);
}

}  // namespace ravlin::console
