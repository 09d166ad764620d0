// The line-oriented block parser and the values that continue over several lines.
#include "tunnel/config/yaml/Parser.h"

#include <limits>

#include "tunnel/config/yaml/Text.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Utf8.h"

namespace ravlin::yaml {

// Turns YAML text into a tree of values by moving a cursor over the text one line at a time. Each
// nested block is cut out as its own text, stripped of its indentation, and given to a fresh
// parser object that shares the anchor table and the counters of the one above it. Quoted strings
// and flow collections spread over several lines are first joined into one string, which the
// inline parser then evaluates. Problems travel as thrown Error objects, and the entry points at
// the end turn them into std::expected results. The tree can then be converted into PHP values.
void parseError(std::string message) { throw Error{Error::Type::ParseException, std::move(message), 0}; }
void warningError(std::string message) { throw Error{Error::Type::ErrorException, std::move(message), 0}; }
void typeError(std::string message) { throw Error{Error::Type::TypeError, std::move(message), 0}; }

namespace {
constexpr int nestingLimit = 128;
constexpr int aliasLimit = 128;
}  // namespace

// The check comes before the increment, so 128 levels are accepted, the 129th throws, and the
// throw leaves the counter as it was.
void enterNestingLevel(parserState& state) {
    if (state.currentNestingLevel + 1 > nestingLimit)
        parseError("Maximum nesting depth of " + std::to_string(nestingLimit) + " exceeded.");
    ++state.currentNestingLevel;
}

// The counter stops at zero, so an extra leave cannot make it negative and widen the limit for
// later blocks.
void leaveNestingLevel(parserState& state) {
    if (state.currentNestingLevel > 0) --state.currentNestingLevel;
}

// Only aliases that stand for an array, directly or inside a tag, are counted, because aliases to
// scalars cannot multiply the size of the result. The 128th such alias still passes and the next
// one throws.
void countAlias(parserState& state, const Value& value) {
    bool collection = value.isArray() || (value.isTagged() && value.asTagged()->value.isArray());
    if (!collection) return;
    if (++state.collectionAliasCount > aliasLimit)
        parseError("Maximum number of collection aliases (" + std::to_string(aliasLimit) +
                   ") exceeded. This limit can be increased via the Parser constructor.");
}

// Keys the target already holds keep their value, so explicit entries win over merged ones and
// earlier merge sources win over later ones. New keys are appended in the order of the source.
void mergeKeys(Array& target, const Array& source) {
    for (const auto& k : source.keys)
        if (!target.has(k)) target.set(k, source.values.at(k));
}

namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, since an empty one matches at every position and
// the loop would not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

bool isTagChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '!' ||
           c == '.' || c == '/' || c == ':' || c == '-';
}

// The lead holds the white space between the dash and the value; its byte length plus one is the
// column where a nested block on the same line starts. A bare dash has no value.
struct SequenceItem {
    std::string lead;
    std::optional<std::string> value;
};

// Splits a line such as "-  a" into the lead of two spaces and the value "a". At least one space
// must follow the dash, so "-5" and "-x" are not items and fall through to the other line forms.
std::optional<SequenceItem> matchSequenceItem(std::string_view line) {
    if (line == "-") return SequenceItem{};
    if (line.empty() || line[0] != '-') return std::nullopt;
    std::size_t i = 1, lastStart = 1;
    int count = 0;
    while (std::size_t n = unicodeSpace(line, i)) {
        lastStart = i;
        i += n;
        ++count;
    }
    if (count == 0) return std::nullopt;
    if (i < line.size()) return SequenceItem{std::string(line.substr(1, i - 1)), std::string(line.substr(i))};
    // Nothing but white space follows the dash. The last space then becomes the value and the ones
    // before it the lead, which takes at least two of them.
    if (count < 2) return std::nullopt;
    return SequenceItem{std::string(line.substr(1, lastStart - 1)), std::string(line.substr(lastStart))};
}

struct Reference {
    std::string name;
    std::string value;
};

// Splits "&a  foo" into the name "a" and the value "foo". With "&a" alone the value is empty,
// which callers treat as a value on the following lines. An ampersand followed directly by a space
// is no anchor.
std::optional<Reference> matchReference(std::string_view v) {
    if (v.empty() || v[0] != '&') return std::nullopt;
    std::size_t end = v.find(' ', 1);
    if (end == std::string_view::npos) end = v.size();
    if (end == 1) return std::nullopt;
    return Reference{std::string(v.substr(1, end - 1)), std::string(php::Ltrim(v.substr(end), " "))};
}

// "!" and tag characters, then spaces, then the end or (after a space) a comment.
std::optional<std::string> matchLineTag(std::string_view v) {
    if (v.empty() || v[0] != '!') return std::nullopt;
    std::size_t i = 1;
    while (i < v.size() && isTagChar(v[i])) ++i;
    // A lone "!" is not reported as a tag here.
    if (i == 1) return std::nullopt;
    std::string tag(v.substr(0, i));
    std::size_t j = i;
    while (j < v.size() && v[j] == ' ') ++j;
    if (j == v.size()) return tag;
    // A tag followed by a real value, as in "!t x", gives no match, because callers raise an error
    // for what this function returns and such a value is handled elsewhere.
    if (j > i && v[j] == '#' && v.find('\n', j) == std::string_view::npos) return tag;
    return std::nullopt;
}

// The key is raw text: it keeps its quotes and a leading tag for the scalar parser to evaluate. A
// missing value means that nothing followed the colon.
struct MappingLine {
    std::string key;
    std::optional<std::string> value;
};

// After a key ending at e: spaces, ":", then the end or blanks and a value.
std::optional<std::optional<std::string>> mappingRest(std::string_view line, std::size_t e) {
    std::size_t i = e;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    ++i;
    // The two optionals mean different things: an empty outer one says that this is no key, while
    // an empty inner one, as returned here, says that the key has no value on its line.
    if (i == line.size()) return std::optional<std::string>();
    // A colon counts as the separator only before a blank or the line's end, so in "a:b: c" the
    // first colon stays part of the key "a:b".
    if (line[i] != ' ' && line[i] != '\t') return std::nullopt;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return std::nullopt;
    return std::optional<std::string>(std::string(line.substr(i)));
}

