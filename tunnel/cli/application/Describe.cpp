/*
 * Prints what help and list show: one command or the whole application as text, JSON, XML,
 * Markdown or reStructuredText. executeHelp and executeList read the options and call describe,
 * which picks a descriptor by format; a plain text list goes to describeSummary instead. The text
 * form of the application rests on applicationDescription, which collects commands, aliases and
 * namespaces once and then serves them from its getters. Text columns are measured before they are
 * printed, and the first failed text write ends the output and is returned.
 */
#include "tunnel/cli/application/Describe.h"

#include <fmt/format.h>

#include <algorithm>

#include "tunnel/cli/application/Descriptors.h"
#include "tunnel/cli/application/Lookup.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/cli/output/Writer.h"
#include "tunnel/console/Width.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::cli {

namespace {

// An empty optional means success, which allows the pattern "if (auto e = failure(...)) return e;"
// throughout.
std::optional<Exception> failure(const WriteResult& r) {
    if (r) return std::nullopt;
    return r.error();
}

long width(std::string_view text) { return console::helperWidth(text); }

// Negative counts become zero; without the clamp the cast to size_t would turn -1 into an enormous
// length.
std::string spaces(long n) { return std::string(std::size_t(std::max(0L, n)), ' '); }

// Aliases "a" and "b" give "a|b"; a command without aliases gives an empty string.
std::string joinedAliases(const Command& c) {
    std::string joined;
    for (std::size_t i = 0; i < c.aliases.size(); ++i) joined += (i ? "|" : "") + c.aliases[i];
    return joined;
}

// True only for a list without elements; null and an empty string give false. The descriptors use
// it to leave out defaults that would print as an empty list.
bool emptyList(const Value& v) {
    if (const ValueList* l = v.get<ValueList>()) return l->empty();
    if (const TextList* l = v.get<TextList>()) return l->empty();
    return false;
}

std::vector<OptionPtr> optionsOf(const InputDefinition& definition) {
    std::vector<OptionPtr> list;
    for (const auto& name : definition.OptionNames()) list.push_back(definition.Option(name));
    return list;
}

}  // namespace

// Groups entries by the key extractNamespace returns and sorts each group by name. Entries with an
// empty key join "_global", which comes first whatever the other keys are and is absent when it
// has no entries.
std::vector<commandGroup> sortCommands(const std::vector<namedCommand>& entries) {
    std::vector<namedCommand> global;
    std::vector<std::string> keys;
    std::map<std::string, std::vector<namedCommand>> byKey;
    for (const auto& entry : entries) {
        std::string key = extractNamespace(entry.name, 1);
        if (key.empty() || key == "_global") {
            global.push_back(entry);
            continue;
        }
        // Records each key once, so the loop below can move its list out of the map without
        // meeting it again.
        if (!byKey.count(key)) keys.push_back(key);
        byKey[key].push_back(entry);
    }
    auto byName = [](const namedCommand& a, const namedCommand& b) { return phpStringCompare(a.name, b.name) < 0; };
    std::vector<commandGroup> groups;
    if (!global.empty()) {
        std::stable_sort(global.begin(), global.end(), byName);
        groups.push_back({"_global", std::move(global)});
    }
    // Keys are ordered byte by byte, while the names inside a group follow phpStringCompare.
    std::stable_sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        auto& list = byKey[key];
        std::stable_sort(list.begin(), list.end(), byName);
        groups.push_back({key, std::move(list)});
    }
    return groups;
}

