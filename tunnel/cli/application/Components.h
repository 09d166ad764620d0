/*
 * Declares a small object that ties an application, a writer and an optional input together to
 * print views and ask questions. The views end in render, and the questions end in the private
 * askQuestion. It borrows the application and the input, which must outlive it, and shares
 * ownership of the writer.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tunnel/cli/application/QuestionHelper.h"
#include "tunnel/cli/base/Exception.h"
#include "tunnel/cli/output/Writer.h"
#include "tunnel/console/Output.h"

// Ready-made console views (badge lines, bullet lists, dotted two-column rows) written as utility-class HTML and
// rendered at the terminal width, and the four questions asked through the question helper.
namespace ravlin::cli {

class Application;
class Input;

// There is no constructor: Context::Components fills the three fields in order with {app, output,
// &input}, so reordering them changes what that code sets.
class Components {
public:
    Application& app;
    WriterPtr output;
    // Borrowed and may be null; askQuestion then uses an empty input that is not interactive.
    Input* input = nullptr;

    // For this and the other views an empty optional means the text was written.
    std::optional<Exception> Line(const std::string& kind, const std::string& text,
                                  int verbosity = console::VerbosityNormal);
    std::optional<Exception> Error(const std::string& text, int verbosity = console::VerbosityNormal);
    std::optional<Exception> BulletList(const std::vector<std::string>& elements,
                                        int verbosity = console::VerbosityNormal);
    std::optional<Exception> TwoColumnDetail(const std::string& first, const std::string& second,
                                             int verbosity = console::VerbosityNormal);

    // A missing text without an exception means the answer was null.
    std::pair<std::optional<std::string>, std::optional<Exception>> Ask(
        const std::string& question, const std::optional<std::string>& defaultValue = std::nullopt);
    std::pair<bool, std::optional<Exception>> Confirm(const std::string& question, bool defaultValue);
    std::pair<std::optional<std::string>, std::optional<Exception>> Choice(
        const std::string& question, const std::vector<cli::Choice>& choices,
        const std::optional<std::string>& defaultValue = std::nullopt);
    std::pair<std::vector<std::string>, std::optional<Exception>> ChoiceMultiple(
        const std::string& question, const std::vector<cli::Choice>& choices,
        const std::optional<std::string>& defaultValue = std::nullopt);

    std::optional<Exception> render(const std::string& html, int verbosity);

private:
    std::expected<Value, Exception> choice(const std::string& question, const std::vector<cli::Choice>& choices,
                                           const std::optional<std::string>& defaultValue, bool multiselect);
    std::expected<Value, Exception> askQuestion(const question& q);
};

// Whether the keys are "0", "1", "2", ... in order.
bool isList(const std::vector<cli::Choice>& choices);
// "[word]" in bold, brackets kept.
std::string highlightBrackets(std::string_view text);

}  // namespace ravlin::cli