// Looks for the first place after start where a key can end. The returned key begins at the start
// of the line rather than at start, so a tag before the key is kept.
std::optional<MappingLine> mappingKeyAt(std::string_view line, std::size_t start) {
    if (start >= line.size()) return std::nullopt;
    char c = line[start];
    if (c == '"' || c == '\'') {
        // A quoted key ends at its closing quote, so a colon inside the quotes, as in "'a: b': c",
        // does not split it.
        auto len = quotedStringLength(line.substr(start));
        if (!len) return std::nullopt;
        auto rest = mappingRest(line, start + *len);
        if (!rest) return std::nullopt;
        return MappingLine{std::string(line.substr(0, start + *len)), *rest};
    }
    if (c == ' ' || c == '[' || c == '{' || c == '!') return std::nullopt;
    // For "a b: c" the space at 1 is tried first and fails because "b" follows it; the colon at 3
    // then succeeds and gives the key "a b" with the value "c".
    for (std::size_t e = start + 1; e <= line.size(); ++e) {
        if (e < line.size() && line[e] != ' ' && line[e] != ':') continue;
        if (auto rest = mappingRest(line, e)) return MappingLine{std::string(line.substr(0, e)), *rest};
        // Every position of a run of spaces reaches the same character after it: one try per run keeps long
        // lines linear.
        while (e + 1 < line.size() && line[e] == ' ' && line[e + 1] == ' ') ++e;
    }
    return std::nullopt;
}

std::optional<MappingLine> matchMappingLine(std::string_view line) {
    // A tag is skipped up to its first white space before the key is looked for. At least one
    // character must follow the "!", and white space must separate the tag from the key.
    if (!line.empty() && line[0] == '!') {
        std::size_t i = 1;
        while (i < line.size() && unicodeSpace(line, i) == 0) i += charLength(line, i);
        if (i == 1) return std::nullopt;
        std::size_t j = i;
        while (std::size_t n = unicodeSpace(line, j)) j += n;
        if (j == i) return std::nullopt;
        return mappingKeyAt(line, j);
    }
    return mappingKeyAt(line, 0);
}

struct SequenceMapping {
    std::optional<std::string> value;
};

// Tells whether the text of a sequence item opens a mapping itself, as in "- a: 1". The value
// found is what stands after the colon; an item that is only "a:" matches with no value.
std::optional<SequenceMapping> matchSequenceMapping(std::string_view text) {
    auto restAt = [&](std::size_t e) -> std::optional<SequenceMapping> {
        std::size_t i = e;
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        ++i;
        std::string_view rest = text.substr(i);
        if (rest.empty()) return SequenceMapping{};
        std::size_t lead = 0, count = 0, lastStart = 0;
        while (std::size_t n = unicodeSpace(rest, lead)) {
            lastStart = lead;
            lead += n;
            ++count;
        }
        // Only white space follows the colon. Two or more spaces leave the last one as the value,
        // while a single space leaves none.
        if (lead == rest.size()) {
            if (count >= 2) return SequenceMapping{std::string(rest.substr(lastStart))};
            return SequenceMapping{};
        }
        // A colon directly followed by text does not end a key, so the search goes on to the next
        // candidate.
        if (count == 0) return std::nullopt;
        std::string_view value = rest.substr(lead);
        // Trailing Unicode white space is not part of the value.
        std::size_t end = value.size(), p = 0, lastNonSpace = 0;
        // The scan runs forward over whole characters because a white space character may take
        // several bytes. It remembers where the last other character ended, and that is where the
        // value is cut.
        while (p < value.size()) {
            std::size_t n = unicodeSpace(value, p);
            if (n == 0) {
                p += charLength(value, p);
                lastNonSpace = p;
            } else {
                p += n;
            }
        }
        end = lastNonSpace;
        return SequenceMapping{std::string(value.substr(0, end))};
    };
    if (text.empty()) return std::nullopt;
    char c = text[0];
    if (c == '"' || c == '\'') {
        auto len = quotedStringLength(text);
        if (!len) return std::nullopt;
        return restAt(*len);
    }
    if (c == ' ' || c == '{' || c == '[') return std::nullopt;
    for (std::size_t e = 1; e <= text.size(); ++e) {
        if (e < text.size() && text[e] != ' ' && text[e] != ':') continue;
        if (auto r = restAt(e)) return r;
        while (e + 1 < text.size() && text[e] == ' ' && text[e + 1] == ' ') ++e;
    }
    return std::nullopt;
}

