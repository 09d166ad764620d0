// Key-by-key completion of choice answers: the terminal leaves line mode and echo, the program echoes each key and
// shows the rest of the highlighted match after the cursor.
#include <fmt/format.h>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/application/QuestionHelper.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/cli/output/Writer.h"
#include "tunnel/console/Output.h"
#include "tunnel/console/Width.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Utf8.h"

namespace ravlin::cli {

namespace {

// Restores the saved terminal settings on every way out of the key loop.
struct terminalInputHelper {
    Application& app;
    std::string initialState;
    bool finished = false;

    void finish() {
        if (finished) return;
        finished = true;
        app.shellExec("stty " + initialState + " 2>/dev/null || stty sane");
    }
    ~terminalInputHelper() { finish(); }
};

std::expected<std::unique_ptr<terminalInputHelper>, Exception> newTerminalInputHelper(Application& app) {
    std::string state(php::Trim(app.shellExec("stty -g").first));
    if (state.empty())
        return std::unexpected(
            Exception{"RuntimeException", "Unable to read the terminal settings.", 0, "TerminalInputHelper.php", 59});
    return std::unique_ptr<terminalInputHelper>(new terminalInputHelper{app, state});
}

std::size_t characterCount(std::string_view text) {
    if (!php::isValidUtf8(text)) return text.size();
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string mostRecentlyEnteredValue(std::string_view text) {
    auto comma = text.rfind(',');
    if (comma == std::string_view::npos) return std::string(text);
    std::string last(php::Trim(text.substr(comma + 1)));
    return last.empty() ? std::string(text) : last;
}

std::expected<std::string, Exception> autocomplete(Application& app, OutputStyle& output, const question& q) {
    std::vector<std::string> values;
    if (q.associative)
        for (const auto& c : q.choices) values.push_back(c.Key);
    for (const auto& c : q.choices) values.push_back(c.Label);

    auto helper = newTerminalInputHelper(app);
    if (!helper) return std::unexpected(helper.error());
    app.shellExec("stty -icanon -echo");
    output.Formatter().SetStyle("hl", console::NewStyle("black", "white"));

    std::string fullChoice, typed;
    std::size_t count = 0;
    std::vector<std::string> matches = values;
    long offset = -1;

    auto write = [&](std::string_view text) -> std::optional<Exception> {
        if (auto r = output.Write(text, false, 0); !r) return r.error();
        return std::nullopt;
    };
    auto startingWith = [&](std::string_view prefix) {
        std::vector<std::string> found;
        for (const auto& v : values)
            if (std::string_view(v).starts_with(prefix)) found.push_back(v);
        return found;
    };
    auto redraw = [&]() -> std::optional<Exception> {
        if (auto e = write("\x1b[K")) return e;
        if (!matches.empty() && offset != -1) {
            std::size_t n = mostRecentlyEnteredValue(fullChoice).size();
            const std::string& match = matches[offset];
            std::string rest = match.size() > n ? match.substr(n) : std::string();
            if (auto e = write("\x1b"
                               "7"))
                return e;
            if (auto e = write("<hl>" + escapeTrailingBackslash(rest) + "</hl>")) return e;
            if (auto e = write("\x1b"
                               "8"))
                return e;
        }
        return std::nullopt;
    };
    auto fail = [&](Exception e) -> std::expected<std::string, Exception> {
        (*helper)->finish();
        return std::unexpected(std::move(e));
    };

    while (!app.stdinEOF) {
        auto [c, ok] = fread(app, 1);
        if (!ok || (typed.empty() && c.empty() && q.defaultValue.isNull()))
            return fail(Exception{std::string(kConsoleExceptionPrefix) + "MissingInputException",
                                  "Aborted while asking: " + q.text, 0, "QuestionHelper.php", 268});
        std::optional<Exception> failed;
        if (c == "\x7f") {
            if (matches.empty() && count > 0) {
                --count;
                failed = write(fmt::format("\x1b[{}D", console::LastCharacterWidth(fullChoice)));
                fullChoice = console::helperSubstr(fullChoice, 0, long(count));
            }
            if (!failed) {
                typed = console::helperSubstr(typed, 0, long(count));
                if (count == 0) {
                    offset = -1;
                    matches = values;
                } else {
                    matches.clear();
                }
                failed = redraw();
            }
        } else if (c == "\x1b") {
            c += fread(app, 2).first;
            if (c.size() > 1 && c[1] == '[') {
                while (!c.empty() && c.back() >= 0x20 && c.back() <= 0x3f) {
                    std::string next = fread(app, 1).first;
                    if (next.empty() || (next.size() == 1 && next[0] == '0')) break;
                    c += next;
                }
            }
            if (c.size() >= 3 && (c[2] == 'A' || c[2] == 'B')) {
                if (c[2] == 'A' && offset == -1) offset = 0;
                if (!matches.empty()) {
                    long n = long(matches.size());
                    offset = c[2] == 'A' ? (n + offset - 1) % n : (n + offset + 1) % n;
                    failed = redraw();
                }
            } else {
                failed = redraw();
            }
        } else if (c.empty()) {
            continue;
        } else if (static_cast<unsigned char>(c[0]) >= 32) {
            unsigned char lead = c[0];
            if (lead >= 0x80) {
                std::size_t more = 0;
                switch (lead & 0xF0) {
                case 0xC0:
                case 0xD0: more = 1; break;
                case 0xE0: more = 2; break;
                case 0xF0: more = 3; break;
                default:
                    return fail(Exception{"ErrorException",
                                          fmt::format("Undefined array key \"{}\"", char(lead & 0xF0)), 0,
                                          "QuestionHelper.php", 345});
                }
                c += fread(app, more).first;
            }
            failed = write(c);
            if (!failed) {
                typed += c;
                fullChoice += c;
                ++count;
                std::string toMatch = q.multiselect ? mostRecentlyEnteredValue(fullChoice) : typed;
                matches = startingWith(toMatch);
                offset = 0;
                failed = redraw();
            }
        } else if (c == "\t" || c == "\n") {
            if (!matches.empty() && offset != -1) {
                typed = matches[offset];
                std::size_t n = mostRecentlyEnteredValue(fullChoice).size();
                std::string rest = typed.size() > n ? typed.substr(n) : std::string();
                failed = write(rest);
                fullChoice += rest;
                count = characterCount(fullChoice);
                matches = typed.empty() ? values : startingWith(typed);
                offset = -1;
            }
            if (!failed && c == "\n") {
                failed = write("\n");
                if (!failed) break;
            }
            if (!failed) {
                matches.clear();
                continue;
            }
        }
        if (failed) return fail(*failed);
    }
    (*helper)->finish();
    return fullChoice;
}

}  // namespace ravlin::cli
