#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/cli/application/Describe.h"

// Help and list as documents: JSON and XML for tools, Markdown and reStructuredText for documentation pages.
namespace ravlin::cli {

Values jsonArgumentData(const InputArgument& argument);
Values jsonOptionData(const InputOption& option, bool negated);
Values jsonDefinitionData(const InputDefinition& definition);

class jsonDescriptor {
public:
    Application& app;
    Writer& writer;

    std::optional<Exception> write(const Value& value);
    std::expected<Values, Exception> commandData(Command& command, bool shortForm);
    std::optional<Exception> describeCommand(Command& command, const descriptorOptions& options);
    std::optional<Exception> describeApplication(const descriptorOptions& options);
};

struct xmlNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::shared_ptr<xmlNode>> children;
    std::optional<std::string> text;

    xmlNode& attr(std::string key, std::string value) {
        attrs.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    void append(std::shared_ptr<xmlNode> child) { children.push_back(std::move(child)); }
};

std::shared_ptr<xmlNode> xmlElement(std::string name);
std::shared_ptr<xmlNode> xmlText(std::string text);
std::shared_ptr<xmlNode> xmlElementWithValue(std::string name, const std::string& value);
std::vector<std::string> xmlDefaults(const Value& value);
std::shared_ptr<xmlNode> argumentNode(const InputArgument& argument);
std::vector<std::shared_ptr<xmlNode>> optionNodes(const InputOption& option);
std::vector<std::shared_ptr<xmlNode>> definitionNodes(const InputDefinition& definition);
std::string xmlEscapeText(std::string_view text);
std::string xmlEscapeAttr(std::string_view text);
void xmlDumpNode(std::string& out, const xmlNode& node, int depth, bool indenting, bool isRoot);
std::string dumpXML(const xmlNode& root);

class xmlDescriptor {
public:
    Application& app;
    Writer& writer;

    std::expected<std::shared_ptr<xmlNode>, Exception> commandDocument(Command& command, bool shortForm);
    std::expected<std::shared_ptr<xmlNode>, Exception> applicationDocument(const descriptorOptions& options);
    std::optional<Exception> writeDocument(const xmlNode& root);
};

class markdownDescriptor {
public:
    Application& app;
    Writer& writer;

    std::optional<Exception> write(const std::string& text);
    std::optional<Exception> describeInputArgument(const InputArgument& argument);
    std::optional<Exception> describeInputOption(const InputOption& option);
    std::optional<Exception> describeInputDefinition(const InputDefinition& definition);
    std::optional<Exception> describeCommand(Command& command, const descriptorOptions& options);
    std::optional<Exception> describeApplication(const descriptorOptions& options);
};

class rstDescriptor {
public:
    Application& app;
    Writer& writer;
    std::vector<std::string> visibleNamespaces;

    std::optional<Exception> write(const std::string& text);
    std::optional<Exception> describeInputArgument(const InputArgument& argument);
    std::optional<Exception> describeInputOption(const InputOption& option);
    std::optional<Exception> describeInputDefinition(const InputDefinition& definition);
    std::optional<Exception> describeCommand(Command& command, const descriptorOptions& options);
    std::optional<Exception> describeApplication(const descriptorOptions& options);
    std::optional<Exception> setVisibleNamespaces(applicationDescription& description);
    std::optional<Exception> createTableOfContents(applicationDescription& description);
    std::optional<Exception> describeCommands(const descriptorOptions& options);
    std::vector<namedCommand> commandsOf(const std::string& namespaceId) const;
    static std::vector<namedCommand> removeAliasesAndHiddenCommands(const std::vector<namedCommand>& entries);
};

}  // namespace ravlin::cli
