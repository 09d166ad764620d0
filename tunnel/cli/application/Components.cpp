/*
 * Builds badge lines, bullet lists and two-column rows as small HTML fragments, and fills question
 * records for the question helper. Each view cleans its text with prepared, escapes it for HTML
 * and hands the fragment to render, which parses it at the terminal width and writes the result to
 * output. The questions all go through askQuestion, which supplies a style and an input when the
 * caller has none. Failures come back as values: an optional exception from the views, the second
 * half of a pair from the public questions.
 */
#include "tunnel/cli/application/Components.h"

#include <fmt/format.h>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/input/Input.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/console/termwind/Termwind.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::cli {

namespace {

struct badge {
    std::string_view background, color, title;
};

// An unknown kind is not an error: it gives three empty views, and Line still prints the message
// without a title.
badge badgeOf(std::string_view kind) {
    if (kind == "info") return {"blue", "white", "info"};
    if (kind == "success") return {"green", "white", "success"};
    if (kind == "warn") return {"yellow", "black", "warn"};
    if (kind == "error") return {"red", "white", "error"};
    return {};
}

// Looks at the last byte only, so "Done!" passes and "Done! " with a trailing space does not. The
// empty check must come first because back() needs at least one character.
bool endsWithPunctuation(std::string_view text) {
    return !text.empty() && std::string_view(".?!:").find(text.back()) != std::string_view::npos;
}

// Removes one mark at most: "Wait..." becomes "Wait..".
std::string withoutEndPunctuation(std::string text) {
    if (endsWithPunctuation(text)) text.pop_back();
    return text;
}

std::optional<Exception> failure(const WriteResult& r) {
    if (r) return std::nullopt;
    return r.error();
}

}  // namespace

// Copies the text and wraps each bracketed part, so "a [b] c" becomes "a <options=bold>[b]</> c".
// An empty pair "[]" and a "[" that is never closed are copied unchanged.
std::string highlightBrackets(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '[') {
            std::size_t close = text.find(']', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                out += "<options=bold>";
                out.append(text.substr(i, close - i + 1));
                out += "</>";
                i = close + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

namespace {

// Texts of views often come from outside (typed names, messages of other services): control bytes never reach
// the terminal.
std::string prepared(std::string_view text) { return highlightBrackets(replaceControlBytes(text)); }

}  // namespace

// Keys are compared as text and must start at "0"; an empty vector counts as a list.
bool isList(const std::vector<cli::Choice>& choices) {
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].Key != std::to_string(i)) return false;
    return true;
}

std::optional<Exception> Components::render(const std::string& html, int verbosity) {
    // Leaves the writer in the application, where Context::Termwind later looks for it; it stays
    // set after this call.
    app.renderer = output;
    console::Termwind termwind;
    termwind.Width = app.terminalSize().first;
    auto text = termwind.Parse(html);
    // A fragment that does not parse is reported before anything is written.
    if (!text) return asException(text.error());
    return failure(output->Writeln(*text, verbosity));
}

std::optional<Exception> Components::Line(const std::string& kind, const std::string& text, int verbosity) {
    badge b = badgeOf(kind);
    long margin = 1;
    // Tops up the line breaks already written to two: a count of 0 gives a margin of 2, 1 gives 1,
    // and 2 or more give 0. A writer that is not an OutputStyle has no count here and gets 1.
    if (auto style = std::dynamic_pointer_cast<OutputStyle>(output)) margin = std::max(0, 2 - style->NewLinesWritten());
    std::string message = prepared(text);
    if (!endsWithPunctuation(message)) message += '.';
    std::string html;
    html += fmt::format("<div class=\"mx-2 mb-1 mt-{}\">\n", margin);
    html += fmt::format("    <span class=\"px-1 bg-{} text-{} uppercase\">{}</span>\n", b.background, b.color, b.title);
    html += fmt::format("    <span class=\"{}\">\n", isAbsentText(b.title) ? "" : "ml-1");
    // The bold tags added by prepared are escaped together with the text, so the HTML parser meets
    // them as text and not as elements.
    html += "        " + php::HTMLSpecialChars(message, php::InvalidUtf8::substituteEachRun) + "    </span>\n";
    html += "</div>\n";
    return render(html, verbosity);
}

std::optional<Exception> Components::Error(const std::string& text, int verbosity) {
    return Line("error", text, verbosity);
}

std::optional<Exception> Components::BulletList(const std::vector<std::string>& elements, int verbosity) {
    std::string html = "<div>\n    ";
    for (const auto& element : elements) {
        html += "        <div class=\"text-gray mx-2\">\n";
        html += "            \u21C2 " +
                php::HTMLSpecialChars(withoutEndPunctuation(prepared(element)), php::InvalidUtf8::substituteEachRun);
        html += "        </div>\n    ";
    }
    html += "</div>\n";
    return render(html, verbosity);
}