std::optional<Exception> applicationDescription::inspect() {
    if (inspected) return std::nullopt;
    // Set before the work, so a failed namespace lookup is reported only once and later calls
    // return success with empty lists. Callers that need the error must call inspect before using
    // a getter.
    inspected = true;
    aliases.clear();
    std::vector<namedCommand> entries;
    if (isAbsentText(namespaceName)) {
        entries = application.all(std::nullopt);
    } else {
        auto resolved = application.findNamespace(namespaceName);
        if (!resolved) return resolved.error();
        entries = application.all(*resolved);
    }
    for (auto& group : sortCommands(entries)) {
        namespaceDescription described{group.id, {}};
        for (auto& entry : group.commands) {
            const Command& c = *entry.command;
            // Commands without a name are dropped, and hidden ones too unless showHidden is set.
            if (c.name.empty() || (!showHidden && c.hidden)) continue;
            // An entry listed under a name other than the command's own is an alias. Aliases go
            // into their own map, so Commands() holds real names only, while the namespace below
            // lists both.
            if (entry.name == c.name)
                commands.push_back(entry);
            else
                aliases[entry.name] = entry.command;
            described.commands.push_back(entry.name);
        }
        // Added even when all its commands were skipped, so readers must cope with an empty
        // namespace.
        namespaces.push_back(std::move(described));
    }
    return std::nullopt;
}

// Collects on first use and ignores an error, in which case the list may be empty.
const std::vector<namedCommand>& applicationDescription::Commands() {
    (void)inspect();
    return commands;
}

const std::vector<namespaceDescription>& applicationDescription::Namespaces() {
    (void)inspect();
    return namespaces;
}

// Looks among real names first, then aliases, and gives null when neither matches. It does not
// call inspect itself, so the collecting must already have happened.
CommandPtr applicationDescription::command(const std::string& name) const {
    for (const auto& entry : commands)
        if (entry.name == name) return entry.command;
    auto it = aliases.find(name);
    return it == aliases.end() ? nullptr : it->second;
}

// A null command asks for a description of the whole application. An unsupported format gives an
// exception before anything is written.
std::optional<Exception> describe(Application& app, Writer& writer, Command* command,
                                  const descriptorOptions& options) {
    const std::string& format = options.format;
    if (format == "txt") {
        textDescriptor text{app, writer};
        return command ? text.describeCommand(*command, options) : text.describeApplication(options);
    }
    if (format == "json") {
        jsonDescriptor json{app, writer};
        return command ? json.describeCommand(*command, options) : json.describeApplication(options);
    }
    if (format == "xml") {
        xmlDescriptor xml{app, writer};
        // The document is built completely before writing, so a failure in building it leaves no
        // partial output.
        auto document = command ? xml.commandDocument(*command, options.shortForm) : xml.applicationDocument(options);
        if (!document) return document.error();
        return xml.writeDocument(**document);
    }
    if (format == "md" || format == "rst") {
        // The documents carry no colours; the formatter still removes their style tags.
        bool decorated = writer.IsDecorated();
        writer.SetDecorated(false);
        struct restore {
            Writer& writer;
            bool decorated;
            // Runs on each way out of the block. The return expressions below are evaluated first,
            // so the whole description is written undecorated before the old setting comes back.
            ~restore() { writer.SetDecorated(decorated); }
        } restored{writer, decorated};
        if (format == "md") {
            markdownDescriptor md{app, writer};
            return command ? md.describeCommand(*command, options) : md.describeApplication(options);
        }
        rstDescriptor rst{app, writer, {}};
        return command ? rst.describeCommand(*command, options) : rst.describeApplication(options);
    }
    return consoleException("InvalidArgumentException", fmt::format("Unsupported format \"{}\".", format),
                            "DescriptorHelper.php", 63);
}

