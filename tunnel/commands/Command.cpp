#include "tunnel/commands/Command.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tunnel/console/Formatter.h"
#include "tunnel/console/screen/Table.h"

namespace ravlin::commands {

std::function<bool()> stdinIsTerminal = [] { return console::IsTerminal(STDIN_FILENO); };

std::string Error::text() const {
    if (const auto* e = std::get_if<cli::Exception>(&value)) return e->Message;
    if (const auto* e = std::get_if<Exception>(&value)) return e->Message;
    return std::get<std::string>(value);
}

cli::Exception consoleException(const Error& error) {
    if (const auto* e = std::get_if<cli::Exception>(&error.value)) return *e;
    cli::Exception raised{"Exception", error.text()};
    if (const auto* e = std::get_if<Exception>(&error.value)) {
        raised.Class = e->Class;
        raised.Message = e->Message;
        raised.File = e->File;
        raised.Line = e->Line;
    }
    return raised;
}

bool truthy(const php::Value& value) { return php::ToBool(value); }

std::pair<std::string, Result> stringArgument(const std::string& function, const std::string& parameter,
                                              const php::Value& value) {
    using Kind = php::Value::Kind;
    std::string kind;
    switch (value.kind()) {
    case Kind::string: return {value.asString(), std::nullopt};
    case Kind::integer:
    case Kind::floating:
    case Kind::boolean: return {php::ToString(value), std::nullopt};
    case Kind::null: kind = "null"; break;
    default: kind = "array"; break;
    }
    return {"", Exception{"TypeError", function + "(): Argument #1 ($" + parameter + ") must be of type string, " +
                                           kind + " given"}};
}

std::vector<std::string> cells(const php::Value& value) {
    std::vector<std::string> row;
    for (const auto& v : values(value)) row.push_back(php::ToString(v));
    return row;
}

php::List values(const php::Value& value) {
    if (value.isList()) return value.asList();
    php::List list;
    if (value.isArray())
        for (const auto& key : value.asObject().keys()) list.push_back(value.asObject().Value(key));
    return list;
}

namespace {

// The index a segment names in a list of `size` elements: its canonical decimal form only.
std::optional<std::size_t> listIndex(const std::string& segment, std::size_t size) {
    if (segment.empty() || segment.size() > 18) return std::nullopt;
    if (segment.size() > 1 && segment[0] == '0') return std::nullopt;
    std::size_t n = 0;
    for (char c : segment) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + std::size_t(c - '0');
    }
    if (n >= size) return std::nullopt;
    return n;
}

const php::Value* step(const php::Value& value, const std::string& segment) {
    if (value.isArray()) return value.asObject().Get(segment);
    if (value.isList()) {
        auto index = listIndex(segment, value.asList().size());
        return index ? &value.asList()[*index] : nullptr;
    }
    return nullptr;
}

}  // namespace

php::Value arrGet(const php::Value& value, const std::string& key) {
    if (!value.isArray() && !value.isList()) return php::Value();
    if (const php::Value* whole = step(value, key)) return *whole;
    if (key.find('.') == std::string::npos) return php::Value();
    const php::Value* current = &value;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = key.find('.', start);
        std::string segment = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        current = step(*current, segment);
        if (!current) return php::Value();
        if (dot == std::string::npos) return *current;
        start = dot + 1;
    }
}

std::string warningBox(const std::string& text) {
    return "<div class='ml-3 px-2 text-orange-600 bg-orange-100'>" + text + "</div>";
}

std::string sectionTitle(const std::string& title) { return "<div class='mt-1 ml-3 font-bold'>" + title + "</div>"; }

// ---- Command ----

void Command::line(const std::string& text, const std::string& style, int verbosity) {
    std::string message = style.empty() ? text : "<" + style + ">" + text + "</" + style + ">";
    (void)Out->Writeln(message, verbosity == 0 ? console::VerbosityNormal : verbosity);
}

std::pair<std::string, bool> Command::option(const std::string& name) {
    php::Value value = In->Option(name);
    if (value.isNull()) return {"", false};
    return {php::ToString(value), true};
}

Result Command::lineValue(const php::Value& value) {
    if (value.isNull())
        return Exception{"TypeError",
                         "Corvantine\\Console\\OutputStyle::writeln(): Argument #1 ($messages) must be of type "
                         "Traversable|array|string, null given"};
    line(php::ToString(value));
    return std::nullopt;
}