std::optional<Exception> Components::TwoColumnDetail(const std::string& first, const std::string& second,
                                                     int verbosity) {
    std::string left = withoutEndPunctuation(prepared(first));
    std::string right = withoutEndPunctuation(prepared(second));
    std::string html = "<div class=\"flex mx-2 max-w-150\">\n";
    html += "    <span>\n        " + php::HTMLSpecialChars(left, php::InvalidUtf8::substituteEachRun) + "    </span>\n";
    html += "    <span class=\"flex-1 content-repeat-[.] text-gray ml-1\"></span>\n    ";
    // Tested after the end mark is removed, so a second text of "." also counts as empty. The
    // dotted span is then the last part of the row.
    if (!right.empty())
        html += "        <span class=\"ml-1\">\n            " +
                php::HTMLSpecialChars(right, php::InvalidUtf8::substituteEachRun) + "        </span>\n    ";
    html += "</div>\n";
    return render(html, verbosity);
}

std::expected<Value, Exception> Components::askQuestion(const question& q) {
    auto style = std::dynamic_pointer_cast<OutputStyle>(output);
    if (!style) style = std::make_shared<OutputStyle>(output);
    // Declared outside the branch because in may point into it until the question is answered.
    std::optional<Input> empty;
    Input* in = input;
    if (!in) {
        empty = NewArrayInput({});
        // With no input to read from, the question is asked non-interactively.
        empty->SetInteractive(false);
        in = &*empty;
    }
    return style->askQuestion(*in, [&] { return ask(app, *in, *style, *this, q); });
}

// Three outcomes: an exception, a null answer with both halves empty, or a text. An answer of
// another type becomes an empty string, which stays distinct from null.
std::pair<std::optional<std::string>, std::optional<Exception>> Components::Ask(
    const std::string& text, const std::optional<std::string>& defaultValue) {
    question q;
    q.text = text;
    if (defaultValue) q.defaultValue = Value(*defaultValue);
    auto answer = askQuestion(q);
    if (!answer) return {std::nullopt, answer.error()};
    if (answer->isNull()) return {std::nullopt, std::nullopt};
    const std::string* s = answer->get<std::string>();
    return {s ? *s : std::string(), std::nullopt};
}

// False comes back for a failure as well as for a "no", so check the exception first.
std::pair<bool, std::optional<Exception>> Components::Confirm(const std::string& text, bool defaultValue) {
    question q;
    q.text = text;
    q.defaultValue = Value(defaultValue);
    q.confirmation = true;
    auto answer = askQuestion(q);
    if (!answer) return {false, answer.error()};
    const bool* b = answer->get<bool>();
    return {b && *b, std::nullopt};
}

std::expected<Value, Exception> Components::choice(const std::string& text, const std::vector<cli::Choice>& choices,
                                                   const std::optional<std::string>& defaultValue, bool multiselect) {
    if (choices.empty())
        return std::unexpected(Exception{"LogicException", "Choice question must have at least 1 choice available.", 0,
                                         "ChoiceQuestion.php", 38});
    question q;
    q.text = text;
    q.choices = choices;
    // Keys "0", "1" leave the question non-associative; keys such as "a", "b" make it associative.
    q.associative = !isList(choices);
    q.multiselect = multiselect;
    if (defaultValue) q.defaultValue = Value(*defaultValue);
    return askQuestion(q);
}

std::pair<std::optional<std::string>, std::optional<Exception>> Components::Choice(
    const std::string& text, const std::vector<cli::Choice>& choices, const std::optional<std::string>& defaultValue) {
    auto answer = choice(text, choices, defaultValue, false);
    if (!answer) return {std::nullopt, answer.error()};
    if (answer->isNull()) return {std::nullopt, std::nullopt};
    const std::string* s = answer->get<std::string>();
    return {s ? *s : std::string(), std::nullopt};
}

// An answer that is not a TextList, null included, gives an empty vector and no exception.
std::pair<std::vector<std::string>, std::optional<Exception>> Components::ChoiceMultiple(
    const std::string& text, const std::vector<cli::Choice>& choices, const std::optional<std::string>& defaultValue) {
    auto answer = choice(text, choices, defaultValue, true);
    if (!answer) return {{}, answer.error()};
    if (const TextList* list = answer->get<TextList>()) return {*list, std::nullopt};
    return {{}, std::nullopt};
}

}  // namespace ravlin::cli