// Writes the name, version and usage line, then the commands in groups with a blank line before
// each group. All names share one column, whatever their group.
std::optional<Exception> describeSummary(Application& app, Writer& writer) {
    if (auto e = failure(writer.Write(
            "\n  <fg=white;options=bold>" + app.Name + " </> <fg=green;options=bold>" + app.Version + "</>\n\n", false,
            0)))
        return e;
    if (auto e =
            failure(writer.Write("  <fg=yellow;options=bold>USAGE:</>  <command> [options] [arguments]\n", false, 0)))
        return e;
    std::vector<const Command*> taken;
    std::vector<std::string> groupNames;
    std::map<std::string, std::vector<const Command*>> groups;
    long longest = 0;
    for (const auto& entry : app.all(std::nullopt)) {
        const Command* c = entry.command.get();
        // The same command can appear under several names, so objects are compared by pointer and
        // each is kept once. Hidden commands and "list" itself are left out.
        if (c->hidden || c->name == "list" || std::find(taken.begin(), taken.end(), c) != taken.end()) continue;
        taken.push_back(c);
        longest = std::max<long>(longest, console::helperLength(c->name));
        // The group is the part before the first colon: "make:model" goes to "make", and a name
        // without a colon goes to the group with the empty name.
        auto colon = c->name.find(':');
        std::string group = colon == std::string::npos ? std::string() : c->name.substr(0, colon);
        if (!groups.count(group)) groupNames.push_back(group);
        groups[group].push_back(c);
    }
    ksortStrings(groupNames);
    for (const auto& group : groupNames) {
        if (auto e = failure(writer.Write("\n", false, 0))) return e;
        auto& list = groups[group];
        std::stable_sort(list.begin(), list.end(),
                         [](const Command* a, const Command* b) { return a->name < b->name; });
        for (const Command* c : list) {
            std::string aliasText;
            if (!c->aliases.empty()) aliasText = "<fg=cyan>[</>" + joinedAliases(*c) + "<fg=cyan>]</> ";
            // The extra 1 leaves a gap after the longest name: with a longest length of 10, a name
            // of length 6 is followed by 5 spaces.
            if (auto e = failure(writer.Write(
                    fmt::format("  <fg=green>{}</>{}{}{}\n", c->name,
                                spaces(longest - console::helperLength(c->name) + 1), aliasText, c->description),
                    false, 0)))
                return e;
        }
    }
    if (!groupNames.empty()) return failure(writer.Writeln("", 0));
    return std::nullopt;
}

// Gives a default as JSON text ready for the formatter. Strings, alone or directly in a list, are
// escaped first so that a "<" is not read as a style tag; other elements are copied unchanged.
std::string formatDefaultValue(const Value& value) {
    Value shown = value;
    if (const std::string* s = value.get<std::string>()) {
        shown = Value(formatterEscape(*s));
    } else if (const ValueList* list = value.get<ValueList>()) {
        ValueList copy;
        for (const auto& v : *list) {
            const std::string* s = v.get<std::string>();
            copy.push_back(s ? Value(formatterEscape(*s)) : v);
        }
        shown = Value(std::move(copy));
    } else if (const TextList* list = value.get<TextList>()) {
        TextList copy;
        for (const auto& s : *list) copy.push_back(formatterEscape(s));
        shown = Value(std::move(copy));
    }
    std::string json;
    jsonEncodeTo(json, shown, true);
    // JSON doubles each backslash, and this undoes it: App\Models prints with one backslash. It
    // also restores the "\<" written by the escaping, which the formatter would otherwise see with
    // two backslashes.
    return replaceAll(json, "\\\\", "\\");
}

// An option "env" with shortcut "e" gives "-e, --env=ENV" when its value is required and "-e,
// --env[=ENV]" when it is optional. A negatable "ansi" without a shortcut gives "--ansi|--no-ansi"
// behind four spaces.
std::string optionSynopsis(const InputOption& option) {
    std::string value;
    if (option.AcceptValue()) {
        std::string upper = option.Name;
        // Changes ASCII letters only; other bytes of the name stay as they are.
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        value = "=" + upper;
        if (option.IsValueOptional()) value = "[" + value + "]";
    }
    // Four spaces are as wide as "-e, ", so long names line up with or without a one-letter
    // shortcut.
    std::string shortcut = option.Shortcut.empty() ? "    " : "-" + option.Shortcut + ", ";
    if (option.IsNegatable()) return shortcut + "--" + option.Name + "|--no-" + option.Name;
    return shortcut + "--" + option.Name + value;
}

