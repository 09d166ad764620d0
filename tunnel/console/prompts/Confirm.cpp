/*
 * Asks a yes/no question in the terminal. Confirm checks the required rule, sets up the prompt
 * object and runs the key loop inherited from base, which passes keys to onKey and draws the
 * frames that renderTheme returns. The answer lives in one bool that starts as the default and is
 * read back once the loop ends without an error. Any error from the loop goes to fallback, along
 * with a callback that can ask the same question through Fallbacks.
 */
#include <array>
#include <cmath>

#include "tunnel/console/prompts/Prompt.h"

namespace ravlin::console::prompts {

namespace {

// Tab, the arrow keys in both their CSI and SS3 forms, Ctrl-P/F/N/B and h/j/k/l. With two choices
// the direction makes no difference, so each of them flips the answer.
constexpr std::array<std::string_view, 17> kToggleKeys = {"\t",     "\x1b[A", "\x1bOA", "\x1b[B", "\x1bOB", "\x1b[D",
                                                          "\x1bOD", "\x1b[C", "\x1bOC", "\x10",   "\x06",   "\x0e",
                                                          "\x02",   "h",      "j",      "k",      "l"};

class confirmPrompt : public base {
public:
    confirmPrompt(Env env, requirement rule) : base(std::move(env)) { required = std::move(rule); }

    std::string klass() const override { return "Quandor\\Prompts\\ConfirmPrompt"; }
    PromptValue validationValue() const override { return confirmed; }

    void onKey(const std::string& key) override {
        if (key == "y") {
            confirmed = true;
        } else if (key == "n") {
            confirmed = false;
        } else if (std::find(kToggleKeys.begin(), kToggleKeys.end(), key) != kToggleKeys.end()) {
            confirmed = !confirmed;
        } else if (key == "\n") {
            // handleKeyPress has already cleared an older error, so an "error" state after this
            // call comes from this validation. Only "submit" makes the loop end.
            validate();
            if (state != "error") state = "submit";
        }
    }

    std::string renderOptions() const {
        // The two answers share what is left of the row: width 80 gives (80 - 14) / 2 = 33 columns
        // each. Below width 16 the result is under 1 and truncate raises.
        int l = int(std::floor(double(env.Width - 14) / 2));
        std::string y = truncate(yes, l), n = truncate(no, l);
        if (state == "cancel")
            return confirmed ? dim("● " + strike(y) + " / ○ " + strike(n))
                             : dim("○ " + strike(y) + " / ● " + strike(n));
        return confirmed ? green("●") + " " + y + " " + dim("/ ○ " + n)
                         : dim("○ " + y + " /") + " " + green("●") + " " + n;
    }

    std::string renderTheme() override {
        renderer r = renderer::of(*this);
        int w = env.Width - 6;
        if (state == "error") {
            r.box(truncate(label, w), renderOptions(), "", "yellow", "");
            r.frameText += yellow("  ⚠ " + truncate(error, env.Width - 5)) + "\n";
        } else if (state == "cancel") {
            r.box(truncate(label, w), renderOptions(), "", "red", "");
            r.frameText += red("  ⚠ " + cancelMessage) + "\n";
        } else if (state == "submit") {
            r.box(dim(truncate(label, w)), truncate(confirmed ? yes : no, w), "", "gray", "");
        } else {
            r.box(cyan(truncate(label, w)), renderOptions(), "", "gray", "");
            r.hintOrNewLine(hint);
        }
        return r.String();
    }

    std::string label, yes, no, hint;
    bool confirmed = false;
};

}  // namespace

std::pair<bool, ErrorPtr> Confirm(const std::string& label, bool defaultValue, const std::string& yes,
                                  const std::string& no, const Required& required, const std::string& hint,
                                  const Env& env) {
    auto [rule, err] = parseRequired(required);
    if (err) return {false, err};
    // base::prompt calls shared_from_this, so the prompt must be owned by a shared_ptr, not live
    // on the stack.
    auto shared = std::make_shared<confirmPrompt>(env, rule);
    confirmPrompt& p = *shared;
    p.label = label;
    p.yes = yes;
    p.no = no;
    p.hint = hint;
    p.confirmed = defaultValue;
    auto failed = p.prompt();
    if (!failed) return {p.confirmed, nullptr};
    auto php = rule.php();
    auto r = fallback<bool>(failed, [&](prompts::Fallbacks& f) { return f.Confirm(label, defaultValue, php); });
    return {r.value, r.err};
}

}  // namespace ravlin::console::prompts