void Command::render(const std::string& markup) { (void)RT->Termwind.Render(markup, console::VerbosityNormal); }

namespace {

// Whether the configuration file at the path sets a non-empty token.
bool holdsToken(const std::string& path) {
    auto text = config::readFile(path);
    if (!text) return false;
    auto parsed = config::parse(*text);
    if (!parsed) return text->find("auth_token") != std::string::npos;
    php::Value tree = config::normalize(*parsed);
    return tree.isArray() && php::ToBool(tree.asObject().Value("auth_token"));
}

bool setsToken(const std::vector<config::Change>& changes) {
    for (const auto& change : changes)
        if (change.Key == "auth_token" && !change.Remove && php::ToBool(change.Value)) return true;
    return false;
}

}  // namespace

Result Command::editConfig(const std::vector<config::Change>& changes) {
    console::Lookup server = RT->Server;
    auto located = config::Locate([&](const std::string& name) { return server(name); }, "");
    if (located.userFile.empty())
        return Exception{"RuntimeException",
                         "There is no home directory (HOME or USERPROFILE) to keep the configuration in. Set "
                         "RAVLIN_CONFIG_FILE to the file to use."};
    const std::string& path = located.userFile;
    // A file that holds the token is its owner's alone, before the token is written into it.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
        (setsToken(changes) || holdsToken(path)))
        (void)::chmod(path.c_str(), st.st_mode & 0700);
    auto edited = config::Edit(path, changes);
    if (edited.error) return edited.error->text();
    for (const auto& note : edited.notes) render(warningBox(note));
    std::string cwd = app::Cwd();
    for (const auto& change : changes) {
        std::string top = change.Key.substr(0, change.Key.find('.'));
        auto project = config::ProjectValue(cwd, top);
        if (!project) continue;
        render(warningBox("ravlin.yml in this directory sets <span class='font-bold'>" + top +
                          "</span> to <span class='font-bold'>" + php::ToString(*project) +
                          "</span>, which overrides this here."));
    }
    return std::nullopt;
}

void Command::table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    bool decorated = console::StreamHasColorSupport(RT->Stdout, RT->IsTerminal, RT->Server, RT->Getenv);
    auto text = console::PromptsTable(headers, rows, decorated, console::DetectColorMode(RT->Getenv),
                                      console::DetectHyperlinks(RT->Server, RT->Getenv), 1);
    if (!text) return;
    (void)Out->Write(*text, false, console::VerbosityNormal);
}

std::pair<std::string, Result> Command::tolvane(const std::string& commandLine,
                                                const std::map<std::string, php::Value>& parameters) {
    if (!Tolvane) return {"", std::nullopt};
    auto called = Tolvane->Call(commandLine, parameters);
    return {called.output, called.error};
}

php::Value Command::config(const std::string& key, const php::Value& def) { return RT->Config->Get(key, def); }

void Command::throwError(const Error& error) {
    if (auto* raiser = dynamic_cast<thrower*>(In)) raiser->ThrowException(consoleException(error));
    throw raisedError(error);
}

std::pair<bool, Result> Command::confirm(const std::string& label, bool defaultValue) {
    if (!Prompts) return {defaultValue, std::nullopt};
    return Prompts->Confirm(label, defaultValue, "");
}

std::pair<std::string, Result> Command::selectOption(const std::string& label, const std::vector<Option>& options,
                                                     const std::optional<std::string>& defaultKey,
                                                     const std::string& hint) {
    if (!Prompts) return {defaultKey.value_or(""), std::nullopt};
    return Prompts->Select(label, options, defaultKey, hint);
}

std::pair<std::vector<std::string>, Result> Command::multiselect(const std::string& label,
                                                                 const std::vector<Option>& options,
                                                                 const std::vector<std::string>& defaults) {
    if (!Prompts) return {defaults, std::nullopt};
    return Prompts->MultiSelect(label, options, defaults);
}

std::pair<std::string, Result> Command::text(const std::string& label, const std::string& placeholder, bool required) {
    if (!Prompts) return {"", std::nullopt};
    return Prompts->Text(label, placeholder, required);
}

php::Value Command::spin(const std::string& message, const std::function<php::Value()>& work) {
    if (!Prompts) return work();
    return Prompts->Spin(message, work);
}

}  // namespace ravlin::commands