// Computes the widest synopsis without building it, so its constants must follow optionSynopsis.
// "-e, --env=ENV" is 3 + 1 + 3 + 6 = 13 columns, and the brackets of an optional value add 2. A
// plain "-e, --env" is 3 + 1 + 5 = 9, and "ansi|--no-ansi" with its prefix is 4 + 1 + 4 + 11 = 20.
// No options give 0.
long calculateTotalWidthForOptions(const std::vector<OptionPtr>& options) {
    long total = 0;
    for (const auto& o : options) {
        // A missing shortcut counts as one column because the synopsis pads it to the width of a
        // one-letter shortcut.
        long w = width(o->Name) + std::max(1L, width(o->Shortcut));
        if (o->IsNegatable())
            w += width(o->Name) + 11;
        else if (o->AcceptValue())
            w += width(o->Name) + 6 + (o->IsValueOptional() ? 2 : 0);
        else
            w += 5;
        total = std::max(total, w);
    }
    return total;
}

// Aliases count towards the width as well as names. The widest entry gets 2 extra columns, so a
// width of 10 gives 12, and an empty list gives 0.
long columnWidthOfCommands(const std::vector<namedCommand>& entries) {
    if (entries.empty()) return 0;
    long w = 0;
    for (const auto& e : entries) {
        w = std::max(w, width(e.command->name));
        for (const auto& alias : e.command->aliases) w = std::max(w, width(alias));
    }
    return w + 2;
}

long columnWidthOfNames(const std::vector<std::string>& names) {
    if (names.empty()) return 0;
    long w = 0;
    for (const auto& n : names) w = std::max(w, width(n));
    return w + 2;
}

// Raw help strips style tags, but an escaped "\<" (a usage's "<host>") is text, not the start of a tag: it is kept
// out of the stripping, or the raw usage would lose its arguments.
static std::string stripTagsKeepingEscapes(const std::string& text) {
    constexpr std::string_view kHeld = "\x1A\x1A";
    // The marker holds no "<", so the stripping does not take it for a tag. With "greet \<name>"
    // the argument survives, and the last step puts the "\<" back.
    std::string held = replaceAll(text, "\\<", kHeld);
    return replaceAll(phpStripTags(held), kHeld, "\\<");
}

// The other text methods write through here. Newlines and similar pieces are passed with default
// options, which skips the tag stripping even in raw mode.
std::optional<Exception> textDescriptor::writeText(const std::string& text, const descriptorOptions& options) {
    return failure(writer.Write(options.rawText ? stripTagsKeepingEscapes(text) : text, false, console::OutputNormal));
}

std::optional<Exception> textDescriptor::describeInputArgument(const InputArgument& argument,
                                                               const descriptorOptions& options) {
    std::string defaultText;
    // Null and empty lists print no default, but an empty string does, as [default: ""].
    if (!argument.Default.isNull() && !emptyList(argument.Default))
        defaultText = fmt::format("<comment> [default: {}]</comment>", formatDefaultValue(argument.Default));
    // Within a definition the shared column width is passed in; described alone, an argument uses
    // the width of its own name.
    long w = options.totalWidth ? *options.totalWidth : width(argument.Name);
    // The 4 covers the two spaces before the name and the two after it. With a width of 10,
    // continuation lines start after 14 spaces, directly under the first line of the description.
    std::string description = replaceLineBreaks(argument.Description, "\n" + spaces(w + 4));
    return writeText(fmt::format("  <info>{}</info>  {}{}{}", argument.Name, spaces(w - width(argument.Name)),
                                 description, defaultText),
                     options);
}

std::optional<Exception> textDescriptor::describeInputOption(const InputOption& option,
                                                             const descriptorOptions& options) {
    std::string defaultText;
    // The default of an option that takes no value is not shown.
    if (option.AcceptValue() && !option.Default.isNull() && !emptyList(option.Default))
        defaultText = fmt::format("<comment> [default: {}]</comment>", formatDefaultValue(option.Default));
    long w = options.totalWidth ? *options.totalWidth
                                : calculateTotalWidthForOptions({std::make_shared<InputOption>(option)});
    std::string synopsis = optionSynopsis(option);
    std::string description = replaceLineBreaks(option.Description, "\n" + spaces(w + 4));
    std::string note = option.IsArray() ? "<comment> (multiple values allowed)</comment>" : "";
    return writeText(fmt::format("  <info>{}</info>  {}{}{}{}", synopsis, spaces(w - width(synopsis)), description,
                                 defaultText, note),
                     options);
}

