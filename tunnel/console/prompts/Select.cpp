/*
 * Runs the single-choice and multiple-choice list prompts on a shared table of options and a
 * scrolling window around the highlighted one. A key goes to onKey, which offers it to
 * moveHighlight first and then handles ticking and Enter itself. renderTheme builds the frame from
 * `state`, the window and the chosen values. Select and MultiSelect fill in the prompt's fields
 * before calling prompt(), then either read the answer from the same object or pass the failure to
 * the fallback answerer.
 */
#include <algorithm>

#include "tunnel/console/prompts/Prompt.h"
#include "tunnel/console/prompts/Select.h"

namespace ravlin::console::prompts {

namespace {

bool oneOf(const std::string& key, std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Arrow keys are listed in both their CSI and SS3 forms, because the terminal's cursor key mode
// decides which one is sent.
const std::initializer_list<std::string_view> kPrevious = {"\x1b[A", "\x1bOA", "\x1b[D", "\x1bOD", "\x1b[Z",
                                                           "\x10",   "\x02",   "k",      "h"};
const std::initializer_list<std::string_view> kNext = {"\x1b[B", "\x1bOB", "\x1b[C", "\x1bOC", "\t",
                                                       "\x0e",   "\x06",   "j",      "l"};
const std::initializer_list<std::string_view> kHome = {"\x1b[1~", "\x1bOH", "\x1b[H", "\x1b[7~"};
const std::initializer_list<std::string_view> kEnd = {"\x1b[4~", "\x1bOF", "\x1b[F", "\x1b[8~"};

}  // namespace

// Moves the window just far enough to show `i`. With scroll 5 and firstVisible 0, highlighting 5
// gives firstVisible 1, and highlighting 0 afterwards brings it back to 0.
void scrolling::highlight(int i) {
    highlighted = i;
    if (i < firstVisible)
        firstVisible = i;
    else if (i > firstVisible + scroll - 1)
        firstVisible = i - scroll + 1;
}

void scrolling::highlightPrevious(int total) {
    // An empty table has no position to wrap to; total - 1 would be -1.
    if (total == 0) return;
    highlight(highlighted == 0 ? total - 1 : highlighted - 1);
}

void scrolling::highlightNext(int total) {
    if (total == 0) return;
    highlight(highlighted == total - 1 ? 0 : highlighted + 1);
}

// A height of 24 limits a scroll of 50 to 19. The outer max wins on tiny terminals, so at least
// one row remains.
void scrolling::initializeScrolling(int height) { scroll = std::max(1, std::min(scroll, height - 5)); }

// Centres the highlight and pulls the window back near the end of the table. With scroll 5 and 10
// options, position 6 gives 6 - 2 = 4, and position 9 gives 9 - 2 - 2 = 5, so rows 5 to 9 fill the
// window. An even scroll has no middle row; the extra 1 puts the highlight on the upper of the two
// central ones.
void scrolling::scrollToHighlighted(int total) {
    if (highlighted < scroll) return;
    int half = scroll / 2;
    int even = scroll % 2 == 0 ? 1 : 0;
    firstVisible = highlighted - half + even - std::max(0, highlighted + half - total + 1);
}

std::vector<int> scrolling::visible(int total) const {
    // A negative firstVisible counts from the end of the table. The End key on an empty table
    // produces -1, which becomes start 0 here and yields no positions.
    int start = firstVisible < 0 ? std::max(0, total + firstVisible) : firstVisible;
    std::vector<int> positions;
    if (start > total) return positions;
    for (int p = start; p < std::min(total, start + scroll); ++p) positions.push_back(p);
    return positions;
}

// The first position whose key equals the key at `p` loosely.
int listPrompt::firstLooseMatch(int p) const {
    // The scan starts at 0 and a key equals itself, so the result is never beyond `p`. Rows with
    // loosely equal keys thus share the first one's position.
    for (int q = 0; q < table.count(); ++q)
        if (looseEquals(table.keys[std::size_t(q)], table.keys[std::size_t(p)])) return q;
    return p;
}

std::string listPrompt::optionRows(const std::function<std::string(int, const std::string&)>& row) const {
    int w = env.Width;
    std::vector<std::string> rows;
    // The row callbacks put four columns of markers before the label and two spaces after it. At
    // width 80 a label cut to 68 columns makes a row of 74, which is the w - 6 limit below.
    for (int p : window.visible(table.count())) rows.push_back(row(p, truncate(table.labels[std::size_t(p)], w - 12)));
    // Measured over all labels, not just the visible rows, so scrolling does not change the input
    // to the width.
    int width = std::min(w - 6, renderer::of(*this).longest(table.labels, 6));
    auto lines =
        scrollbar(rows, window.firstVisible, window.scroll, table.count(), width, state == "cancel" ? "dim" : "cyan");
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// Tells whether the key was a movement, so callers handle only the remaining keys. `ctrlKeysMove`
// is off for the multiple choice, which needs "\x01" for ticking everything.
bool listPrompt::moveHighlight(const std::string& key, bool ctrlKeysMove) {
    int n = table.count();
    if (oneOf(key, kPrevious)) {
        window.highlightPrevious(n);
    } else if (oneOf(key, kNext)) {
        window.highlightNext(n);
    } else if (oneOf(key, kHome) || (ctrlKeysMove && key == "\x01")) {
        window.highlight(0);
    } else if (oneOf(key, kEnd) || (ctrlKeysMove && key == "\x05")) {
        window.highlight(n - 1);
    } else {
        return false;
    }
    return true;
}

namespace {

class selectPrompt : public listPrompt {
public:
    using listPrompt::listPrompt;

    std::string klass() const override { return "Quandor\\Prompts\\SelectPrompt"; }
    PromptValue validationValue() const override {
        auto v = value();
        if (!v) return std::monostate{};
        return *v;
    }
    // Only the absence of a choice counts as missing; an empty label or the integer key 0 is a
    // valid answer.
    bool invalidWhenRequired(const PromptValue& v) const override { return std::holds_alternative<std::monostate>(v); }

    // In a list the keys are mere positions, so the label is the answer; otherwise the key is.
    // Options 0 "Red" and 1 "Blue" answer "Blue" for the second row, while keys "r" and "b" answer
    // "b". Without interaction the default is the answer and the window is not consulted.
    std::optional<phpValue> value() const {
        if (!env.Interactive) {
            if (!def) return std::nullopt;
            return phpValue::text(*def);
        }
        int h = window.highlighted;
        if (h < 0 || h >= table.count()) return std::nullopt;
        if (table.isList) return phpValue::text(table.labels[std::size_t(h)]);
        return table.keys[std::size_t(h)];
    }

    std::string selectedLabel() const {
        int h = window.highlighted;
        return h < 0 || h >= table.count() ? "" : table.labels[std::size_t(h)];
    }

    void onKey(const std::string& key) override {
        if (moveHighlight(key, true)) return;
        if (key == "\n") {
            validate();
            // validate() signals a refused answer through `state`, so it has to run first and its
            // "error" must not be overwritten.
            if (state != "error") state = "submit";
        }
    }

    std::string renderOptions() const {
        return optionRows([this](int p, const std::string& label) {
            bool highlighted = firstLooseMatch(p) == window.highlighted;
            if (state == "cancel")
                return highlighted ? "\x1b[2m› ● \x1b[9m" + label + "\x1b[29m  \x1b[22m"
                                   : "\x1b[2m  ○ \x1b[9m" + label + "\x1b[29m  \x1b[22m";
            return highlighted ? "\x1b[36m›\x1b[39m \x1b[36m●\x1b[39m " + label + "  "
                               : "  \x1b[2m○\x1b[22m \x1b[2m" + label + "\x1b[22m  ";
        });
    }

    std::string renderTheme() override {
        renderer r = renderer::of(*this);
        int w = env.Width;
        std::string title = truncate(label, w - 6);
        if (state == "error") {
            r.box(title, renderOptions(), "", "yellow", "");
            r.frameText += yellow("  ⚠ " + truncate(error, w - 5)) + "\n";
        } else if (state == "cancel") {
            r.box(title, renderOptions(), "", "red", "");
            r.frameText += red("  ⚠ " + cancelMessage) + "\n";
        } else if (state == "submit") {
            // Once submitted, the frame shrinks from the option rows to the one chosen label.
            r.box(dim(title), truncate(selectedLabel(), w - 6), "", "gray", "");
        } else {
            r.box(cyan(title), renderOptions(), "", "gray", "");
            r.hintOrNewLine(hint);
        }
        return r.String();
    }

    std::optional<std::string> def;
};

class multiSelectPrompt : public listPrompt {
public:
    using listPrompt::listPrompt;

    std::string klass() const override { return "Quandor\\Prompts\\MultiSelectPrompt"; }
    PromptValue validationValue() const override { return values; }
    bool invalidWhenRequired(const PromptValue&) const override { return values.empty(); }

    phpValue optionValue(int i) const {
        // raise does not return, so the indexing below sees valid positions only. On an empty
        // table, toggling position 0 ends here.
        if (i < 0 || i >= table.count()) raise("ErrorException", "Undefined array key " + std::to_string(i));
        return table.isList ? phpValue::text(table.labels[std::size_t(i)]) : table.keys[std::size_t(i)];
    }

    // The loose comparison lets a default given as the text "2" tick the integer key 2.
    bool ticked(const phpValue& v) const {
        return std::any_of(values.begin(), values.end(), [&](const phpValue& x) { return looseEquals(x, v); });
    }

    void toggleHighlighted() {
        phpValue v = optionValue(window.highlighted);
        if (ticked(v))
            std::erase(values, v);
        else
            values.push_back(v);
    }

    void toggleAll() {
        // The number of values decides: with three options, two values become all three, and three
        // become none.
        if (int(values.size()) == table.count()) {
            values.clear();
            return;
        }
        // Emptying first prevents duplicates and leaves the values in table order.
        values.clear();
        for (int i = 0; i < table.count(); ++i) values.push_back(optionValue(i));
    }

    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        // List values already are labels and come out in the order of `values`. With real keys the
        // labels follow table order instead.
        if (table.isList) {
            for (const auto& v : values) out.push_back(v.String());
            return out;
        }
        for (int i = 0; i < table.count(); ++i) {
            const phpValue& key = table.keys[std::size_t(i)];
            bool named = std::any_of(values.begin(), values.end(), [&](const phpValue& v) {
                // Passing the value's text through canonicalInt lets a default stored as the text
                // "2" name the integer key 2.
                auto [number, isInt] = canonicalInt(v.String());
                return key.isInt ? isInt && number == key.i : !isInt && v.String() == key.s;
            });
            if (named) out.push_back(table.labels[std::size_t(i)]);
        }
        return out;
    }

    std::string infoText() const {
        // The count appears only when options can lie outside the window: with scroll 5 it shows
        // for 8 options but not for 5.
        return window.scroll < table.count() ? std::to_string(values.size()) + " selected" : "";
    }

    void onKey(const std::string& key) override {
        if (moveHighlight(key, false)) return;
        if (key == " ") {
            toggleHighlighted();
        } else if (key == "\x01") {
            toggleAll();
        } else if (key == "\n") {
            validate();
            if (state != "error") state = "submit";
        }
    }

    std::string renderOptions() const {
        return optionRows([this](int p, const std::string& label) {
            // Highlight and tick are both read at `q`, so rows with loosely equal keys look alike.
            // `q` is within the table, so optionValue cannot raise here.
            int q = firstLooseMatch(p);
            bool active = q == window.highlighted;
            bool on = ticked(optionValue(q));
            if (state == "cancel") {
                std::string lead = active ? "› " : "  ";
                return "\x1b[2m" + lead + (on ? "◼ " : "◻ ") + "\x1b[9m" + label + "\x1b[29m  \x1b[22m";
            }
            if (active && on) return "\x1b[36m› ◼\x1b[39m " + label + "  ";
            if (active) return "\x1b[36m›\x1b[39m ◻ " + label + "  ";
            if (on) return "  \x1b[36m◼\x1b[39m \x1b[2m" + label + "\x1b[22m  ";
            return "  \x1b[2m◻\x1b[22m \x1b[2m" + label + "\x1b[22m  ";
        });
    }

    std::string renderSelectedOptions() const {
        auto list = labels();
        if (list.empty()) return "\x1b[90mNone\x1b[39m";
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "\n" : "") + truncate(list[i], env.Width - 6);
        return out;
    }

    std::string renderTheme() override {
        renderer r = renderer::of(*this);
        int w = env.Width;
        std::string title = truncate(label, w - 6);
        if (state == "error") {
            r.box(title, renderOptions(), "", "yellow", infoText());
            r.frameText += yellow("  ⚠ " + truncate(error, w - 5)) + "\n";
        } else if (state == "cancel") {
            r.box(title, renderOptions(), "", "red", "");
            r.frameText += red("  ⚠ " + cancelMessage) + "\n";
        } else if (state == "submit") {
            r.box(dim(title), renderSelectedOptions(), "", "gray", "");
        } else {
            r.box(cyan(title), renderOptions(), "", "gray", infoText());
            r.hintOrNewLine(hint);
        }
        return r.String();
    }

    // The chosen answers: defaults first, then options in the order they were ticked.
    std::vector<phpValue> values;
};

}  // namespace

std::pair<std::string, ErrorPtr> Select(const std::string& label, const std::vector<Option>& list,
                                        const std::optional<std::string>& def, int scroll, const std::string& hint,
                                        const Required& required, const Env& env) {
    // Just an explicit false is refused. An unset argument turns into true below, so a single
    // choice is required in every case.
    if (const bool* b = std::get_if<bool>(&required); b && !*b)
        return {"", newException("InvalidArgumentException", "Argument [required] must be true or a string.")};
    Required rule = std::holds_alternative<std::monostate>(required) ? Required(true) : required;
    auto [parsed, err] = parseRequired(rule);
    if (err) return {"", err};
    // Owned by a shared_ptr because base derives from enable_shared_from_this, whose
    // shared_from_this needs such an owner.
    auto shared = std::make_shared<selectPrompt>(env, parsed, newOptions(list));
    selectPrompt& p = *shared;
    p.label = label;
    p.def = def;
    p.hint = hint;
    p.window.scroll = scroll;
    int n = p.table.count();
    if (def) {
        phpValue wanted = phpValue::text(*def);
        p.window.highlighted = 0;
        // The default is matched against what the prompt would answer, labels for a list and keys
        // otherwise. With keys 5 and 7 the default "7" highlights position 1; a default without a
        // match leaves position 0.
        for (int i = 0; i < n; ++i) {
            const phpValue candidate =
                p.table.isList ? phpValue::text(p.table.labels[std::size_t(i)]) : p.table.keys[std::size_t(i)];
            if (looseEquals(candidate, wanted)) {
                p.window.highlighted = i;
                break;
            }
        }
        p.window.initializeScrolling(p.env.Height);
        // Relies on the scroll already limited to the terminal height by the call before it.
        p.window.scrollToHighlighted(n);
    } else {
        p.window.highlighted = 0;
        p.window.initializeScrolling(p.env.Height);
    }
    auto failed = p.prompt();
    if (failed) {
        auto r = fallback<std::optional<std::string>>(
            failed, [&](prompts::Fallbacks& f) { return f.Select(label, list, def); });
        // An unhandled failure was no request to fall back, and r.err is then the failure itself.
        // After a fallback, r.err comes from the answerer, the terminal restore or a missing
        // answerer.
        if (!r.handled) return {"", r.err};
        if (r.err) return {"", r.err};
        // The answerer may return no choice without an error, but the result has to be a string.
        if (!r.value)
            return {"",
                    newException("TypeError",
                                 "Quandor\\Prompts\\select(): Return value must be of type string|int, null returned")};
        return {*r.value, nullptr};
    }
    auto v = p.value();
    return {v ? v->String() : "", nullptr};
}

std::pair<std::vector<std::string>, ErrorPtr> MultiSelect(const std::string& label, const std::vector<Option>& list,
                                                          const std::vector<std::string>& defaults, int scroll,
                                                          const Required& required, const std::string& hint,
                                                          const Env& env) {
    auto [rule, err] = parseRequired(required);
    if (err) return {{}, err};
    auto shared = std::make_shared<multiSelectPrompt>(env, rule, newOptions(list));
    multiSelectPrompt& p = *shared;
    p.label = label;
    p.hint = hint;
    // Defaults may be labels or keys; text serves both, since ticked compares loosely.
    for (const auto& d : defaults) p.values.push_back(phpValue::text(d));
    p.window.scroll = scroll;
    p.window.initializeScrolling(p.env.Height);
    auto failed = p.prompt();
    if (failed) {
        // The answerer takes the rule as false, true or the message, not as the parsed
        // requirement.
        auto php = rule.php();
        auto r = fallback<std::vector<std::string>>(
            failed, [&](prompts::Fallbacks& f) { return f.MultiSelect(label, list, defaults, php); });
        // One return covers both outcomes: an unhandled failure arrives in r.err with an empty
        // value.
        return {r.value, r.err};
    }
    std::vector<std::string> out;
    // Integer keys leave as text, so callers get strings whatever the kind of key.
    for (const auto& v : p.values) out.push_back(v.String());
    return {out, nullptr};
}

}  // namespace ravlin::console::prompts
