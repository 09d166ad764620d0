/*
 * Reads one text value from the keyboard and draws it in a box with a visible cursor. Keys arrive
 * in onKey, which edits typedValue and cursorPosition and sets the state; renderTheme picks the
 * frame from that state and lets addCursor fit the value into the box. Positions count characters,
 * while room in the frame counts display columns, so the two must not be mixed. Text sets the
 * prompt up, runs it, and passes a failure on to the fallback answerers.
 */
#include <algorithm>

#include "tunnel/console/prompts/Prompt.h"
#include "tunnel/console/prompts/WordBoundaries.h"

namespace ravlin::console::prompts {

namespace {

// Gives the byte length that a UTF-8 lead byte announces: 0xC3, which opens "é", gives 2.
// Continuation bytes and bytes that cannot lead a character count as single pieces.
std::size_t pieceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// The text cut by the lead-byte rule; a piece never runs past the end.
std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = std::min(pieceLength((unsigned char)text[i]), text.size() - i);
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

bool oneOf(const std::string& key, std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

class textPrompt : public base {
public:
    textPrompt(Env env, requirement rule) : base(std::move(env)) { required = std::move(rule); }

    std::string klass() const override { return "Quandor\\Prompts\\TextPrompt"; }
    PromptValue validationValue() const override { return typedValue; }

    void deleteWordBackward() {
        if (cursorPosition == 0) return;
        // With "foo bar" and the cursor at 7 the word starts at 4, which leaves "foo " and the
        // cursor at 4. Text after the cursor is kept.
        int a = findWordStartBeforeCursor(mbSubstr(typedValue, 0, cursorPosition));
        typedValue = mbSubstr(typedValue, 0, a) + mbSubstr(typedValue, cursorPosition);
        cursorPosition = a;
    }

    void onKey(const std::string& key) override {
        // A key that starts with escape is handled whole and returns below, known or not, so its
        // bytes are not typed into the value.
        bool control = (!key.empty() && key[0] == '\x1b') || oneOf(key, {"\x02", "\x06", "\x01", "\x05"});
        if (control) {
            int length = mbStrlen(typedValue);
            if (oneOf(key, {"\x1b[D", "\x1bOD", "\x02"})) {
                cursorPosition = std::max(0, cursorPosition - 1);
            } else if (oneOf(key, {"\x1b[C", "\x1bOC", "\x06"})) {
                cursorPosition = std::min(length, cursorPosition + 1);
            } else if (oneOf(key, {"\x1b[1~", "\x1bOH", "\x1b[H", "\x1b[7~", "\x01"})) {
                cursorPosition = 0;
            } else if (oneOf(key, {"\x1b[4~", "\x1bOF", "\x1b[F", "\x1b[8~", "\x05"})) {
                cursorPosition = length;
            } else if (key == "\x1b[3~") {
                // At the end of the value the second part starts past the last character and is
                // empty, so Delete changes nothing there.
                typedValue = mbSubstr(typedValue, 0, cursorPosition) + mbSubstr(typedValue, cursorPosition + 1);
            } else if (key == "\x1b\x7f") {
                deleteWordBackward();
            }
            return;
        }
        // A paste can bring many characters in one key. They are applied in turn, and a newline
        // submits what stands before it and drops the rest: "ab\ncd" submits "ab".
        for (const auto& piece : pieces(key)) {
            if (piece == "\n") {
                validate();
                // validate reports a failure through state, so a rejected value stays open for
                // editing.
                if (state != "error") state = "submit";
                return;
            }
            if (piece == "\x7f" || piece == "\x08") {
                if (cursorPosition == 0) return;
                typedValue = mbSubstr(typedValue, 0, cursorPosition - 1) + mbSubstr(typedValue, cursorPosition);
                --cursorPosition;
                continue;
            }
            auto [codePoint, ok] = mbOrd(piece);
            // Broken bytes and control characters below 32, such as a tab, are dropped without
            // moving the cursor.
            if (ok && codePoint >= 32) {
                typedValue = mbSubstr(typedValue, 0, cursorPosition) + piece + mbSubstr(typedValue, cursorPosition);
                ++cursorPosition;
            }
        }
    }

    std::string valueWithCursor(int maxWidth) const {
        if (typedValue.empty()) return dim(addCursor(placeholder, 0, maxWidth));
        return addCursor(typedValue, cursorPosition, maxWidth);
    }

    std::string renderTheme() override {
        renderer r = renderer::of(*this);
        int w = env.Width - 6;
        if (state == "error") {
            r.box(truncate(label, w), valueWithCursor(w), "", "yellow", "");
            r.frameText += yellow("  ⚠ " + truncate(error, env.Width - 5)) + "\n";
        } else if (state == "cancel") {
            // A lone "0" counts as empty here, as in PHP, so the placeholder is shown struck out
            // instead.
            const std::string& v = typedValue.empty() || typedValue == "0" ? placeholder : typedValue;
            r.box(truncate(label, w), strike(dim(truncate(v, w))), "", "red", "");
            r.frameText += red("  ⚠ " + cancelMessage) + "\n";
        } else if (state == "submit") {
            r.box(dim(truncate(label, w)), truncate(typedValue, w), "", "gray", "");
        } else {
            r.box(cyan(truncate(label, w)), valueWithCursor(w), "", "gray", "");
            r.hintOrNewLine(hint);
        }
        return r.String();
    }

    std::string label, placeholder, hint, typedValue;
    int cursorPosition = 0;
};

}  // namespace

std::string reverseChunks(std::string_view text) {
    auto list = pieces(text);
    std::string out;
    for (auto it = list.rbegin(); it != list.rend(); ++it) out += *it;
    return out;
}

std::string trimWidthBackwards(std::string_view text, int width) {
    // Trimming cuts at the end, so the text is turned round, cut and turned back to keep its tail:
    // "hello" at width 3 becomes "olleh", "oll", then "llo".
    return reverseChunks(mbStrimwidthOrRaise(reverseChunks(text), width));
}

// Fits the text around the cursor into maxWidth columns; a negative width means no limit. With
// "abcdefghij", cursor 5 and width 6, the room before is 4, so "abcde" is cut to "cde"; one column
// is then left after, which the second ellipsis takes: "…cde", "f" inverted, "…".
std::string addCursor(const std::string& text, int cursor, int maxWidth) {
    std::string before = mbSubstr(text, 0, cursor);
    std::string current = mbSubstr(text, cursor, 1);
    std::string after = mbSubstr(text, cursor + 1);
    // At the end of the text or on a newline there is no glyph to invert, so a blank shows the
    // cursor. The newline itself is written after that blank further down.
    std::string cell = current.empty() || current == "\n" ? " " : current;
    bool limited = maxWidth >= 0;
    int cellWidth = mbWidth(cell);
    // One column is held back for an ellipsis when there is visible text after the cursor.
    int beforeRoom = limited ? maxWidth - (mbWidth(after) > 0 ? 1 : 0) - cellWidth : mbWidth(before);
    bool beforeCut = false;
    if (mbWidth(before) > beforeRoom) {
        before = trimWidthBackwards(before, beforeRoom - 1);
        beforeCut = true;
    }
    int afterRoom = limited ? maxWidth - (mbWidth(before) + cellWidth + (beforeCut ? 1 : 0)) : mbWidth(after);
    bool afterCut = false;
    if (mbWidth(after) > afterRoom) {
        after = mbStrimwidthOrRaise(after, afterRoom - 1);
        afterCut = true;
    }
    std::string out;
    if (beforeCut) out += dim("…");
    out += before;
    out += inverse(cell);
    if (current == "\n") out += "\n";
    out += after;
    if (afterCut) out += dim("…");
    return out;
}

std::pair<std::string, ErrorPtr> Text(const std::string& label, const std::string& placeholder,
                                      const std::string& defaultValue, const Required& required,
                                      const std::string& hint, const Env& env) {
    // The rule is parsed before the prompt exists, so a bad type fails with nothing drawn.
    auto [rule, err] = parseRequired(required);
    if (err) return {"", err};
    auto shared = std::make_shared<textPrompt>(env, rule);
    textPrompt& p = *shared;
    p.label = label;
    p.placeholder = placeholder;
    p.hint = hint;
    p.typedValue = defaultValue;
    if (!defaultValue.empty()) p.cursorPosition = mbStrlen(defaultValue);
    auto failed = p.prompt();
    if (!failed) return {p.typedValue, nullptr};
    auto php = rule.php();
    // The answerers get the label, default and rule, but not the placeholder or hint.
    auto r = fallback<std::string>(failed, [&](prompts::Fallbacks& f) { return f.Text(label, defaultValue, php); });
    return {r.value, r.err};
}

}  // namespace ravlin::console::prompts
