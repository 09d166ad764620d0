#include "tunnel/cli/application/QuestionHelper.h"

#include <fmt/format.h>

#include <istream>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/application/Components.h"
#include "tunnel/cli/input/Input.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/cli/output/Writer.h"
#include "tunnel/console/Output.h"
#include "tunnel/console/Pattern.h"
#include "tunnel/console/Width.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::cli {

namespace {

const std::string kMissingInput = std::string(kConsoleExceptionPrefix) + "MissingInputException";

Exception aborted() { return Exception{kMissingInput, "Aborted.", 0, "QuestionHelper.php", 622}; }

Exception invalidAnswer(std::string message, std::int64_t line) {
    return Exception{std::string(kConsoleExceptionPrefix) + "InvalidArgumentException", std::move(message), 0,
                     "ChoiceQuestion.php", line};
}

std::string textOf(const Value& v) {
    const std::string* s = v.get<std::string>();
    return s ? *s : std::string();
}

std::optional<Exception> failure(const WriteResult& r) {
    if (r) return std::nullopt;
    return r.error();
}

}  // namespace

std::expected<Value, Exception> question::defaultAnswer() const {
    if (defaultValue.isNull()) return Value();
    if (choices.empty()) return defaultValue;
    return validate(defaultValue);
}

std::expected<Value, Exception> question::validate(const Value& answer) const {
    std::string selected = textOf(answer);
    std::vector<std::string> values;
    if (multiselect) {
        static const console::Pattern commaList("^[^,]+(?:,[^,]+)*$");
        if (!commaList.matches(selected))
            return std::unexpected(invalidAnswer(fmt::format("Value \"{}\" is invalid", selected), 124));
        auto pieces = php::Explode(",", selected);
        values.assign(pieces.begin(), pieces.end());
    } else {
        values.push_back(selected);
    }
    TextList results;
    for (const auto& raw : values) {
        std::string value(php::Trim(raw));
        std::vector<std::string> same;
        for (const auto& c : choices)
            if (c.Label == value) same.push_back(c.Key);
        if (same.size() > 1) {
            std::string keys;
            for (std::size_t i = 0; i < same.size(); ++i) keys += (i ? "\" or \"" : "") + same[i];
            return std::unexpected(invalidAnswer(
                fmt::format("The provided answer is ambiguous. Value should be one of \"{}\".", keys), 148));
        }
        const Choice* found = nullptr;
        for (const auto& c : choices)
            if (php::Compare(php::Value(c.Label), php::Value(value)) == 0) {
                found = &c;
                break;
            }
        const Choice* byKey = nullptr;
        for (const auto& c : choices)
            if (c.Key == value) {
                byKey = &c;
                break;
            }
        std::optional<std::string> result;
        if (associative) {
            if (found)
                result = found->Key;
            else if (byKey)
                result = value;
        } else {
            if (found) {
                for (const auto& c : choices)
                    if (c.Key == found->Key) {
                        result = c.Label;
                        break;
                    }
            } else if (byKey) {
                result = byKey->Label;
            }
        }
        if (!result) return std::unexpected(invalidAnswer(fmt::format("Value \"{}\" is invalid", value), 164));
        results.push_back(*result);
    }
    if (multiselect) return Value(std::move(results));
    return Value(results.front());
}

std::istream* stdinReader(Application& app) { return app.stdinStream; }