// Accepts digits with at most one sign, before or after them, and a sign alone: "", "+", "2", "2-"
// and "-2" pass, while "-2-" fails because a sign remains among the digits.
bool validModifiers(std::string_view m) {
    if (m.empty() || m == "+" || m == "-") return true;
    std::string_view digits = m;
    if (digits[0] == '+' || digits[0] == '-')
        digits.remove_prefix(1);
    else if (digits.back() == '+' || digits.back() == '-')
        digits.remove_suffix(1);
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

struct BlockScalarHeader {
    std::string tag;
    char style;
    std::string modifiers;
};

// Reads "!t |2- # note" as the tag "!t", the style "|" and the modifiers "2-". With tagRequired an
// untagged header gives no match.
std::optional<BlockScalarHeader> matchBlockScalarHeader(std::string_view v, bool tagRequired) {
    std::size_t i = 0;
    std::string tag;
    if (!v.empty() && v[0] == '!') {
        std::size_t j = 1;
        while (j < v.size() && isTagChar(v[j])) ++j;
        // A tag is taken only when a space follows it. Otherwise the position stays at the "!",
        // which is not a style character, and the match fails below.
        if (j > 1 && j < v.size() && v[j] == ' ') {
            tag = std::string(v.substr(0, j));
            while (j < v.size() && v[j] == ' ') ++j;
            i = j;
        }
    }
    if (tag.empty() && tagRequired) return std::nullopt;
    if (i >= v.size() || (v[i] != '|' && v[i] != '>')) return std::nullopt;
    char style = v[i++];
    std::size_t m = i;
    while (m < v.size() && v[m] != ' ') ++m;
    std::string modifiers(v.substr(i, m - i));
    if (!validModifiers(modifiers)) return std::nullopt;
    // Once a space follows the modifiers, a comment must come after it; other text, or trailing
    // spaces alone, make this an ordinary value.
    if (m < v.size()) {
        std::size_t k = m;
        while (k < v.size() && v[k] == ' ') ++k;
        if (k >= v.size() || v[k] != '#' || v.find('\n', k) != std::string_view::npos) return std::nullopt;
    }
    return BlockScalarHeader{tag, style, modifiers};
}

// Drops a leading tag and the spaces behind it, so "!t a: 1" becomes "a: 1". Text without a tag is
// returned unchanged.
std::string trimTag(std::string_view value) {
    if (value.empty() || value[0] != '!') return std::string(value);
    std::size_t end = value.find_first_of(" \r\n");
    if (end == std::string_view::npos) return std::string(value.substr(1));
    return std::string(php::Ltrim(value.substr(end), " "));
}

// Parses one block of text. Nested blocks get their own object with their own lines and cursor,
// but work on the same anchors and the same counters.
class parser {
public:
    parser(int offset, int totalLineCount, std::shared_ptr<References> references, std::vector<std::string> inProgress,
           parserState& state)
        : offset_(offset),
          totalLineCount_(totalLineCount),
          references_(std::move(references)),
          referencesInProgress_(std::move(inProgress)),
          state_(state) {}

    Value doParse(std::string_view text) {
        try {
            return doParseLines(text);
        } catch (Error& e) {
            // Only a parse error without a line gets one, so the innermost parser that has read a
            // line decides the number and outer ones pass it on. With an offset of 4 and the
            // cursor at index 2 the reported line is 7.
            if (e.type == Error::Type::ParseException && e.Line == 0 && currentLineIndex_ >= 0)
                e.Line = currentLineIndex_ + offset_ + 1;
            throw;
        }
    }

private:
    // Counts the lines that come before this block's first line. It grows when header lines are
    // removed, so that error messages still name the right line.
    int offset_;
    std::vector<std::string> lines_;
    int parsedLineCount_ = 0;
    // This is -1 for the top parser until it has split its text. Nested parsers receive the
    // finished number, which lets a block scalar tell the end of its block from the end of the
    // document.
    int totalLineCount_;
    // Stays at -1 until the first line is read; doParse relies on that to leave errors without a
    // line number.
    int currentLineIndex_ = -1;
    // A copy of the line under the cursor. The two move methods change it together with the index,
    // and the lexers rely on that when they cross line ends.
    std::string currentLine_;
    // Shared by pointer with nested parsers, so an anchor set deep inside a block can be used by
    // later lines anywhere in the document.
    std::shared_ptr<References> references_;
    // Names of anchors whose values are still being parsed, outermost first. Each parser has its
    // own copy, so names added in a nested block vanish with it.
    std::vector<std::string> referencesInProgress_;
    // A reference to the caller's object, which must outlive this parser and every nested one.
    parserState& state_;

    // On the last line this returns false and leaves the cursor there, so callers can still read
    // that line.
    bool moveToNextLine() {
        if (currentLineIndex_ >= parsedLineCount_ - 1) return false;
        currentLine_ = lines_[++currentLineIndex_];
        return true;
    }

    void moveToPreviousLine() {
        if (currentLineIndex_ < 1) return;
        currentLine_ = lines_[--currentLineIndex_];
    }

    int currentLineIndentation() const {
        int n = 0;
        while (n < static_cast<int>(currentLine_.size()) && currentLine_[n] == ' ') ++n;
        return n;
    }

    // Only spaces count as blank here: a line holding a tab is content.
    bool isCurrentLineBlank() const { return php::Trim(currentLine_, " ").empty(); }
    bool isCurrentLineComment() const {
        auto t = php::Ltrim(currentLine_, " ");
        return !t.empty() && t[0] == '#';
    }
    bool isCurrentLineEmpty() const { return isCurrentLineBlank() || isCurrentLineComment(); }

    // Moves to the next non-empty line; gives the moves made, or nullopt at the block's end (the cursor then stays
    // on its last line).
    std::optional<int> toNextNonEmptyLine() {
        int movements = 0;
        bool eof;
        do {
            eof = !moveToNextLine();
            if (!eof) ++movements;
        } while (!eof && isCurrentLineEmpty());
        if (eof) return std::nullopt;
        return movements;
    }

    // Looks ahead past blank and comment lines and then puts the cursor back by its index, since
    // the look-ahead gives no count of moves when it runs into the block's end.
    bool isNextLineIndented() {
        int current = currentLineIndentation();
        int start = currentLineIndex_;
        auto movements = toNextNonEmptyLine();
        bool result = movements && currentLineIndentation() > current;
        while (currentLineIndex_ > start) moveToPreviousLine();
        return result;
    }

    // The dash must stand in the first column of the block's text, followed by a space or by
    // nothing but trailing white space.
    bool isStringUnIndentedCollectionItem() const {
        return php::Rtrim(currentLine_) == "-" || currentLine_.starts_with("- ");
    }

    // Recognises a list written at the same column as its key, as in "a:" followed by "- 1". The
    // cursor is put back only when a non-empty line was found; otherwise it stays on the block's
    // last line.
    bool isNextLineUnIndentedCollection() {
        int current = currentLineIndentation();
        auto movements = toNextNonEmptyLine();
        if (!movements) return false;
        bool result = currentLineIndentation() == current && isStringUnIndentedCollectionItem();
        for (int k = 0; k < *movements; ++k) moveToPreviousLine();
        return result;
    }

    // Raises an error for a tag that stands alone on its line and otherwise returns without
    // effect. With nextLineCheck the error comes only if a more indented block follows, so "a: !t"
    // with nothing below it goes on to the normal value parsing.
    void lineTag(std::string_view value, bool nextLineCheck) {
        if (value.empty() || value[0] != '!') return;
        auto tag = matchLineTag(value);
        if (!tag) return;
        if (nextLineCheck && !isNextLineIndented()) return;
        if (tag->size() > 1 && (*tag)[1] == '!') parseError("The built-in tag \"" + *tag + "\" is not implemented.");
        parseError("Tags support is not enabled. You must use the flag \"Yaml::PARSE_CUSTOM_TAGS\" to use \"" + *tag +
                   "\".");
    }

    std::string cleanup(std::string_view input) {
        // All line ends become "\n" first, "\r\n" before a lone "\r" so that one break does not
        // turn into two. The steps below search for "\n" only.
        std::string text = replaceAll(replaceAll(std::string(input), "\r\n", "\n"), "\r", "\n");
        if (text.size() >= 7 && text.starts_with("%YAML") && (text[5] == ':' || text[5] == ' ') &&
            ((text[6] >= '0' && text[6] <= '9') || text[6] == '.')) {
            std::size_t nl = text.find('\n');
            if (nl != std::string::npos) {
                text.erase(0, nl + 1);
                ++offset_;
            }
        }
        // Comment lines at the very top are removed one by one, each counted in the offset. A last
        // comment without a line end stays and is skipped later as an empty line.
        while (!text.empty() && text[0] == '#') {
            std::size_t nl = text.find('\n');
            if (nl == std::string::npos) break;
            text.erase(0, nl + 1);
            ++offset_;
        }
        if (text.starts_with("---")) {
            std::size_t nl = text.find('\n');
            if (nl != std::string::npos) {
                text.erase(0, nl + 1);
                ++offset_;
                // The end marker is looked for only after a "---" line was removed, and it counts
                // only if nothing but white space follows it up to the end of the text. Dots in
                // the middle of the content therefore stay.
                for (std::size_t p = text.find("..."); p != std::string::npos; p = text.find("...", p + 1)) {
                    bool onlySpace = true;
                    for (std::size_t q = p + 3; q < text.size() && onlySpace; ++q) {
                        char c = text[q];
                        onlySpace = c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r';
                    }
                    if (onlySpace) {
                        text.erase(p);
                        break;
                    }
                }
            }
        }
        return text;
    }

    // Parses text as a block of its own, where offset is the number of document lines before its
    // first line. The nesting guard lives as long as the call.
    Value parseBlock(int offset, std::string_view text) {
        NestingLevel level(state_);
        parser nested(offset, totalLineCount_, references_, referencesInProgress_, state_);
        return nested.doParse(text);
    }

    // If the name belongs to an anchor that is still being parsed, the alias lies inside its own
    // target. With "a" and "b" open and an alias to "a", the message lists "a, b, a".
    [[noreturn]] void missingReference(const std::string& name) {
        for (std::size_t k = 0; k < referencesInProgress_.size(); ++k) {
            if (referencesInProgress_[k] != name) continue;
            std::string list;
            for (std::size_t m = k; m < referencesInProgress_.size(); ++m) list += referencesInProgress_[m] + ", ";
            list += name;
            parseError("Circular reference [" + list + "] detected for reference \"" + name + "\".");
        }
        parseError("Reference \"" + name + "\" does not exist.");
    }

    // Collects the lines that belong to the current entry, cuts off their common indentation and
    // joins them. The cursor ends on the last line taken, so the main loop goes on with the next
    // one. Without a given indentation, the first non-empty line below sets it.
    std::string getNextEmbedBlock(std::optional<int> indentation, bool inSequence) {
        int oldIndentation = currentLineIndentation();
        if (!moveToNextLine()) return "";
        std::optional<int> newIndent;
        if (!indentation) {
            int movements = 0;
            bool eof = false;
            do {
                eof = false;
                if (isCurrentLineEmpty()) {
                    eof = !moveToNextLine();
                    if (!eof) ++movements;
                } else {
                    newIndent = currentLineIndentation();
                }
            } while (!eof && !newIndent);
            // The search for the indentation is undone, so the skipped blank and comment lines
            // become part of the block and its line numbers stay right.
            for (int k = 0; k < movements; ++k) moveToPreviousLine();
            if (!isCurrentLineEmpty() && newIndent == 0 && !isStringUnIndentedCollectionItem())
                parseError("Indentation problem.");
        } else {
            newIndent = indentation;
        }
        auto fromIndent = [&]() -> std::string {
            std::size_t col = static_cast<std::size_t>(newIndent.value_or(0));
            return col >= currentLine_.size() ? std::string() : currentLine_.substr(col);
        };
        std::vector<std::string> data;
        if (!newIndent || currentLineIndentation() >= *newIndent) {
            data.push_back(fromIndent());
        } else if (isCurrentLineEmpty()) {
            data.push_back(currentLine_);
        } else {
            // The next line lies further left than the block's column, so the block is empty and
            // that line is given back to the main loop.
            moveToPreviousLine();
            return "";
        }
        // After a bare "-", a following dash at the same column is the next item of the same list
        // rather than the content of this one. The current item is then empty.
        if (inSequence && newIndent && oldIndentation == *newIndent && !data[0].empty() && data[0][0] == '-') {
            moveToPreviousLine();
            return "";
        }
        bool isItUnindentedCollection = isStringUnIndentedCollectionItem();
        bool isItComment = isCurrentLineComment();
        while (moveToNextLine()) {
            // While the block has begun with comments only, the decision whether it is a list at
            // its key's column is put off to the next line.
            if (isItComment && !isItUnindentedCollection) {
                isItUnindentedCollection = isStringUnIndentedCollectionItem();
                isItComment = isCurrentLineComment();
            }
            int indent = currentLineIndentation();
            // In a list written at its key's column, a line at that column without a dash is the
            // next key of the outer mapping: after "a:" and "- 1", the line "b: 2" ends the block.
            if (isItUnindentedCollection && !isCurrentLineEmpty() && !isStringUnIndentedCollectionItem() && newIndent &&
                indent == *newIndent) {
                moveToPreviousLine();
                break;
            }
            // Blank lines are kept because they matter inside block scalars and keep the line
            // count right.
            if (isCurrentLineBlank()) {
                data.push_back(fromIndent());
                continue;
            }
            if (!newIndent || indent >= *newIndent) {
                data.push_back(fromIndent());
            } else if (isCurrentLineComment()) {
                // A comment further left than the block does not end it.
                data.push_back(currentLine_);
            } else if (indent == 0) {
                // The outer block's own indentation has been stripped already, so its next entry
                // starts at column 0. A column between 0 and the block's own, such as 2 in a block
                // indented by 4, fits neither level and throws.
                moveToPreviousLine();
                break;
            } else {
                parseError("Indentation problem.");
            }
        }
        std::string out;
        for (std::size_t k = 0; k < data.size(); ++k) {
            if (k) out += '\n';
            out += data[k];
        }
        return out;
    }

    Value doParseLines(std::string_view input) {
        currentLineIndex_ = -1;
        currentLine_.clear();
        std::string text = cleanup(input);
        auto lines = php::Explode("\n", text);
        lines_.assign(lines.begin(), lines.end());
        parsedLineCount_ = static_cast<int>(lines_.size());
        // Only the top parser still has -1 here.
        if (totalLineCount_ == -1) totalLineCount_ = parsedLineCount_;
        if (!moveToNextLine()) return nullptr;
        while (isCurrentLineEmpty())
            if (!moveToNextLine()) return nullptr;
        lineTag(currentLine_, false);

        ArrayPtr dataPtr = std::make_shared<Array>();
        Array& data = *dataPtr;
        // The first entry decides whether the block is a list or a mapping, and the other kind is
        // an error from then on.
        enum { none, sequence, mapping } context = none;
        // Set by a merge key and kept for the rest of the block, so that later keys may replace
        // merged ones without being reported as duplicates.
        bool allowOverwrite = false;
        // Starts as the whole text and later takes the value parsed last in a mapping. If it is a
        // string equal to the first line once trimmed, the block is read as that one scalar.
        Value comparison = text;

        do {
            // In a do-while loop, continue jumps to the condition, which moves the cursor on.
            if (isCurrentLineEmpty()) continue;
            if (currentLine_[0] == '\t') parseError("A YAML file cannot contain tabs as indentation.");
            std::optional<SequenceItem> item;
            std::optional<MappingLine> mapLine;
            if (currentLine_[0] == '-') item = matchSequenceItem(php::Rtrim(currentLine_));
            if (!item) {
                mapLine = matchMappingLine(php::Rtrim(currentLine_));
                // In "foo # bar: baz" the colon belongs to a comment, so the line is no mapping.
                // Quoted keys may contain " #".
                if (mapLine && mapLine->key.find(" #") != std::string::npos && mapLine->key[0] != '"' &&
                    mapLine->key[0] != '\'')
                    mapLine.reset();
            }
            if (item) {
                if (context == mapping) parseError("You cannot define a sequence item when in a mapping.");
                std::optional<std::string> anchor;
                std::optional<std::string> value = item->value;
                if (value && !value->empty() && (*value)[0] == '&') {
                    if (auto ref = matchReference(*value)) {
                        anchor = ref->name;
                        // The name is noted before the value is parsed, so that an alias to it
                        // from inside that value is reported as circular. It is removed once the
                        // value is stored.
                        referencesInProgress_.push_back(ref->name);
                        value = ref->value;
                    }
                }
                if (value && value->size() > 1 && value->starts_with("? "))
                    parseError("Complex mappings are not supported.");
                Value v;
                std::string_view trimmed = value ? php::Ltrim(*value, " ") : std::string_view();
                if (value && trimmed.starts_with("-")) {
                    // The nested block starts on this same line, so its offset is this line's
                    // index, without the added one used when a block starts on the next line. It
                    // must be read before getNextEmbedBlock moves the cursor.
                    int line = currentLineIndex_ + offset_;
                    // For "- - a" the lead is one space, so the nested text starts at column 2
                    // with "- a" and takes in the following lines from that column on.
                    std::size_t indentation = item->lead.size() + 1;
                    std::string block =
                        indentation >= currentLine_.size() ? std::string() : currentLine_.substr(indentation);
                    block += "\n" + getNextEmbedBlock(static_cast<int>(indentation), true);
                    v = parseBlock(line, php::Rtrim(block));
                } else if (!value || php::Trim(*value, " ").empty() || trimmed.starts_with("#")) {
                    int line = currentLineIndex_ + offset_ + 1;
                    v = parseBlock(line, getNextEmbedBlock(std::nullopt, true));
                } else {
                    lineTag(trimmed, true);
                    std::optional<SequenceMapping> seqMap;
                    // A tagged block scalar such as "!t |" must be caught before the general tag
                    // case below, because parseValue reads its lines directly from this parser.
                    if (matchBlockScalarHeader(*value, true)) {
                        v = parseValue(*value, false);
                    } else if ((*value)[0] == '!' || (seqMap = matchSequenceMapping(trimTag(*value)))) {
                        std::string block = *value;
                        // For "- a: 1" with "  b: 2" below it, the column is 0 + 1 + 1 = 2, so the
                        // nested block reads "a: 1" and "b: 2" as one mapping.
                        if (isNextLineIndented() || (seqMap && seqMap->value == ">-"))
                            block +=
                                "\n" + getNextEmbedBlock(
                                           currentLineIndentation() + static_cast<int>(item->lead.size()) + 1, false);
                        v = parseBlock(currentLineIndex_ + offset_, block);
                    } else {
                        v = parseValue(*value, false);
                    }
                }
                data.push(v);
                if (anchor && *anchor != "0") {
                    (*references_)[*anchor] = data.last();
                    referencesInProgress_.pop_back();
                }
                context = sequence;
            } else if (mapLine) {
                if (context == sequence) parseError("You cannot define a mapping item when in a sequence.");
                context = mapping;
                std::string key;
                {
                    // The key is evaluated with an empty anchor table and counters of its own, so
                    // it cannot use the document's anchors or change its limits.
                    References noReferences;
                    parserState own;
                    std::size_t k = 0;
                    Value kv = parseScalar(mapLine->key, nullptr, k, true, noReferences, &own).value;
                    // Integer keys are turned into their decimal text, so 12 and "12" name the
                    // same entry. Floats and the remaining non-string kinds are refused.
                    if (kv.kind() == Value::Kind::floating)
                        parseError("Numeric keys are not supported. Quote your evaluable mapping keys instead.");
                    if (kv.kind() == Value::Kind::integer)
                        key = std::to_string(kv.asInt());
                    else if (kv.isString())
                        key = kv.asString();
                    else
                        parseError("Non-string keys are not supported. Quote your evaluable mapping keys instead.");
                }
                std::optional<std::string> value = mapLine->value;
                std::optional<std::string> mergeAnchor;
                std::optional<std::string> anchor;
                bool mergeNode = false;
                if (key == "<<") {
                    // A merge key with an anchor, as in "<<: &a", is not merged here. It runs on
                    // to the nested block below, which is both stored under the anchor and united
                    // with the data.
                    if (value && !value->empty() && (*value)[0] == '&' && value->size() > 1 && (*value)[1] != ' ') {
                        std::size_t end = value->find(' ', 1);
                        mergeAnchor = value->substr(1, end == std::string::npos ? std::string::npos : end - 1);
                    } else {
                        mergeNode = true;
                        allowOverwrite = true;
                        merge(data, value, comparison);
                    }
                } else if (value && !value->empty() && (*value)[0] == '&') {
                    if (auto ref = matchReference(*value)) {
                        anchor = ref->name;
                        referencesInProgress_.push_back(ref->name);
                        value = ref->value;
                    }
                }
                if (!mergeNode) {
                    // A value that starts with "#" is a comment, so the key counts as having no
                    // value on its line.
                    bool present = value && !value->empty() && (*value)[0] != '#';
                    if (present) lineTag(*value, true);
                    auto store = [&](const std::string& k, Value v) {
                        // isset is false for a stored null, so a key whose earlier value was null
                        // can be given again without an error.
                        if (!allowOverwrite && data.isset(k)) parseError("Duplicate key \"" + k + "\" detected.");
                        data.set(k, std::move(v));
                    };
                    if (!present || key == "<<") {
                        // A key with no deeper block and no list at its own column below it gets
                        // null.
                        if (!isNextLineIndented() && !isNextLineUnIndentedCollection()) {
                            store(key, nullptr);
                        } else {
                            // Taken before the block is collected, because collecting moves the
                            // cursor past it.
                            int line = currentLineIndex_ + offset_ + 1;
                            Value v = parseBlock(line, getNextEmbedBlock(std::nullopt, false));
                            comparison = v;
                            if (mergeAnchor) {
                                (*references_)[*mergeAnchor] = v;
                                unionInto(data, v);
                            } else {
                                store(key, v);
                            }
                        }
                    } else {
                        Value v = parseValue(std::string(php::Rtrim(*value)), true);
                        comparison = v;
                        store(key, v);
                    }
                    if (anchor && *anchor != "0") {
                        (*references_)[*anchor] = *data.get(key);
                        referencesInProgress_.pop_back();
                    }
                }
            } else {
                // The line is neither an item nor a key, so it can only be part of a scalar or
                // flow collection that makes up the whole block.
                char c = currentLine_[0];
                if (c == '"' || c == '\'') {
                    if (context != none) parseError("Unable to parse.");
                    std::size_t column = 0;
                    std::string quoted = lexInlineQuotedString(column);
                    return inlineParse(quoted, *references_, state_);
                }
                if (c == '[' || c == '{') {
                    if (context != none) parseError("Unable to parse.");
                    std::size_t column = 0;
                    std::string flow = lexInlineStructure(column, c == '[' ? ']' : '}', true);
                    Value v = inlineParse(flow, *references_, state_);
                    // Only blank lines and comments may follow a flow collection that makes up the
                    // whole block.
                    while (moveToNextLine())
                        if (!isCurrentLineEmpty()) parseError("Unable to parse.");
                    return v;
                }
                if (currentLine_ == "---") parseError("Multiple documents are not supported.");
                if (currentLine_.size() > 1 && currentLine_.starts_with("? "))
                    parseError("Complex mappings are not supported.");
                if (comparison.isString() && php::Trim(comparison.asString()) == lines_[0])
                    return inlineParse(lines_[0], *references_, state_);
                // If even the first line has no structure, the whole block may be one plain string
                // over several lines. A parse error from that attempt gives way to the general
                // message below, while other error types are passed on.
                if (currentLineIndex_ == 0) {
                    std::string joined = multilineString();
                    try {
                        return inlineParse(php::Trim(joined), *references_, state_);
                    } catch (const Error& e) {
                        if (e.type != Error::Type::ParseException) throw;
                    }
                }
                parseError("Unable to parse.");
            }
        } while (moveToNextLine());

        // A mapping whose merges added no keys also ends up as null.
        if (data.keys.empty()) return nullptr;
        return dataPtr;
    }

    // Adds the entries of an alias, an inline value or the nested block below to the mapping. Keys
    // already present are not changed.
    void merge(Array& data, const std::optional<std::string>& value, Value& comparison) {
        if (value && !value->empty() && (*value)[0] == '*') {
            std::string name(aliasName(php::Rtrim(std::string_view(*value).substr(1))));
            auto it = references_->find(name);
            if (it == references_->end()) missingReference(name);
            // A merged alias counts toward the alias limit like one used as a value.
            countAlias(state_, it->second);
            if (!it->second.isArray()) parseError("YAML merge keys used with a scalar value instead of an array.");
            mergeKeys(data, *it->second.asArray());
            return;
        }
        std::string text = value && !value->empty() ? *value : getNextEmbedBlock(std::nullopt, false);
        int line = currentLineIndex_ + offset_ + 1;
        Value parsed = parseBlock(line, text);
        if (!parsed.isArray()) parseError("YAML merge keys used with a scalar value instead of an array.");
        const Array& result = *parsed.asArray();
        // An entry under "0" marks the source as a list of mappings. They are merged in order and
        // the first to hold a key wins: from "[{x: 1}, {x: 2}]" the result is x = 1.
        if (result.isset("0")) {
            for (const auto& k : result.keys) {
                const Value& itemValue = result.values.at(k);
                if (itemValue.isTagged())
                    typeError(
                        "Symfony\\Component\\Yaml\\Exception\\ParseException::__construct(): Argument #3 "
                        "($snippet) must be of type ?string, Symfony\\Component\\Yaml\\Tag\\TaggedValue given");
                if (!itemValue.isArray()) parseError("Merge items must be arrays.");
                mergeKeys(data, *itemValue.asArray());
            }
        } else {
            mergeKeys(data, result);
        }
        comparison = text;
    }

    // ---- Values that may continue over several lines ----

    Value parseValue(const std::string& value, bool inMapping) {
        // The value is never empty here, because callers send blank values to the nested block
        // path.
        char first = value[0];
        if (first == '*') {
            std::string name(aliasName(std::string_view(value).substr(1)));
            auto it = references_->find(name);
            if (it == references_->end()) missingReference(name);
            countAlias(state_, it->second);
            return it->second;
        }
        if (first == '!' || first == '>' || first == '|') {
            if (auto header = matchBlockScalarHeader(value, false)) {
                // The modifiers are split in two: for "2-" the chomping is "-" and the indentation
                // is 2.
                std::string chomping;
                for (char c : header->modifiers)
                    if (c < '0' || c > '9') chomping += c;
                int indentation = blockScalarIndentation(header->modifiers);
                std::string text = parseBlockScalar(header->style, chomping, indentation);
                // An absent tag or a bare "!" leaves the text a plain string. Other tags apart
                // from "!!binary" are kept, without their "!", around the text.
                if (header->tag.empty() || header->tag == "!") return text;
                if (header->tag == "!!binary") return evaluateBinaryScalar(text);
                return std::make_shared<TaggedValue>(TaggedValue{header->tag.substr(1), text});
            }
        }
        if (first == '"' || first == '\'' || first == '[' || first == '{') {
            // The value is the tail of the current line, so the difference of the trimmed lengths
            // is its start: for 'key: "v"' that is 8 - 3 = 5.
            std::size_t column = php::Rtrim(currentLine_).size() - php::Rtrim(value).size();
            if (first == '"' || first == '\'') {
                std::string quoted = lexInlineQuotedString(column);
                Value v = inlineParse(quoted, *references_, state_);
                if (column < currentLine_.size()) {
                    // The lexer may have moved on several lines, so the check looks at the line
                    // where the closing quote stood. What remains there after removing a comment
                    // is an error.
                    std::string rest = pregReplaceComment(std::string_view(currentLine_).substr(column), 0);
                    if (!rest.empty() && rest != "0") parseError("Unexpected characters near \"" + rest + "\".");
                }
                return v;
            }
            std::string flow = lexInlineStructure(column, first == '[' ? ']' : '}', true);
            return inlineParse(flow, *references_, state_);
        }
        // A plain scalar, perhaps folded over the following more indented lines.
        std::vector<std::string> collected;
        while (moveToNextLine()) {
            // A line without a leading space ends the scalar, and a completely empty line is such
            // a line. A line of spaces only goes on and is folded in as a line break.
            if (currentLineIndentation() == 0) {
                moveToPreviousLine();
                break;
            }
            if (isCurrentLineComment()) break;
            // A ": " in a continuation line means that a mapping entry stands where only text may
            // follow, so it is refused rather than folded in.
            if (inMapping && currentLine_.find(": ") != std::string::npos)
                parseError("A colon cannot be used in an unquoted mapping value.");
            collected.emplace_back(php::Trim(currentLine_));
        }
        std::string joined = value;
        bool previousEmpty = false;
        // Lines are joined by one space, and a blank line becomes a line break instead: "a", "b",
        // "" and "c" give "a b\nc".
        for (const auto& line : collected) {
            if (line.empty())
                joined += "\n";
            else if (previousEmpty)
                joined += line;
            else
                joined += " " + line;
            previousEmpty = line.empty();
        }
        Value v = inlineParse(joined, *references_, state_);
        // The same rule holds for the evaluated text, so "a: b: c" is refused instead of giving
        // the string "b: c".
        if (inMapping && v.isString() && first != '"' && first != '\'' && first != '[' && first != '{' &&
            first != '!' && v.asString().find(": ") != std::string::npos)
            parseError("A colon cannot be used in an unquoted mapping value.");
        return v;
    }

    int blockScalarIndentation(const std::string& modifiers) {
        std::int64_t n = intCast(modifiers);
        // The smallest 64-bit integer has no positive counterpart, so it must be handled before
        // the sign is dropped below.
        if (n == std::numeric_limits<std::int64_t>::min())
            typeError(
                "Symfony\\Component\\Yaml\\Parser::parseBlockScalar(): Argument #3 ($indentation) must be of "
                "type int, float given");
        // The sign belongs to the chomping, so "-2" and "2-" both give an indentation of 2. Larger
        // numbers than an int can hold are capped.
        n = n < 0 ? -n : n;
        return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(n);
    }

    // Reads the lines of a "|" or ">" value with the cursor on its header line. It leaves the
    // cursor on the last line that belongs to the text.
    std::string parseBlockScalar(char style, const std::string& chomping, int indentation) {
        if (!moveToNextLine()) return "";
        auto blank = [&]() { return php::Trim(currentLine_, " ").empty(); };
        std::vector<std::string> text;
        bool notEOF = true;
        while (notEOF && blank()) {
            // Each blank line before the first text line becomes one empty entry, which later
            // gives one line break.
            if ((notEOF = moveToNextLine())) text.emplace_back();
        }
        // Without an indentation in the header, the first non-blank line sets it. If that line
        // stands at column 0, the scalar has no text of its own.
        if (indentation == 0) indentation = currentLineIndentation();
        if (indentation > 0) {
            std::size_t width = static_cast<std::size_t>(indentation);
            while (notEOF) {
                if (blank()) {
                    // Spaces beyond the indentation are content even on an otherwise blank line.
                    text.push_back(currentLine_.size() > width ? currentLine_.substr(width) : std::string());
                } else {
                    // PCRE refuses a repeat count above 65535 in the indentation pattern.
                    if (indentation > 65535)
                        warningError("preg_match(): Compilation failed: number too big in {} quantifier");
                    if (static_cast<std::size_t>(currentLineIndentation()) < width) break;
                    text.push_back(currentLine_.substr(width));
                }
                notEOF = moveToNextLine();
            }
        } else if (notEOF) {
            text.emplace_back();
        }
        // The joining below puts breaks only between entries, so an empty last entry is what
        // produces the break at the end of the text. It is added when another line follows in this
        // block, or when the block's end is not yet the end of the document.
        if (notEOF) {
            text.emplace_back();
            moveToPreviousLine();
        } else if (offset_ + currentLineIndex_ < totalLineCount_ - 1) {
            text.emplace_back();
        }
        std::string out;
        if (style == '|') {
            for (std::size_t k = 0; k < text.size(); ++k) {
                if (k) out += '\n';
                out += text[k];
            }
        } else {
            // Folding joins neighbouring lines with a space, while lines that start with a space
            // keep their breaks. The entries "a", "b", "", "c" and "" give "a b\nc\n".
            bool previousIndented = false, previousEmpty = false;
            for (std::size_t k = 0; k < text.size(); ++k) {
                const std::string& line = text[k];
                if (line.empty()) {
                    out += "\n";
                    previousIndented = false;
                    previousEmpty = true;
                } else if (line[0] == ' ') {
                    out += "\n" + line;
                    previousIndented = true;
                    previousEmpty = false;
                } else if (previousIndented) {
                    out += "\n" + line;
                    previousIndented = false;
                    previousEmpty = false;
                } else if (k == 0 || previousEmpty) {
                    out += line;
                    previousEmpty = false;
                } else {
                    out += " " + line;
                    previousEmpty = false;
                }
            }
        }
        // Without a sign, one final break is kept at most: "x\n\n\n" becomes "x\n". The size check
        // matters because erase throws for a position beyond the end. With "-" all final breaks
        // go, and with "+" neither branch runs and all stay.
        if (chomping.empty()) {
            std::size_t end = out.size();
            while (end > 0 && out[end - 1] == '\n') --end;
            if (end < out.size()) out.erase(end + 1);
        } else if (chomping == "-") {
            std::size_t end = out.size();
            while (end > 0 && out[end - 1] == '\n') --end;
            out.erase(end);
        }
        return out;
    }

    // A document that is one plain string over several lines.
    std::string multilineString() {
        std::string value;
        bool previousEmpty = false, previousBackslash = false;
        // This goes through all lines of the block directly and leaves the cursor alone.
        for (const auto& line : lines_) {
            std::string_view trimmed = php::Trim(line);
            if (!trimmed.empty() && trimmed[0] == '#') continue;
            if (offset_ == 0 && !line.empty() && line[0] == ' ') parseError("Unable to parse.");
            if (line.find(": ") != std::string::npos)
                parseError("Mapping values are not allowed in multi-line blocks.");
            if (trimmed.empty()) {
                value += "\n";
                previousEmpty = true;
                previousBackslash = false;
                continue;
            }
            // The first line gets a space in front of it too; the caller trims the result.
            if (!previousEmpty && !previousBackslash) value += " ";
            // A backslash at the end of a line is dropped and joins the next line without a space,
            // so "ab\" and "cd" give "abcd".
            if (!line.empty() && line.back() == '\\') {
                value += php::Ltrim(std::string_view(line).substr(0, line.size() - 1));
                previousBackslash = true;
            } else {
                value += trimmed;
                previousBackslash = false;
            }
            previousEmpty = false;
        }
        return value;
    }

    // Copies a quoted string, from the opening quote at column to the closing one, into a single
    // line. Quotes and escapes stay in the output for the inline parser. On return, column points
    // just behind the closing quote, possibly on a later line.
    std::string lexInlineQuotedString(std::size_t& column) {
        char quote = currentLine_[column];
        std::string out(1, quote);
        ++column;
        bool previousEmpty = false, previousBackslash = false, first = true;
        for (;;) {
            // From the second line on, leading spaces are dropped. A blank line adds a line break,
            // and a text line adds one space unless a blank line or an escaped line break came
            // before it.
            if (!first) {
                while (column < currentLine_.size() && currentLine_[column] == ' ') ++column;
                if (php::Trim(currentLine_, " ").empty())
                    out += "\n";
                else if (!previousEmpty && !previousBackslash)
                    out += " ";
            }
            first = false;
            for (; column < currentLine_.size(); ++column) {
                char c = currentLine_[column];
                // In single quotes a backslash is an ordinary character. In double quotes it is
                // copied together with the next character, so an escaped quote does not end the
                // string, and one at the end of the line is left out.
                if (c == '\\') {
                    if (quote == '\'') {
                        out += c;
                    } else if (column + 1 < currentLine_.size()) {
                        out += c;
                        out += currentLine_[++column];
                    }
                    continue;
                }
                if (c == quote) {
                    // Two single quotes in a row stand for one inside the string, so both are
                    // copied and the string goes on.
                    if (quote == '\'' && column + 1 < currentLine_.size() && currentLine_[column + 1] == '\'') {
                        out += "''";
                        ++column;
                        continue;
                    }
                    out += c;
                    ++column;
                    return out;
                }
                out += c;
            }
            previousEmpty = php::Trim(currentLine_, " ").empty();
            previousBackslash = false;
            if (!previousEmpty && quote == '"') {
                // An odd number of backslashes at the end means that the last one escapes the line
                // break: with three, the first two form a pair and the third joins the lines.
                std::size_t n = 0;
                for (std::size_t k = currentLine_.size(); k > 0 && currentLine_[k - 1] == '\\'; --k) ++n;
                previousBackslash = n % 2 == 1;
            }
            if (!moveToNextLine()) parseError("Malformed inline YAML string.");
            column = 0;
        }
    }

    // Skips blanks and crosses line ends. The result is true only if a space or tab was skipped,
    // so a bare line break does not count. At the end of the text, column equals the line's
    // length.
    bool consumeWhitespaces(std::size_t& column) {
        bool consumed = false;
        for (;;) {
            while (column < currentLine_.size() && (currentLine_[column] == ' ' || currentLine_[column] == '\t')) {
                ++column;
                consumed = true;
            }
            if (column < currentLine_.size()) return consumed;
            if (!moveToNextLine()) return consumed;
            column = 0;
        }
    }

    // Reads plain text up to a flow character or a comment. Blanks inside the text are kept, and
    // only a "#" after a blank starts a comment.
    std::string lexUnquotedString(std::size_t& column) {
        std::size_t start = column;
        while (column < currentLine_.size()) {
            char c = currentLine_[column];
            if (c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == ':') break;
            if (c == ' ' || c == '\t') {
                std::size_t k = column;
                while (k < currentLine_.size() && (currentLine_[k] == ' ' || currentLine_[k] == '\t')) ++k;
                if (k < currentLine_.size() && currentLine_[k] == '#') break;
                column = k;
                continue;
            }
            ++column;
        }
        // No progress means a character that fits nowhere, such as the brace in "[a}". Without the
        // error, the caller's loop would meet the same character for ever.
        if (column == start) parseError("Malformed unquoted YAML string.");
        return currentLine_.substr(start, column - start);
    }

    // The leading "&" or "*" is included. A colon does not end the name.
    std::string lexInlineAnchorOrAlias(std::size_t& column) {
        std::size_t start = column++;
        while (column < currentLine_.size()) {
            char c = currentLine_[column];
            if (c == ' ' || c == '\t' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') break;
            ++column;
        }
        return currentLine_.substr(start, column - start);
    }

    // Rewrites a flow collection as one line without comments, starting at the opening bracket.
    // Inner collections recurse with the same cursor and column.
    std::string lexInlineStructure(std::size_t& column, char closing, bool endOfLineCheck) {
        NestingLevel level(state_);
        std::string out(1, currentLine_[column]);
        ++column;
        for (;;) {
            consumeWhitespaces(column);
            while (column < currentLine_.size()) {
                char c = currentLine_[column];
                if (c == '#') {
                    // Moving to the line's end drops the comment and lets the outer loop fetch the
                    // next line.
                    column = currentLine_.size();
                    break;
                }
                if (c == closing) {
                    out += c;
                    ++column;
                    // Only the outermost collection must end its line, since an inner one is
                    // followed by commas and brackets.
                    if (endOfLineCheck) {
                        std::string_view rest = std::string_view(currentLine_).substr(column);
                        std::string_view r = php::Ltrim(rest, " ");
                        if (!r.empty() && r[0] != '#')
                            parseError("Unexpected token \"" + std::string(php::Trim(rest)) + "\".");
                    }
                    return out;
                }
                if (c == '"' || c == '\'') {
                    out += lexInlineQuotedString(column);
                } else if (c == '&' || c == '*') {
                    out += lexInlineAnchorOrAlias(column);
                } else if (c == ',' || c == ':') {
                    out += c;
                    ++column;
                } else if (c == '[' || c == '{') {
                    out += lexInlineStructure(column, c == '[' ? ']' : '}', false);
                } else {
                    out += lexUnquotedString(column);
                }
                // A run of blanks, even across lines, becomes one space. The call may change the
                // current line, so the loop condition reads it again.
                if (consumeWhitespaces(column)) out += " ";
            }
            if (!moveToNextLine()) parseError("Malformed inline YAML string.");
            column = 0;
        }
    }
};

}  // namespace

// The next key is the number of entries, so an array filled only through this method has the keys
// "0", "1", "2" and stays a list.
void Array::push(Value v) { set(std::to_string(keys.size()), std::move(v)); }

// The key list holds the order and the map holds the values, and both must contain the same keys.
// Replacing a value keeps the key's first position.
void Array::set(const std::string& key, Value v) {
    auto it = values.find(key);
    if (it == values.end()) {
        keys.push_back(key);
        values.emplace(key, std::move(v));
    } else {
        it->second = std::move(v);
    }
}

// As with PHP's isset, a key that holds null counts as not set.
bool Array::isset(const std::string& key) const {
    auto it = values.find(key);
    return it != values.end() && !it->second.isNull();
}

// A key that holds null still gives a pointer; only a missing key gives nullptr. The pointer
// refers to the stored entry and must not be used after that entry is gone.
const Value* Array::get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// The keys must be "0", "1" and so on in exactly this order. An empty array counts as a list.
bool Array::isList() const {
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k] != std::to_string(k)) return false;
    return true;
}

