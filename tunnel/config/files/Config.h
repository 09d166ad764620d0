#pragma once
// The tunnel client's configuration files: the built-in defaults, the user file (~/.ravlin/config.yml or
// RAVLIN_CONFIG_FILE) and the project file ravlin.yml, each checked against one schema, with environment references
// resolved, merged into one ordered PHP array. Editing keeps the user's layout (Edit.cpp); old key names in project
// files are rewritten (Rename.cpp).
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tunnel/config/files/Environment.h"
#include "tunnel/config/yaml/Yaml.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::config {

// A problem at a line of a file; line 0 = none.
struct LineError {
    int Line = 0;
    std::string Msg;
    std::string text() const;
};

// A file that could not be loaded or written. The reason is a LineError, the text of another component's error, or
// an operating-system error (only its reason is shown, not the operation and the path).
using Reason = std::variant<LineError, std::string>;
struct FileError {
    std::string Path;
    Reason Err;
    bool Write = false;
    std::string text() const;
};

std::string errorText(const Reason& err);
// The operating system's reason for errno, as users see it ("permission denied").
std::string systemReason(int error);

enum class Shape { single, list, mapping, section };
enum class Scope { anywhere, secret, userFile, projectFile };

struct Key {
    Shape shape;
    Scope scope;
    std::vector<std::pair<std::string, Key>> keys;  // sub keys of a section, in order
    const Key* sub(std::string_view name) const;
};

// Every known top-level key, in the order of the built-in file.
const std::vector<std::pair<std::string, Key>>& schema();
const Key* schemaKey(std::string_view name);
// The earlier major version's key names and their new names.
const std::vector<std::pair<std::string, std::string>>& renamedKeys();
// The new name of an old key name, or nullopt when the key is not an old name.
std::optional<std::string> newName(std::string_view key);

// The first line of the built-in file and of every file the client writes whole.
std::string headerLine();
std::string documentationAddress();
// The built-in default file.
std::string_view defaultFile();

struct Located {
    std::string userFile;
    std::string legacyFile;
    bool configNamesPhp = false;
    std::string projectFile;
};
using Lookup = std::function<std::optional<std::string>(const std::string&)>;
Located Locate(const Lookup& lookup, const std::string& dir);

struct Loaded {
    php::Object configuration;
    std::vector<std::string> warnings;
    std::optional<FileError> error;  // set: there is no configuration
};
Loaded Load(const Environment& env, const std::string& dir);

// The one-time migration of a legacy PHP user file; the legacy reader installs it. Without one, a legacy file is
// left alone and the defaults apply.
struct MigrationResult {
    std::optional<std::string> yamlText;
    std::vector<std::string> warnings;
    std::optional<FileError> error;
};
using Migration =
    std::function<MigrationResult(const std::string& userFile, const std::string& legacyFile, const Environment& env)>;
void setMigration(Migration migration);

// One top-level key of <dir>/ravlin.yml as written, when the file reads as a mapping holding it.
std::optional<php::Value> ProjectValue(const std::string& dir, const std::string& key);

// The built-in defaults, normalised; a fresh copy on every call.
php::Object Defaults();

// ---- Shared with editing, renaming and the migration ----

// The YAML reader's result, bounded to 100000 values once aliases are expanded.
std::expected<yaml::Value, LineError> parse(std::string_view text);
// The file's bytes, or the reason it cannot be read.
std::expected<std::string, std::string> readFile(const std::string& path);
// The 1-based line of a key path (top-level key, then sub key), 0 when a top-level key is not found.
int keyLine(std::string_view text, const std::vector<std::string>& path);
std::string keyPattern(std::string_view key, bool nested);
// The key as a regular expression matching exactly its text.
std::string escapeKey(std::string_view key);
std::optional<std::string> checkShape(const std::string& name, Shape shape, const yaml::Value& value);
// Lists become Objects keyed "0", "1", ...; tagged values their value.
php::Value normalize(const yaml::Value& value);
php::Value normalize(const php::Value& value);
bool equal(const php::Value& a, const php::Value& b);
bool isList(const php::Object& object);
// Merges a checked layer over a configuration.
php::Object merge(const php::Object& base, const php::Object& over);

// ---- Environment references ----

// Resolves every ${NAME} reference in the value's strings, recursively through Objects.
void interpolate(php::Value& value, const Environment* env);
// Every "${" doubled, so that the value reads back as the same text.
php::Value literal(const php::Value& value);
// The whole text is one reference.
bool isWholeReference(std::string_view text);
bool isVariableName(std::string_view text);

// ---- Editing (Edit.cpp) ----

struct Change {
    std::string Key;
    php::Value Value;
    bool Remove = false;
};
struct EditResult {
    std::vector<std::string> notes;
    std::optional<FileError> error;
};
EditResult Edit(const std::string& path, const std::vector<Change>& changes);
std::optional<FileError> WriteTemplate(const std::string& path);
// Replaces the file atomically; mode applies to a new file, an existing one keeps its permission bits.
std::optional<std::string> writeFile(const std::string& path, std::string_view data, unsigned mode);
// Takes the file's exclusive lock (waiting for it) and gives its release; without a lock the release does nothing.
std::function<void()> lock(const std::string& path);
std::string renderKey(const std::string& key, const php::Value& value, std::string_view newline);
// A scalar as the YAML text the client writes for it ("~", "true", 8080, a quoted string).
std::string scalarText(const php::Value& v);

// ---- Old key names in project files (Rename.cpp) ----

struct Renamed {
    std::string text;
    std::vector<std::string> notes;
    std::optional<LineError> error;
};
Renamed renameOldKeys(const std::string& text);
struct ProjectRename {
    std::string text;
    std::vector<std::string> warnings;
    std::optional<LineError> error;
};
ProjectRename renameProjectFile(const std::string& path, const std::string& text);
void replaceKey(php::Object& object, const std::string& oldKey, const std::string& newKey);

}  // namespace ravlin::config