std::optional<Exception> textDescriptor::describeInputDefinition(const InputDefinition& definition,
                                                                 const descriptorOptions& options) {
    // Default options for separators: they carry no raw flag, so newlines are written as they are.
    const descriptorOptions none;
    auto allOptions = optionsOf(definition);
    long w = calculateTotalWidthForOptions(allOptions);
    // Arguments and options share one width, so both sections start their descriptions in the same
    // column.
    for (const auto& name : definition.ArgumentNames()) w = std::max(w, width(name));
    descriptorOptions sized = options;
    sized.totalWidth = w;
    const auto& arguments = definition.ArgumentNames();
    if (!arguments.empty()) {
        if (auto e = writeText("<comment>Arguments:</comment>", options)) return e;
        if (auto e = writeText("\n", none)) return e;
        for (const auto& name : arguments) {
            if (auto e = describeInputArgument(*definition.Argument(name), sized)) return e;
            if (auto e = writeText("\n", none)) return e;
        }
    }
    if (!arguments.empty() && !allOptions.empty())
        if (auto e = writeText("\n", none)) return e;
    if (!allOptions.empty()) {
        if (auto e = writeText("<comment>Options:</comment>", options)) return e;
        // Two passes put options with a shortcut longer than one character after the others and
        // keep the definition's order within each pass.
        for (bool longShortcuts : {false, true})
            for (const auto& option : allOptions) {
                if ((option->Shortcut.size() > 1) != longShortcuts) continue;
                // The newline comes before each option, so the section ends without one and the
                // caller adds it.
                if (auto e = writeText("\n", none)) return e;
                if (auto e = describeInputOption(*option, sized)) return e;
            }
    }
    return std::nullopt;
}

std::optional<Exception> textDescriptor::describeCommand(Command& command, const descriptorOptions& options) {
    const descriptorOptions none;
    // Done first, since the synopsis and the definition printed below are read from the command
    // afterwards.
    if (auto e = command.mergeApplicationDefinition(false)) return e;
    if (!isAbsentText(command.description)) {
        if (auto e = writeText("<comment>Description:</comment>", options)) return e;
        for (const std::string& piece : {std::string("\n"), "  " + command.description, std::string("\n\n")})
            if (auto e = writeText(piece, none)) return e;
    }
    if (auto e = writeText("<comment>Usage:</comment>", options)) return e;
    // The usage section lists the synopsis, then the aliases, then the extra usages, one to a
    // line.
    std::vector<std::string> usages{command.Synopsis(true)};
    usages.insert(usages.end(), command.aliases.begin(), command.aliases.end());
    usages.insert(usages.end(), command.usages.begin(), command.usages.end());
    for (const auto& usage : usages) {
        if (auto e = writeText("\n", none)) return e;
        // Without the escaping the formatter would read an argument such as "<host>" as a style
        // tag.
        if (auto e = writeText("  " + formatterEscape(usage), options)) return e;
    }
    if (auto e = writeText("\n", none)) return e;
    // The merged definition is preferred; the command's own serves when there is none.
    const InputDefinition& definition = command.full ? *command.full : *command.definition;
    if (!definition.OptionNames().empty() || !definition.ArgumentNames().empty()) {
        if (auto e = writeText("\n", none)) return e;
        if (auto e = describeInputDefinition(definition, options)) return e;
        if (auto e = writeText("\n", none)) return e;
    }
    std::string help = processedHelp(app, command);
    // processedHelp falls back to the description, so a command without help of its own ends here
    // and its description is not printed twice.
    if (!isAbsentText(help) && help != command.description) {
        if (auto e = writeText("\n", none)) return e;
        if (auto e = writeText("<comment>Help:</comment>", options)) return e;
        if (auto e = writeText("\n", none)) return e;
        if (auto e = writeText("  " + replaceAll(help, "\n", "\n  "), options)) return e;
        if (auto e = writeText("\n", none)) return e;
    }
    return std::nullopt;
}