std::expected<std::string, Exception> readInput(Application& app) {
    std::istream* in = stdinReader(app);
    if (!in) return std::unexpected(aborted());
    if (app.stdinEOF) return std::string();
    std::string line;
    while (!app.stdinEOF) {
        int c = in->get();
        if (c == std::char_traits<char>::eof()) {
            app.stdinEOF = true;
            // Only the end of the input after some bytes gives a line; a stream error never does.
            if (in->bad() || line.empty()) return std::unexpected(aborted());
            return line;
        }
        if (line.empty() && c == '\n') return line;
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    return line;
}

std::pair<std::string, bool> fread(Application& app, std::size_t count) {
    std::istream* in = stdinReader(app);
    if (!in) {
        app.stdinEOF = true;
        return {"", true};
    }
    std::string out;
    while (out.size() < count) {
        int c = in->get();
        if (c == std::char_traits<char>::eof()) {
            app.stdinEOF = true;
            if (in->bad() && out.empty()) return {"", false};
            return {out, true};
        }
        out += static_cast<char>(c);
    }
    return {out, true};
}

bool normalizeConfirmation(const Value& answer, bool defaultValue) {
    if (const bool* b = answer.get<bool>()) return *b;
    std::string text = textOf(answer);
    bool yes = !text.empty() && (text[0] == 'y' || text[0] == 'Y');
    if (defaultValue) return yes || text.empty();
    return !isAbsentText(text) && yes;
}

std::optional<Exception> writePrompt(OutputStyle& output, Components& components, const question& q) {
    std::string text = escapeTrailingBackslash(q.text);
    if (text.empty() || std::string_view(".?!:").find(text.back()) == std::string_view::npos) text += ':';
    std::string line = "  <fg=default;options=bold>" + text + "</></>";
    const Value& d = q.defaultValue;
    if (d.isNull()) {
        line = fmt::format("<info>{}</info>", line);
    } else if (const bool* b = d.get<bool>()) {
        line = fmt::format("<info>{} (yes/no)</info> [<comment>{}</comment>]", line, *b ? "yes" : "no");
    } else if (const std::string* s = d.get<std::string>()) {
        std::string shown = *s;
        for (const auto& c : q.choices)
            if (c.Key == *s) {
                shown = c.Label;
                break;
            }
        line = fmt::format("<info>{}</info> [<comment>{}</comment>]", line, console::Escape(shown));
    }
    if (auto e = failure(output.Writeln(line, 0))) return e;
    for (const auto& c : q.choices)
        if (auto e = components.TwoColumnDetail(c.Label, c.Key)) return e;
    return failure(output.Write("<options=bold>\u276F </>", false, 0));
}

std::expected<Value, Exception> doAsk(Application& app, OutputStyle& output, Components& components,
                                      const question& q) {
    if (auto e = writePrompt(output, components, q)) return std::unexpected(*e);
    std::expected<std::string, Exception> raw =
        !q.choices.empty() && app.sttyAvailable() ? autocomplete(app, output, q) : readInput(app);
    if (!raw) return std::unexpected(raw.error());
    std::string trimmed(php::Trim(*raw));
    Value answer = trimmed.empty() ? q.defaultValue : Value(trimmed);
    if (q.confirmation) {
        const bool* b = q.defaultValue.get<bool>();
        return Value(normalizeConfirmation(answer, b && *b));
    }
    return answer;
}

std::expected<Value, Exception> validateAttempts(Application& app, OutputStyle& output, Components& components,
                                                 const question& q) {
    std::optional<Exception> previous;
    while (true) {
        if (previous) {
            if (auto e = failure(output.NewLine(1))) return std::unexpected(*e);
            if (auto e = failure(output.errorBlock(previous->Message, app.terminalSize().first)))
                return std::unexpected(*e);
        }
        bool endedBefore = app.stdinEOF;
        auto answer = doAsk(app, output, components, q);
        if (!answer) {
            if (previous && answer.error().Class == kMissingInput) return std::unexpected(*previous);
            return answer;
        }
        auto validated = q.validate(*answer);
        if (validated) return validated;
        previous = validated.error();
        if (endedBefore) return std::unexpected(*previous);
    }
}

std::expected<Value, Exception> ask(Application& app, Input& input, OutputStyle& output, Components& components,
                                    const question& q) {
    if (!input.IsInteractive()) return q.defaultAnswer();
    auto answer = q.choices.empty() ? doAsk(app, output, components, q) : validateAttempts(app, output, components, q);
    if (answer || answer.error().Class != kMissingInput) return answer;
    input.SetInteractive(false);
    auto fallback = q.defaultAnswer();
    if (!fallback) return fallback;
    if (!fallback->isNull()) return fallback;
    return answer;
}

std::string formatBlock(const std::vector<std::string>& messages, const std::string& style, bool large) {
    std::vector<std::string> lines;
    int width = 0;
    for (const auto& message : messages) {
        std::string escaped = formatterEscape(message);
        lines.push_back(large ? "  " + escaped + "  " : " " + escaped + " ");
        width = std::max(width, console::helperWidth(escaped) + (large ? 4 : 2));
    }
    if (large) {
        for (auto& line : lines) line += std::string(std::max(0, width - console::helperWidth(line)), ' ');
        lines.insert(lines.begin(), std::string(width, ' '));
        lines.push_back(std::string(width, ' '));
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += "<" + style + ">" + lines[i] + "</" + style + ">";
    }
    return out;
}

std::expected<bool, Exception> askToRunAlternative(Application& app, Input& input, Writer& output,
                                                   const std::string& name, const std::string& alternative) {
    auto check = [](const WriteResult& r) -> std::optional<Exception> {
        if (r) return std::nullopt;
        return asException(r.error());
    };
    if (auto e = check(output.Writeln("", 0))) return std::unexpected(*e);
    if (auto e =
            check(output.Writeln(formatBlock({fmt::format("Command \"{}\" is not defined.", name)}, "error", true), 0)))
        return std::unexpected(*e);
    if (!input.IsInteractive()) return false;
    if (auto e = check(output.Write("\n", false, 0))) return std::unexpected(*e);
    std::string text = escapeTrailingBackslash(fmt::format("Do you want to run \"{}\" instead? ", alternative));
    if (auto e = check(output.Writeln(fmt::format(" <info>{} (yes/no)</info> [<comment>no</comment>]:", text), 0)))
        return std::unexpected(*e);
    if (auto e = check(output.Write(" > ", false, 0))) return std::unexpected(*e);
    bool yes = false;
    auto line = readInput(app);
    if (!line) {
        input.SetInteractive(false);
    } else {
        std::string trimmed(php::Trim(*line));
        yes = !trimmed.empty() && normalizeConfirmation(Value(trimmed), false);
    }
    if (input.IsInteractive())
        if (auto e = check(output.Write("\n", false, 0))) return std::unexpected(*e);
    return yes;
}

}  // namespace ravlin::cli
