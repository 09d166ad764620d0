#include "tunnel/cli/application/Descriptors.h"

#include <algorithm>

#include "tunnel/cli/application/Lookup.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/console/Output.h"
#include "tunnel/console/Width.h"

namespace ravlin::cli {

namespace {

std::optional<Exception> failure(const WriteResult& r) {
    if (r) return std::nullopt;
    return r.error();
}

std::string repeated(std::string_view piece, long times) {
    std::string out;
    for (long i = 0; i < times; ++i) out += piece;
    return out;
}

long width(std::string_view text) { return console::helperWidth(text); }

std::string negationDescription(const InputOption& option) { return "Negate the \"--" + option.Name + "\" option"; }

// The definition a descriptor shows: the merged one, else the command's own.
const InputDefinition& shownDefinition(const Command& command) {
    return command.full ? *command.full : *command.definition;
}

std::vector<std::string> commandUsages(Command& command) {
    std::vector<std::string> usages{command.Synopsis(false)};
    usages.insert(usages.end(), command.aliases.begin(), command.aliases.end());
    usages.insert(usages.end(), command.usages.begin(), command.usages.end());
    return usages;
}

std::string applicationTitle(const Application& app) {
    if (app.Name == "UNKNOWN") return "Console Tool";
    return app.Version == "UNKNOWN" ? app.Name : app.Name + " " + app.Version;
}

// A default as the document formats show it: var_export without line breaks.
std::string exportText(const Value& value) {
    std::string exported;
    varExportTo(exported, value, 0);
    return replaceAll(exported, "\n", "");
}

const char* yesNo(bool flag) { return flag ? "yes" : "no"; }

// The help and the definition that end a command's section in both documentation formats.
template <typename Descriptor>
std::optional<Exception> describeHelpAndDefinition(Descriptor& descriptor, const Application& app, Command& command) {
    std::string help = processedHelp(app, command);
    if (!isAbsentText(help)) {
        if (auto e = descriptor.write("\n")) return e;
        if (auto e = descriptor.write(help)) return e;
    }
    const InputDefinition& definition = shownDefinition(command);
    if (definition.OptionNames().empty() && definition.ArgumentNames().empty()) return std::nullopt;
    if (auto e = descriptor.write("\n\n")) return e;
    return descriptor.describeInputDefinition(definition);
}

}  // namespace

// JSON.

Values jsonArgumentData(const InputArgument& argument) {
    Values record;
    record.Set("name", argument.Name);
    record.Set("is_required", argument.IsRequired());
    record.Set("is_array", argument.IsArray());
    record.Set("description", replaceLineBreaks(argument.Description, " "));
    record.Set("default", argument.Default);
    return record;
}

Values jsonOptionData(const InputOption& option, bool negated) {
    Values record;
    if (negated) {
        record.Set("name", "--no-" + option.Name);
        record.Set("shortcut", "");
        record.Set("accept_value", false);
        record.Set("is_value_required", false);
        record.Set("is_multiple", false);
        record.Set("description", negationDescription(option));
        record.Set("default", option.Default.isNull() ? Value() : Value(!phpTruthy(option.Default)));
        return record;
    }
    record.Set("name", "--" + option.Name);
    record.Set("shortcut", option.Shortcut.empty() ? "" : "-" + replaceAll(option.Shortcut, "|", "|-"));
    record.Set("accept_value", option.AcceptValue());
    record.Set("is_value_required", option.IsValueRequired());
    record.Set("is_multiple", option.IsArray());
    record.Set("description", replaceLineBreaks(option.Description, " "));
    record.Set("default", option.Default);
    return record;
}

Values jsonDefinitionData(const InputDefinition& definition) {
    Values arguments, options;
    for (const auto& name : definition.ArgumentNames())
        arguments.Set(name, jsonArgumentData(*definition.Argument(name)));
    for (const auto& name : definition.OptionNames()) {
        const InputOption& option = *definition.Option(name);
        options.Set(name, jsonOptionData(option, false));
        if (option.IsNegatable()) options.Set("no-" + name, jsonOptionData(option, true));
    }
    Values record;
    record.Set("arguments", std::move(arguments));
    record.Set("options", std::move(options));
    return record;
}

std::optional<Exception> jsonDescriptor::write(const Value& value) {
    std::string json;
    jsonEncodeTo(json, value, false);
    return failure(writer.Write(json, false, console::OutputRaw));
}

std::expected<Values, Exception> jsonDescriptor::commandData(Command& command, bool shortForm) {
    Values record;
    record.Set("name", command.name);
    record.Set("description", command.description);
    if (shortForm) {
        record.Set("usage", TextList(command.aliases));
    } else {
        if (auto e = command.mergeApplicationDefinition(false)) return std::unexpected(*e);
        record.Set("usage", TextList(commandUsages(command)));
        record.Set("help", processedHelp(app, command));
        record.Set("definition", jsonDefinitionData(shownDefinition(command)));
    }
    record.Set("hidden", command.hidden);
    return record;
}

std::optional<Exception> jsonDescriptor::describeCommand(Command& command, const descriptorOptions& options) {
    auto data = commandData(command, options.shortForm);
    if (!data) return data.error();
    return write(*data);
}

std::optional<Exception> jsonDescriptor::describeApplication(const descriptorOptions& options) {
    applicationDescription description(app, options.namespaceName, true);
    if (auto e = description.inspect()) return e;
    ValueList commands;
    for (const auto& entry : description.Commands()) {
        auto data = commandData(*entry.command, options.shortForm);
        if (!data) return data.error();
        commands.push_back(std::move(*data));
    }
    Values document;
    if (app.Name != "UNKNOWN") {
        Values application;
        application.Set("name", app.Name);
        if (app.Version != "UNKNOWN") application.Set("version", app.Version);
        document.Set("application", std::move(application));
    }
    document.Set("commands", std::move(commands));
    if (isAbsentText(options.namespaceName)) {
        ValueList namespaces;
        for (const auto& ns : description.Namespaces()) {
            Values record;
            record.Set("id", ns.id);
            record.Set("commands", TextList(ns.commands));
            namespaces.push_back(std::move(record));
        }
        document.Set("namespaces", std::move(namespaces));
    } else {
        document.Set("namespace", options.namespaceName);
    }
    return write(std::move(document));
}

// XML.

std::shared_ptr<xmlNode> xmlElement(std::string name) {
    auto node = std::make_shared<xmlNode>();
    node->name = std::move(name);
    return node;
}

std::shared_ptr<xmlNode> xmlText(std::string text) {
    auto node = std::make_shared<xmlNode>();
    node->text = std::move(text);
    return node;
}

std::shared_ptr<xmlNode> xmlElementWithValue(std::string name, const std::string& value) {
    auto node = xmlElement(std::move(name));
    if (!value.empty()) node->append(xmlText(value));
    return node;
}

std::vector<std::string> xmlDefaults(const Value& value) {
    if (const bool* b = value.get<bool>()) return {*b ? "true" : "false"};
    if (const TextList* list = value.get<TextList>()) return *list;
    if (const ValueList* list = value.get<ValueList>()) {
        std::vector<std::string> out;
        for (const auto& v : *list) out.push_back(phpToString(v));
        return out;
    }
    if (phpTruthy(value)) return {phpToString(value)};
    return {};
}

namespace {

const char* flag(bool on) { return on ? "1" : "0"; }

std::shared_ptr<xmlNode> defaultsNode(const Value& value) {
    auto defaults = xmlElement("defaults");
    for (const auto& entry : xmlDefaults(value)) {
        auto element = xmlElement("default");
        element->append(xmlText(entry));
        defaults->append(element);
    }
    return defaults;
}

std::shared_ptr<xmlNode> descriptionNode(const std::string& text) {
    auto node = xmlElement("description");
    node->append(xmlText(text));
    return node;
}

}  // namespace

std::shared_ptr<xmlNode> argumentNode(const InputArgument& argument) {
    auto node = xmlElement("argument");
    node->attr("name", argument.Name).attr("is_required", flag(argument.IsRequired()));
    node->attr("is_array", flag(argument.IsArray()));
    node->append(descriptionNode(argument.Description));
    node->append(defaultsNode(argument.Default));
    return node;
}

std::vector<std::shared_ptr<xmlNode>> optionNodes(const InputOption& option) {
    auto node = xmlElement("option");
    node->attr("name", "--" + option.Name);
    if (auto bar = option.Shortcut.find('|'); bar != std::string::npos) {
        node->attr("shortcut", "-" + option.Shortcut.substr(0, bar));
        node->attr("shortcuts", "-" + replaceAll(option.Shortcut, "|", "|-"));
    } else {
        node->attr("shortcut", option.Shortcut.empty() ? "" : "-" + option.Shortcut);
    }
    node->attr("accept_value", flag(option.AcceptValue())).attr("is_value_required", flag(option.IsValueRequired()));
    node->attr("is_multiple", flag(option.IsArray()));
    node->append(descriptionNode(option.Description));
    if (option.AcceptValue()) node->append(defaultsNode(option.Default));
    std::vector<std::shared_ptr<xmlNode>> nodes{node};
    if (option.IsNegatable()) {
        auto negation = xmlElement("option");
        negation->attr("name", "--no-" + option.Name).attr("shortcut", "").attr("accept_value", "0");
        negation->attr("is_value_required", "0").attr("is_multiple", "0");
        negation->append(descriptionNode(negationDescription(option)));
        nodes.push_back(negation);
    }
    return nodes;
}

std::vector<std::shared_ptr<xmlNode>> definitionNodes(const InputDefinition& definition) {
    auto arguments = xmlElement("arguments");
    for (const auto& name : definition.ArgumentNames()) arguments->append(argumentNode(*definition.Argument(name)));
    auto options = xmlElement("options");
    for (const auto& name : definition.OptionNames())
        for (auto& node : optionNodes(*definition.Option(name))) options->append(node);
    return {arguments, options};
}

namespace {

// One pass over the text; attribute values also escape quotes, line feeds and tabs.
std::string xmlEscape(std::string_view text, bool attribute) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string xmlEscapeText(std::string_view text) { return xmlEscape(text, false); }
std::string xmlEscapeAttr(std::string_view text) { return xmlEscape(text, true); }

void xmlDumpNode(std::string& out, const xmlNode& node, int depth, bool indenting, bool isRoot) {
    if (node.text) {
        out += xmlEscapeText(*node.text);
        return;
    }
    std::string indent(std::size_t(depth) * 2, ' ');
    if (indenting && !isRoot) out += indent;
    out += "<" + node.name;
    for (const auto& [key, value] : node.attrs) out += " " + key + "=\"" + xmlEscapeAttr(value) + "\"";
    if (node.children.empty()) {
        out += "/>";
        return;
    }
    if (std::any_of(node.children.begin(), node.children.end(), [](const auto& c) { return c->text.has_value(); }))
        indenting = false;
    out += ">";
    if (indenting) out += "\n";
    for (const auto& child : node.children) {
        xmlDumpNode(out, *child, depth + 1, indenting, false);
        if (indenting) out += "\n";
    }
    if (indenting) out += indent;
    out += "</" + node.name + ">";
}

std::string dumpXML(const xmlNode& root) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xmlDumpNode(out, root, 0, true, true);
    return out + "\n";
}

std::expected<std::shared_ptr<xmlNode>, Exception> xmlDescriptor::commandDocument(Command& command, bool shortForm) {
    auto node = xmlElement("command");
    node->attr("id", command.name).attr("name", command.name).attr("hidden", flag(command.hidden));
    auto usages = xmlElement("usages");
    node->append(usages);
    node->append(descriptionNode(replaceAll(command.description, "\n", "\n ")));
    if (shortForm) {
        for (const auto& alias : command.aliases) usages->append(xmlElementWithValue("usage", alias));
        return node;
    }
    if (auto e = command.mergeApplicationDefinition(false)) return std::unexpected(*e);
    for (const auto& usage : commandUsages(command)) usages->append(xmlElementWithValue("usage", usage));
    auto help = xmlElement("help");
    help->append(xmlText(replaceAll(processedHelp(app, command), "\n", "\n ")));
    node->append(help);
    for (auto& child : definitionNodes(shownDefinition(command))) node->append(child);
    return node;
}

std::expected<std::shared_ptr<xmlNode>, Exception> xmlDescriptor::applicationDocument(
    const descriptorOptions& options) {
    auto root = xmlElement("symfony");
    if (app.Name != "UNKNOWN") {
        root->attr("name", app.Name);
        if (app.Version != "UNKNOWN") root->attr("version", app.Version);
    }
    auto commands = xmlElement("commands");
    root->append(commands);
    if (!isAbsentText(options.namespaceName)) commands->attr("namespace", options.namespaceName);
    applicationDescription description(app, options.namespaceName, true);
    if (auto e = description.inspect()) return std::unexpected(*e);
    for (const auto& entry : description.Commands()) {
        auto node = commandDocument(*entry.command, options.shortForm);
        if (!node) return std::unexpected(node.error());
        commands->append(*node);
    }
    if (isAbsentText(options.namespaceName)) {
        auto namespaces = xmlElement("namespaces");
        root->append(namespaces);
        for (const auto& ns : description.Namespaces()) {
            auto element = xmlElement("namespace");
            element->attr("id", ns.id);
            for (const auto& name : ns.commands) {
                auto command = xmlElement("command");
                command->append(xmlText(name));
                element->append(command);
            }
            namespaces->append(element);
        }
    }
    return root;
}

std::optional<Exception> xmlDescriptor::writeDocument(const xmlNode& root) {
    return failure(writer.Write(dumpXML(root), false, console::OutputRaw));
}

// Markdown.

std::optional<Exception> markdownDescriptor::write(const std::string& text) {
    return failure(writer.Write(text, false, console::OutputNormal));
}

namespace {

std::string presentDescription(const std::string& description, std::string_view lineBreak) {
    if (isAbsentText(description)) return "";
    return replaceLineBreaks(description, lineBreak) + "\n\n";
}

std::string documentOptionText(const InputOption& option, std::string_view dashes) {
    std::string text = std::string(dashes) + option.Name;
    if (option.IsNegatable()) text += "|" + std::string(dashes) + "no-" + option.Name;
    if (!option.Shortcut.empty()) text += "|-" + replaceAll(option.Shortcut, "|", "|-");
    return text;
}

}  // namespace

std::optional<Exception> markdownDescriptor::describeInputArgument(const InputArgument& argument) {
    std::string name = isAbsentText(argument.Name) ? "<none>" : argument.Name;
    return write("#### `" + name + "`\n\n" + presentDescription(argument.Description, "\n") +
                 "* Is required: " + yesNo(argument.IsRequired()) + "\n" + "* Is array: " + yesNo(argument.IsArray()) +
                 "\n" + "* Default: `" + exportText(argument.Default) + "`");
}

std::optional<Exception> markdownDescriptor::describeInputOption(const InputOption& option) {
    return write("#### `" + documentOptionText(option, "--") + "`\n\n" + presentDescription(option.Description, "\n") +
                 "* Accept value: " + yesNo(option.AcceptValue()) + "\n" +
                 "* Is value required: " + yesNo(option.IsValueRequired()) + "\n" +
                 "* Is multiple: " + yesNo(option.IsArray()) + "\n" + "* Is negatable: " + yesNo(option.IsNegatable()) +
                 "\n" + "* Default: `" + exportText(option.Default) + "`");
}

std::optional<Exception> markdownDescriptor::describeInputDefinition(const InputDefinition& definition) {
    const auto& arguments = definition.ArgumentNames();
    if (!arguments.empty()) {
        if (auto e = write("### Arguments")) return e;
        for (const auto& name : arguments) {
            if (auto e = write("\n\n")) return e;
            if (auto e = describeInputArgument(*definition.Argument(name))) return e;
        }
    }
    const auto& options = definition.OptionNames();
    if (!options.empty()) {
        if (!arguments.empty())
            if (auto e = write("\n\n")) return e;
        if (auto e = write("### Options")) return e;
        for (const auto& name : options) {
            if (auto e = write("\n\n")) return e;
            if (auto e = describeInputOption(*definition.Option(name))) return e;
        }
    }
    return std::nullopt;
}

std::optional<Exception> markdownDescriptor::describeCommand(Command& command, const descriptorOptions& options) {
    std::string header = "`" + command.name + "`\n" + repeated("-", width(command.name) + 2) + "\n\n" +
                         (isAbsentText(command.description) ? "" : command.description + "\n\n") + "### Usage\n\n";
    if (options.shortForm) {
        for (const auto& alias : command.aliases) header += "* `" + alias + "`\n";
        return write(header);
    }
    if (auto e = command.mergeApplicationDefinition(false)) return e;
    for (const auto& usage : commandUsages(command)) header += "* `" + usage + "`\n";
    if (auto e = write(header)) return e;
    return describeHelpAndDefinition(*this, app, command);
}

std::optional<Exception> markdownDescriptor::describeApplication(const descriptorOptions& options) {
    std::string title = applicationTitle(app);
    if (auto e = write(title + "\n" + repeated("=", width(title)))) return e;
    applicationDescription description(app, options.namespaceName, false);
    if (auto e = description.inspect()) return e;
    for (const auto& ns : description.Namespaces()) {
        if (ns.id != "_global") {
            if (auto e = write("\n\n")) return e;
            if (auto e = write("**" + ns.id + ":**")) return e;
        }
        if (auto e = write("\n\n")) return e;
        std::string lines;
        for (std::size_t i = 0; i < ns.commands.size(); ++i) {
            const std::string& name = ns.commands[i];
            CommandPtr command = description.command(name);
            lines += (i ? "\n" : "") + std::string("* [`") + name + "`](#" + replaceAll(command->name, ":", "") + ")";
        }
        if (auto e = write(lines)) return e;
    }
    for (const auto& entry : description.Commands()) {
        if (auto e = write("\n\n")) return e;
        if (auto e = describeCommand(*entry.command, options)) return e;
    }
    return std::nullopt;
}

// reStructuredText.

namespace {

bool isGlobalOptionName(const std::string& name) {
    for (const char* global : {"help", "silent", "quiet", "verbose", "version", "ansi", "no-interaction"})
        if (name == global) return true;
    return false;
}

}  // namespace

std::optional<Exception> rstDescriptor::write(const std::string& text) {
    return failure(writer.Write(text, false, console::OutputNormal));
}

std::optional<Exception> rstDescriptor::describeInputArgument(const InputArgument& argument) {
    std::string name = isAbsentText(argument.Name) ? "<none>" : argument.Name;
    return write(name + "\n" + repeated("\"", width(name)) + "\n\n" + presentDescription(argument.Description, "\n") +
                 "- **Is required**: " + yesNo(argument.IsRequired()) + "\n" + "- **Is array**: " +
                 yesNo(argument.IsArray()) + "\n" + "- **Default**: ``" + exportText(argument.Default) + "``");
}

std::optional<Exception> rstDescriptor::describeInputOption(const InputOption& option) {
    std::string text = documentOptionText(option, "\\-\\-");
    return write(text + "\n" + repeated("\"", width(text)) + "\n\n" + presentDescription(option.Description, "\n\n") +
                 "- **Accept value**: " + yesNo(option.AcceptValue()) + "\n" + "- **Is value required**: " +
                 yesNo(option.IsValueRequired()) + "\n" + "- **Is multiple**: " + yesNo(option.IsArray()) + "\n" +
                 "- **Is negatable**: " + yesNo(option.IsNegatable()) + "\n" + "- **Default**: ``" +
                 exportText(option.Default) + "``\n");
}

std::optional<Exception> rstDescriptor::describeInputDefinition(const InputDefinition& definition) {
    const auto& arguments = definition.ArgumentNames();
    if (!arguments.empty()) {
        if (auto e = write("Arguments\n" + repeated("^", 9))) return e;
        for (const auto& name : arguments) {
            if (auto e = write("\n\n")) return e;
            if (auto e = describeInputArgument(*definition.Argument(name))) return e;
        }
    }
    std::vector<OptionPtr> printed;
    for (const auto& name : definition.OptionNames())
        if (!isGlobalOptionName(name)) printed.push_back(definition.Option(name));
    if (!printed.empty()) {
        if (!arguments.empty())
            if (auto e = write("\n\n")) return e;
        if (auto e = write("Options\n" + repeated("^", 7) + "\n\n")) return e;
        for (const auto& option : printed) {
            if (auto e = describeInputOption(*option)) return e;
            if (auto e = write("\n")) return e;
        }
    }
    return std::nullopt;
}

std::optional<Exception> rstDescriptor::describeCommand(Command& command, const descriptorOptions& options) {
    std::string description = isAbsentText(command.description) ? "" : command.description + "\n\n";
    if (options.shortForm) {
        std::string text = "``" + command.name + "``\n" + repeated(".", width(command.name)) + "\n\n" + description +
                           "Usage\n" + repeated("\"", 5) + "\n\n";
        for (const auto& alias : command.aliases) text += "- ``" + alias + "``\n";
        return write(text);
    }
    if (auto e = command.mergeApplicationDefinition(false)) return e;
    for (const auto& alias : command.aliases)
        if (auto e = write(".. _" + alias + ":\n\n")) return e;
    std::string text = command.name + "\n" + repeated(".", width(command.name)) + "\n\n" + description + "Usage\n" +
                       repeated("^", 5) + "\n\n";
    for (const auto& usage : commandUsages(command)) text += "- ``" + usage + "``\n";
    if (auto e = write(text)) return e;
    return describeHelpAndDefinition(*this, app, command);
}

std::vector<namedCommand> rstDescriptor::commandsOf(const std::string& namespaceId) const {
    return app.all(namespaceId == "_global" ? std::string() : namespaceId);
}

std::vector<namedCommand> rstDescriptor::removeAliasesAndHiddenCommands(const std::vector<namedCommand>& entries) {
    std::vector<namedCommand> kept;
    for (const auto& entry : entries) {
        const Command& c = *entry.command;
        if (c.hidden || entry.name == "completion") continue;
        if (std::find(c.aliases.begin(), c.aliases.end(), entry.name) != c.aliases.end()) continue;
        kept.push_back(entry);
    }
    return kept;
}

std::optional<Exception> rstDescriptor::setVisibleNamespaces(applicationDescription& description) {
    if (auto e = description.inspect()) return e;
    for (const auto& ns : description.Namespaces()) {
        bool visible = std::any_of(ns.commands.begin(), ns.commands.end(), [&](const std::string& name) {
            const auto& commands = description.Commands();
            return std::any_of(commands.begin(), commands.end(),
                               [&](const namedCommand& e) { return e.name == name && !e.command->hidden; });
        });
        if (visible) visibleNamespaces.push_back(ns.id);
    }
    return std::nullopt;
}

std::optional<Exception> rstDescriptor::createTableOfContents(applicationDescription& description) {
    if (auto e = setVisibleNamespaces(description)) return e;
    if (auto e = write("\n\nTable of Contents\n" + repeated("-", 17) + "\n\n")) return e;
    for (const auto& id : visibleNamespaces) {
        if (id != "_global") {
            if (auto e = write("\n\n")) return e;
            if (auto e = write(id + "\n" + repeated("~", width(id)) + "\n\n")) return e;
        }
        if (auto e = write("\n\n")) return e;
        std::string lines;
        bool first = true;
        for (const auto& entry : removeAliasesAndHiddenCommands(commandsOf(id))) {
            lines += (first ? "" : "\n") + std::string("- `") + entry.name + "`_";
            first = false;
        }
        if (auto e = write(lines)) return e;
    }
    return std::nullopt;
}

std::optional<Exception> rstDescriptor::describeCommands(const descriptorOptions& options) {
    if (auto e = write("\n\nCommands\n" + repeated("-", 8) + "\n\n")) return e;
    for (const auto& id : visibleNamespaces) {
        std::string title = id == "_global" ? "Global" : id;
        if (auto e = write(title + "\n" + repeated("~", width(title)) + "\n\n")) return e;
        for (const auto& entry : removeAliasesAndHiddenCommands(commandsOf(id))) {
            if (auto e = describeCommand(*entry.command, options)) return e;
            if (auto e = write("\n\n")) return e;
        }
    }
    return std::nullopt;
}

std::optional<Exception> rstDescriptor::describeApplication(const descriptorOptions& options) {
    std::string title = applicationTitle(app);
    if (auto e = write(title + "\n" + repeated("=", width(title)))) return e;
    applicationDescription description(app, options.namespaceName, false);
    if (auto e = createTableOfContents(description)) return e;
    return describeCommands(options);
}

}  // namespace ravlin::cli