std::optional<Exception> textDescriptor::describeApplication(const descriptorOptions& options) {
    const descriptorOptions none;
    applicationDescription description(app, options.namespaceName, false);
    // Called directly because the getters below discard the error of an unknown namespace.
    if (auto e = description.inspect()) return e;
    // Raw output is one line per command, without version, usage, options or headings.
    if (options.rawText) {
        long c = columnWidthOfCommands(description.Commands());
        for (const auto& entry : description.Commands()) {
            const Command& command = *entry.command;
            if (auto e = writeText(command.name + spaces(c - long(command.name.size())) + " " + command.description,
                                   options))
                return e;
            if (auto e = writeText("\n", none)) return e;
        }
        return std::nullopt;
    }
    std::string version = app.longVersion();
    if (!version.empty())
        if (auto e = writeText(version + "\n\n", options)) return e;
    if (auto e = writeText("<comment>Usage:</comment>\n", options)) return e;
    if (auto e = writeText("  command [options] [arguments]\n\n", options)) return e;
    // Rebuilt from the application's options alone, so no argument section is printed.
    auto globals = NewInputDefinition({}, optionsOf(app.getDefinition()));
    if (!globals) return globals.error();
    if (auto e = describeInputDefinition(**globals, options)) return e;
    if (auto e = writeText("\n", none)) return e;
    if (auto e = writeText("\n", none)) return e;

    std::map<std::string, CommandPtr> shown;
    for (const auto& entry : description.Commands()) shown[entry.name] = entry.command;
    // Commands() holds real names only. When a namespace is asked for, the names of its first
    // group are added too, so aliases get rows of their own there; the full list shows them only
    // in brackets.
    if (!isAbsentText(options.namespaceName) && !description.Namespaces().empty())
        for (const auto& name : description.Namespaces().front().commands) shown[name] = description.command(name);
    std::vector<std::string> names;
    // Only names that will be printed are measured, so an alias left out of the list cannot widen
    // the column.
    for (const auto& ns : description.Namespaces())
        for (const auto& name : ns.commands)
            if (shown.count(name)) names.push_back(name);
    long n = columnWidthOfNames(names);
    std::string heading =
        isAbsentText(options.namespaceName)
            ? "<comment>Available commands:</comment>"
            : fmt::format("<comment>Available commands for the \"{}\" namespace:</comment>", options.namespaceName);
    if (auto e = writeText(heading, options)) return e;
    for (const auto& ns : description.Namespaces()) {
        std::vector<std::string> listed;
        for (const auto& name : ns.commands)
            if (shown.count(name)) listed.push_back(name);
        if (listed.empty()) continue;
        // A heading is printed only in the full list, and not for commands without a namespace.
        if (isAbsentText(options.namespaceName) && ns.id != "_global") {
            if (auto e = writeText("\n", none)) return e;
            if (auto e = writeText(" <comment>" + ns.id + "</comment>", options)) return e;
        }
        for (const auto& name : listed) {
            const Command& command = *shown[name];
            std::string aliasText;
            // Aliases are shown on the row of the command's own name, not on the row of an alias.
            if (name == command.name && !command.aliases.empty()) aliasText = "[" + joinedAliases(command) + "] ";
            if (auto e = writeText("\n", none)) return e;
            if (auto e = writeText(fmt::format("  <info>{}</info>{}{}{}", name, spaces(n - width(name)), aliasText,
                                               command.description),
                                   options))
                return e;
        }
    }
    return writeText("\n", none);
}

// A SHELL of "/usr/bin/zsh" gives "zsh"; an unset one gives an empty string.
std::string guessShell(const Application& app) { return php::Basename(app.env.server("SHELL").value_or("")); }