std::string Error::className() const {
    switch (type) {
    case Type::ParseException: return "ParseException";
    case Type::ErrorException: return "ErrorException";
    case Type::TypeError: return "TypeError";
    }
    return "";
}

std::expected<Value, Error> Parse(std::string_view text) {
    if (!php::isValidUtf8(text))
        return std::unexpected(
            Error{Error::Type::ParseException, "The YAML value does not appear to be valid UTF-8.", 0});
    // The counters live in this call, so the limits apply to one document, and the state outlives
    // the parser that refers to it.
    parserState state;
    parser top(0, -1, std::make_shared<References>(), {}, state);
    try {
        return top.doParse(text);
    } catch (Error& e) {
        return std::unexpected(std::move(e));
    }
}

std::expected<void, Error> unionWith(Array& target, const Value& value) {
    try {
        unionInto(target, value);
        return {};
    } catch (Error& e) {
        return std::unexpected(std::move(e));
    }
}

// Copies the tree recursively into PHP values. Tags are dropped and only the value inside them is
// kept.
php::Value toPhp(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null: return nullptr;
    case Value::Kind::boolean: return value.asBool();
    case Value::Kind::integer: return value.asInt();
    case Value::Kind::floating: return value.asFloat();
    case Value::Kind::string: return value.asString();
    case Value::Kind::tagged: return toPhp(value.asTagged()->value);
    case Value::Kind::array: {
        const Array& a = *value.asArray();
        // The keys decide the shape, not the YAML syntax: a mapping with the keys 0 and 1 in order
        // becomes a list, and so does an empty array.
        if (a.isList()) {
            php::List list;
            list.reserve(a.keys.size());
            for (const auto& k : a.keys) list.push_back(toPhp(a.values.at(k)));
            return list;
        }
        php::Object o;
        for (const auto& k : a.keys) o.Set(k, toPhp(a.values.at(k)));
        return o;
    }
    }
    return nullptr;
}

}  // namespace ravlin::yaml
