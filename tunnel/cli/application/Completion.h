#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/cli/application/Application.h"

// Shell completion: the scripts printed by `completion`, and `_complete`, which the scripts run on every Tab press
// with the words typed so far and prints the suggestions.
namespace ravlin::cli {

// One completion request: the typed words and what the word under the cursor is.
struct completionInput {
    Input input;
    std::vector<std::string> tokens;
    long currentIndex = 0;
    std::string completionType = "none";
    std::optional<std::string> completionName;
    std::string completionValue;

    std::optional<Exception> bind(std::shared_ptr<InputDefinition> definition);
    std::expected<std::string, Exception> token(long index) const;
    OptionPtr optionFromToken(const std::string& token) const;
    bool cursorFree() const { return currentIndex >= long(tokens.size()); }
};

struct suggestion {
    std::string value;
    std::string description;
};

struct suggestions {
    std::vector<suggestion> values;
    std::vector<InputOption> options;
};

// The supported shells, in order.
const std::vector<std::string>& supportedShells();
// The script for a shell, with its placeholders; none for a shell without one.
std::optional<std::string> completionScript(std::string_view shell);

RunResult executeCompletion(Application& app, Input& input, Writer& writer);
RunResult executeComplete(Application& app, Input& input, Writer& writer);
RunResult complete(Application& app, Input& input, Writer& writer);
void completeApplication(Application& app, const completionInput& ci, suggestions& out);
void completeCommand(Application& app, Command& command, const completionInput& ci, suggestions& out);
bool versionCompareLess(std::string_view a, std::string_view b);

}  // namespace ravlin::cli
