#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/cli/application/Application.h"

// Help and list: the application's commands grouped by namespace, the choice of descriptor by format, the text
// descriptor, the compact command summary, and the actions of the built-in help and list commands.
namespace ravlin::cli {

struct descriptorOptions {
    std::string format = "txt";
    bool rawText = false;
    std::string namespaceName;
    bool shortForm = false;
    std::optional<long> totalWidth;
};

struct namespaceDescription {
    std::string id;
    std::vector<std::string> commands;
};

struct commandGroup {
    std::string id;
    std::vector<namedCommand> commands;
};

class applicationDescription {
public:
    applicationDescription(Application& app, std::string namespaceName, bool showHidden)
        : application(app), namespaceName(std::move(namespaceName)), showHidden(showHidden) {}

    std::optional<Exception> inspect();
    const std::vector<namedCommand>& Commands();
    const std::vector<namespaceDescription>& Namespaces();
    CommandPtr command(const std::string& name) const;

    Application& application;
    std::string namespaceName;
    bool showHidden = false;
    bool inspected = false;
    std::vector<namespaceDescription> namespaces;
    std::vector<namedCommand> commands;
    std::map<std::string, CommandPtr> aliases;
};

std::vector<commandGroup> sortCommands(const std::vector<namedCommand>& entries);
std::optional<Exception> describe(Application& app, Writer& writer, Command* command, const descriptorOptions& options);
std::optional<Exception> describeSummary(Application& app, Writer& writer);

class textDescriptor {
public:
    Application& app;
    Writer& writer;

    std::optional<Exception> writeText(const std::string& text, const descriptorOptions& options);
    std::optional<Exception> describeCommand(Command& command, const descriptorOptions& options);
    std::optional<Exception> describeApplication(const descriptorOptions& options);
    std::optional<Exception> describeInputDefinition(const InputDefinition& definition,
                                                     const descriptorOptions& options);
    std::optional<Exception> describeInputArgument(const InputArgument& argument, const descriptorOptions& options);
    std::optional<Exception> describeInputOption(const InputOption& option, const descriptorOptions& options);
};

std::string formatDefaultValue(const Value& value);
std::string optionSynopsis(const InputOption& option);
long calculateTotalWidthForOptions(const std::vector<OptionPtr>& options);
long columnWidthOfCommands(const std::vector<namedCommand>& entries);
long columnWidthOfNames(const std::vector<std::string>& names);

RunResult executeHelp(Application& app, Command& command, Input& input, Writer& writer);
RunResult executeList(Application& app, Input& input, Writer& writer);
std::string processedHelp(const Application& app, const Command& command);
std::string completionHelp(const Application& app);
std::string guessShell(const Application& app);

}  // namespace ravlin::cli