std::string completionHelp(const Application& app) {
    std::string program = php::Basename(app.ScriptPath);
    std::string shell = guessShell(app);
    std::string target, config;
    if (shell == "zsh") {
        target = "$fpath[1]/_" + program;
        config = "~/.zshrc";
    } else if (shell == "fish") {
        target = "/etc/fish/completions/" + program + ".fish";
        config = "~/.config/fish/config.fish";
    } else {
        // Any shell other than zsh and fish, an unknown one included, gets the bash paths, while
        // the printed commands still show the guessed name.
        target = "/etc/bash_completion.d/" + program;
        config = "~/.bashrc";
    }
    std::string script = app.ScriptRealPath.empty() ? app.ScriptPath : app.ScriptRealPath;
    // The eight arguments fill the braces in order, with shell and config repeated, so a change to
    // the text must keep both in step. The %command...% marks stay in the result for processedHelp
    // to replace.
    return fmt::format(
        "The <info>%command.name%</> command dumps the shell completion script required\nto use shell "
        "autocompletion (currently, {} completion are supported).\n\n<comment>Static "
        "installation\n-------------------</>\n\nDump the script to a global completion file and restart your "
        "shell:\n\n    <info>%command.full_name% {} | sudo tee {}</>\n\nOr dump the script to a local file and "
        "source it:\n\n    <info>%command.full_name% {} > completion.sh</>\n\n    <comment># source the file "
        "whenever you use the project</>\n    <info>source completion.sh</>\n\n    <comment># or add this line at "
        "the end of your \"{}\" file:</>\n    <info>source /path/to/completion.sh</>\n\n<comment>Dynamic "
        "installation\n--------------------</>\n\nAdd this to the end of your shell configuration file (e.g. "
        "<info>\"{}\"</>):\n\n    <info>eval \"$({} completion {})\"</>",
        "bash, fish, zsh", shell, target, shell, config, config, script, shell);
}

std::string processedHelp(const Application& app, const Command& command) {
    std::string text = command.builtin == "completion" ? completionHelp(app) : command.help;
    if (isAbsentText(text)) text = command.description;
    // An application with a single command is called without a command name: "tool" instead of
    // "tool greet".
    std::string fullName = app.singleCommand ? app.ScriptPath : app.ScriptPath + " " + command.name;
    std::string out;
    // One pass from left to right, with 14 and 19 being the lengths of the two marks. Inserted
    // text is not scanned again, so a mark inside a name or path stays as it is.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 14, "%command.name%") == 0) {
            out += command.name;
            i += 14;
        } else if (text.compare(i, 19, "%command.full_name%") == 0) {
            out += fullName;
            i += 19;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The --format and --raw options that help and list share.
static descriptorOptions formatOptions(const Input& input) {
    // An option that cannot be read falls back to "txt" and to output that is not raw, so this
    // step cannot fail.
    descriptorOptions options;
    auto format = input.Option("format");
    options.format = format ? phpToString(*format) : "txt";
    auto raw = input.Option("raw");
    options.rawText = raw && phpTruthy(*raw);
    return options;
}

RunResult executeHelp(Application& app, Command& helpCommand, Input& input, Writer& writer) {
    Command* target = helpCommand.helpTarget;
    // The target is taken once and cleared, so a later run of the same help command does not
    // describe the old one.
    helpCommand.helpTarget = nullptr;
    // Owns the looked-up command while the raw target pointer is in use, so it has to live outside
    // the branch.
    CommandPtr found;
    if (!target) {
        auto name = input.Argument("command_name");
        // Falls back to describing "help" itself when the argument cannot be read.
        auto lookup = app.find(name ? phpToString(*name) : std::string("help"));
        if (!lookup) return RunResult{0, lookup.error()};
        found = *lookup;
        target = found.get();
    }
    if (auto e = describe(app, writer, target, formatOptions(input))) return RunResult{0, *e};
    return {};
}

RunResult executeList(Application& app, Input& input, Writer& writer) {
    descriptorOptions options = formatOptions(input);
    // The plain text list ends here, so the namespace and the short option take effect only with
    // --raw or another format.
    if (options.format == "txt" && !options.rawText) {
        if (auto e = describeSummary(app, writer)) return RunResult{0, *e};
        return {};
    }
    auto ns = input.Argument("namespace");
    options.namespaceName = ns ? phpToString(*ns) : "";
    auto shortForm = input.Option("short");
    options.shortForm = shortForm && phpTruthy(*shortForm);
    if (auto e = describe(app, writer, nullptr, options)) return RunResult{0, *e};
    return {};
}

}  // namespace ravlin::cli
