#include "tunnel/config/files/Config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "tunnel/php/core/Regex.h"

namespace ravlin::config {

namespace {

constexpr int maxValues = 100000;

const char* const platformAddress = "https://ravlin.tarvimox.de";

Key single(Scope scope = Scope::anywhere) { return Key{Shape::single, scope, {}}; }

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::mutex migrationMutex;
Migration installedMigration;

}  // namespace

std::string LineError::text() const {
    if (Line > 0) return "line " + std::to_string(Line) + ": " + Msg;
    return Msg;
}

std::string errorText(const Reason& err) {
    if (auto* l = std::get_if<LineError>(&err)) return l->text();
    return std::get<std::string>(err);
}

std::string FileError::text() const {
    return "The configuration file " + Path + " could not be " + (Write ? "written" : "loaded") + ": " + errorText(Err);
}

std::string systemReason(int error) {
    std::string s = std::strerror(error);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

const Key* Key::sub(std::string_view name) const {
    for (const auto& [k, v] : keys)
        if (k == name) return &v;
    return nullptr;
}

const std::vector<std::pair<std::string, Key>>& schema() {
    static const std::vector<std::pair<std::string, Key>> table{
        {"servers", Key{Shape::mapping, Scope::anywhere, {}}},
        {"server_endpoint", single()},
        {"default_server", single()},
        {"dns", single()},
        {"auth_token", single(Scope::secret)},
        {"default_domain", single()},
        {"default_tld", single()},
        {"default_https", single()},
        {"max_logged_requests", single()},
        {"request_history", Key{Shape::section,
                                Scope::anywhere,
                                {{"max_age_hours", single()},
                                 {"max_requests", single()},
                                 {"max_size", single()},
                                 {"max_total_size", single(Scope::userFile)},
                                 {"keep_between_runs", single()}}}},
        {"skip_body_log", Key{Shape::section,
                              Scope::anywhere,
                              {{"status", Key{Shape::list, Scope::anywhere, {}}},
                               {"content_type", Key{Shape::list, Scope::anywhere, {}}},
                               {"extension", Key{Shape::list, Scope::anywhere, {}}},
                               {"size", single()}}}},
        {"platform_url", single()},
        {"request_plugins", Key{Shape::list, Scope::anywhere, {}}},
        {"local_url", single(Scope::projectFile)},
        {"subdomain", single(Scope::projectFile)},
        {"basic_auth",
         Key{Shape::section, Scope::projectFile, {{"username", single()}, {"password", single(Scope::secret)}}}},
    };
    return table;
}

const Key* schemaKey(std::string_view name) {
    for (const auto& [k, v] : schema())
        if (k == name) return &v;
    return nullptr;
}

const std::vector<std::pair<std::string, std::string>>& renamedKeys() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"local-url", "local_url"},
        {"custom-domain", "default_domain"},
        {"ravlin-server", "default_server"},
        {"auth", "basic_auth"},
    };
    return table;
}

std::optional<std::string> newName(std::string_view key) {
    for (const auto& [o, n] : renamedKeys())
        if (o == key) return n;
    if (key.find('-') == std::string_view::npos) return std::nullopt;
    std::string underscored(key);
    for (char& c : underscored)
        if (c == '-') c = '_';
    if (schemaKey(underscored)) return underscored;
    return std::nullopt;
}

std::string documentationAddress() { return std::string(platformAddress) + "/docs/client/configuration"; }

std::string headerLine() { return "# Ravlin configuration: " + documentationAddress() + "\n"; }

std::string_view defaultFile() {
    static const std::string text = headerLine() + R"(#
# Your settings live in ~/.ravlin/config.yml. A ravlin.yml in a project's directory overrides them for the
# commands that run there. Every value can read an environment variable: '${NAME}' is its value,
# '${NAME-default}' gives the default when NAME is unset, '${NAME:-default}' also when it is empty.

# The tunnel servers the client can connect to; the --server= option picks one by name.
servers:
  main:
    host: 'tunnel.ravlin.tarvimox.de'
    port: 443

# Asked for a JSON document shaped like `servers` when the chosen server is not among `servers`; the server is
# taken from there.
server_endpoint: ')" + std::string(platformAddress) +
                                    R"(/api/servers'

# The server used when none is chosen: a name from `servers` or from the endpoint.
default_server: 'main'

# The DNS server used to resolve the shared URLs; true means the system's DNS servers (for a client running
# inside a Docker container).
dns: '127.0.0.1'

# The token for the tunnel server, set by `ravlin token <token>` and `ravlin login`. A project file, which is
# usually committed, may hold only a reference such as '${RAVLIN_TOKEN}'.
auth_token: ''

# The custom domain used when sharing sites, set by `ravlin default-domain <domain>`.
default_domain: ~

# The top-level domain of the local sites, looked up when the sites come from Tessik or Plix.
default_tld: 'test'

# Whether local sites are shared over HTTPS, looked up when the sites come from Tessik or Plix.
default_https: false

# How many requests the local dashboard shows.
max_logged_requests: 100

# The request log behind the dashboard: one file per site on this machine, in ~/.local/state/ravlin/requests
# (macOS: ~/Library/Application Support/Ravlin/requests, Windows: %LOCALAPPDATA%\Ravlin\requests).
request_history:
  # Requests older than this many hours are deleted.
  max_age_hours: 72
  # The most requests kept per site, oldest deleted first; when max_logged_requests is larger, that many are
  # kept.
  max_requests: 10000
  # The most disk space per site, in B, KB, MB or GB.
  max_size: '512MB'
  # The most disk space for all sites together (only in ~/.ravlin/config.yml).
  max_total_size: '2GB'
  # Whether a site's log survives the client's exit until it ages out, so that sharing the site again with the
  # same token shows its requests again; false deletes it when the client exits.
  keep_between_runs: true

# Responses whose bodies are not logged (binary bodies never are).
skip_body_log:
  # By status code pattern, such as '4*' or '5*'.
  status: []
  # By content type, such as 'text/css'.
  content_type: []
  # By file extension, such as '.min.js'.
  extension:
    - '.js.map'
    - '.css.map'
  # When the response is larger than this, in B, KB, MB or GB.
  size: '1MB'

platform_url: ')" + std::string(platformAddress) +
                                    R"('

# The request plugins that show, in the terminal and in the dashboard, what an incoming request is about, such
# as the event that a billing provider or GitHub sent.
request_plugins:
  - 'Ravlin\Client\Logger\Plugins\PaddleBillingPlugin'
  - 'Ravlin\Client\Logger\Plugins\GitHubPlugin'
  - 'Ravlin\Client\Logger\Plugins\MagicLoginPlugin'
)";
    return text;
}

Located Locate(const Lookup& lookup, const std::string& dir) {
    Located out;
    if (!dir.empty()) out.projectFile = joinPath(dir, "ravlin.yml");
    auto named = lookup("RAVLIN_CONFIG_FILE");
    if (named && !named->empty()) {
        std::string value = *named;
        std::size_t slash = value.rfind('/');
        std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        std::size_t dot = value.rfind('.');
        if (dot != std::string::npos && dot >= base && lowerAscii(value.substr(dot)) == ".php") {
            out.userFile = value.substr(0, dot) + ".yml";
            out.legacyFile = value;
            out.configNamesPhp = true;
        } else {
            out.userFile = value;
        }
        return out;
    }
    std::optional<std::string> home = lookup("HOME");
    if (!home) home = lookup("USERPROFILE");
    if (home) {
        out.userFile = joinPath(*home, ".ravlin/config.yml");
        out.legacyFile = joinPath(*home, ".ravlin/config.php");
    }
    return out;
}

std::expected<std::string, std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(systemReason(errno));
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("it is a directory"));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(systemReason(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

// Values of a document once its aliases are expanded, stopping past the limit; each shared array is walked once.
int expandedSize(const yaml::Value& v, std::unordered_map<const yaml::Array*, int>& seen) {
    if (v.isTagged()) return expandedSize(v.asTagged()->value, seen);
    if (!v.isArray()) return 1;
    const yaml::Array* a = v.asArray().get();
    if (auto it = seen.find(a); it != seen.end()) return it->second;
    int total = 1;
    for (const auto& k : a->keys) {
        total += expandedSize(a->values.at(k), seen);
        if (total > maxValues) {
            total = maxValues + 1;
            break;
        }
    }
    seen[a] = total;
    return total;
}

bool isMapping(const yaml::Value& v) { return v.isArray() && (!v.asArray()->isList() || v.asArray()->keys.empty()); }
bool isSequence(const yaml::Value& v) { return v.isArray() && v.asArray()->isList(); }

std::optional<std::string> firstTag(const yaml::Value& v) {
    if (v.isTagged()) return "!" + v.asTagged()->Tag;
    if (!v.isArray()) return std::nullopt;
    for (const auto& k : v.asArray()->keys)
        if (auto t = firstTag(v.asArray()->values.at(k))) return t;
    return std::nullopt;
}

bool isSecret(const yaml::Value& v) {
    if (v.isNull()) return false;
    if (v.isString()) return !v.asString().empty() && !isWholeReference(v.asString());
    return true;
}

std::optional<std::string> scopeError(const std::string& name, Scope scope, bool projectFile, const yaml::Value& v) {
    if (scope == Scope::projectFile && !projectFile) return "`" + name + "` is only valid in a project's ravlin.yml.";
    if (scope == Scope::userFile && projectFile)
        return "`" + name + "` can only be set in ~/.ravlin/config.yml, not in a project's ravlin.yml.";
    if (scope == Scope::secret && projectFile && isSecret(v)) {
        std::string committed = "`" + name + "` can't be set in ravlin.yml, because it is usually committed. ";
        if (name == "auth_token")
            return committed + "Use `ravlin token`, or a reference such as `auth_token: '${RAVLIN_TOKEN}'`.";
        return committed + "Use a reference such as `password: '${RAVLIN_BASIC_AUTH_PASSWORD}'`.";
    }
    return std::nullopt;
}

struct Layer {
    php::Object values;
    std::vector<std::string> warnings;
};

std::expected<Layer, LineError> layer(const std::string& text, bool projectFile, const Environment* env) {
    auto parsed = parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    Layer out;
    if (parsed->isNull()) return out;
    if (!isMapping(*parsed))
        return std::unexpected(
            LineError{1, "the file must be a mapping of settings, such as `default_server: 'eu-1'`"});
    const yaml::Array& doc = *parsed->asArray();
    for (const auto& k : doc.keys) {
        const yaml::Value& v = doc.values.at(k);
        int line = keyLine(text, {k});
        if (auto renamed = newName(k)) {
            if (projectFile && doc.has(*renamed) && equal(normalize(*doc.get(*renamed)), normalize(v))) continue;
            return std::unexpected(LineError{line, "`" + k + "` is now `" + *renamed + "`."});
        }
        const Key* key = schemaKey(k);
        if (!key) {
            out.warnings.push_back("Unknown setting `" + k + "` on line " + std::to_string(line) + " is ignored.");
            continue;
        }
        if (auto e = scopeError(k, key->scope, projectFile, v)) return std::unexpected(LineError{line, *e});
        if (auto e = checkShape(k, key->shape, v)) return std::unexpected(LineError{line, *e});
        // These decide where the token goes; a committed project file must not send it to a server of its choice.
        if (projectFile && (k == "servers" || k == "server_endpoint" || k == "platform_url")) {
            out.warnings.push_back("`" + k + "` on line " + std::to_string(line) +
                                   " is ignored: the token goes only to servers that ~/.ravlin/config.yml names.");
            continue;
        }
        php::Value value = normalize(v);
        if (key->shape == Shape::section && v.isArray()) {
            php::Object section;
            for (const auto& s : v.asArray()->keys) {
                const yaml::Value& sv = v.asArray()->values.at(s);
                int subLine = keyLine(text, {k, s});
                const Key* sub = key->sub(s);
                if (!sub) {
                    out.warnings.push_back("Unknown setting `" + k + "." + s + "` on line " + std::to_string(subLine) +
                                           " is ignored.");
                    continue;
                }
                std::string name = k + "." + s;
                if (auto e = scopeError(name, sub->scope, projectFile, sv))
                    return std::unexpected(LineError{subLine, *e});
                if (auto e = checkShape(name, sub->shape, sv)) return std::unexpected(LineError{subLine, *e});
                section.Set(s, normalize(sv));
            }
            value = std::move(section);
        }
        interpolate(value, env);
        out.values.Set(k, std::move(value));
    }
    return out;
}

void prefixWarnings(std::vector<std::string>& into, const std::string& path, const std::vector<std::string>& warnings) {
    for (const auto& w : warnings) into.push_back(path + ": " + w);
}

std::string withoutYml(const std::string& path) {
    if (path.size() >= 4 && path.ends_with(".yml")) return path.substr(0, path.size() - 4);
    return path;
}

}  // namespace

std::expected<yaml::Value, LineError> parse(std::string_view text) {
    auto v = yaml::Parse(text);
    if (!v) {
        if (v.error().type == yaml::Error::Type::ParseException)
            return std::unexpected(LineError{v.error().Line, v.error().Message});
        return std::unexpected(LineError{0, v.error().Message});
    }
    std::unordered_map<const yaml::Array*, int> seen;
    if (expandedSize(*v, seen) > maxValues)
        return std::unexpected(LineError{
            0, "the file has more than " + std::to_string(maxValues) + " values once its aliases are expanded"});
    return std::move(*v);
}

std::string escapeKey(std::string_view key) {
    std::string escaped;
    for (char c : key) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    static_cast<unsigned char>(c) >= 0x80;
        if (!word) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string keyPattern(std::string_view key, bool nested) {
    std::string escaped = escapeKey(key);
    return std::string(nested ? "^\\s+" : "^") + "(?:" + escaped + "|'" + escaped + "'|\"" + escaped +
           "\")\\s*:(?:\\s|$)";
}

int keyLine(std::string_view text, const std::vector<std::string>& path) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    int result = 0;
    std::size_t from = 0;
    for (std::size_t e = 0; e < path.size(); ++e) {
        php::Regex pattern(keyPattern(path[e], e > 0));
        bool found = false;
        for (std::size_t i = from; i < lines.size(); ++i) {
            std::string_view line = lines[i];
            bool blank = line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
            if (e > 0 && i > from && !line.starts_with(" ") && !blank) break;
            if (pattern.Matches(line)) {
                result = static_cast<int>(i) + 1;
                from = i + 1;
                found = true;
                break;
            }
        }
        if (!found) return result;
    }
    return result;
}

std::optional<std::string> checkShape(const std::string& name, Shape shape, const yaml::Value& value) {
    if (auto tag = firstTag(value)) return "`" + name + "` uses the tag " + *tag + "; tags are not supported";
    if (value.isNull()) return std::nullopt;
    switch (shape) {
    case Shape::single:
        if (value.isArray()) return "`" + name + "` must be a single value, not a list or mapping";
        return std::nullopt;
    case Shape::list:
        if (isSequence(value)) return std::nullopt;
        return "`" + name + "` must be a list";
    case Shape::mapping:
    case Shape::section:
        if (isMapping(value)) return std::nullopt;
        return "`" + name + "` must be a mapping";
    }
    return std::nullopt;
}

php::Value normalize(const yaml::Value& value) {
    switch (value.kind()) {
    case yaml::Value::Kind::tagged: return normalize(value.asTagged()->value);
    case yaml::Value::Kind::array: {
        php::Object o;
        const yaml::Array& a = *value.asArray();
        for (const auto& k : a.keys) o.Set(k, normalize(a.values.at(k)));
        return o;
    }
    default: return yaml::toPhp(value);
    }
}

php::Value normalize(const php::Value& value) {
    if (value.isList()) {
        php::Object o;
        const auto& list = value.asList();
        for (std::size_t k = 0; k < list.size(); ++k) o.Set(std::to_string(k), normalize(list[k]));
        return o;
    }
    if (value.isArray()) {
        php::Object o;
        const php::Object& in = value.asObject();
        for (const auto& k : in.keys()) o.Set(k, normalize(*in.Get(k)));
        return o;
    }
    return value;
}

namespace {

bool equalNormalized(const php::Value& a, const php::Value& b) {
    if (a.isArray() != b.isArray()) return false;
    if (!a.isArray()) {
        if (a.kind() != b.kind()) return false;
        // A float that is not a number equals itself here, so a file holding .nan reads back as itself.
        if (a.kind() == php::Value::Kind::floating && a.asFloat() != a.asFloat()) return b.asFloat() != b.asFloat();
        return a == b;
    }
    const php::Object& x = a.asObject();
    const php::Object& y = b.asObject();
    if (x.Len() != y.Len()) return false;
    for (const auto& k : x.keys()) {
        const php::Value* other = y.Get(k);
        if (!other || !equalNormalized(*x.Get(k), *other)) return false;
    }
    return true;
}

}  // namespace

bool equal(const php::Value& a, const php::Value& b) { return equalNormalized(normalize(a), normalize(b)); }

bool isList(const php::Object& object) {
    const auto& keys = object.keys();
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k] != std::to_string(k)) return false;
    return true;
}

php::Object merge(const php::Object& base, const php::Object& over) {
    php::Object result = base;
    if (over.Has("default_server") && !over.Has("default_domain")) result.Set("default_domain", nullptr);
    for (const auto& k : over.keys()) {
        php::Value value = *over.Get(k);
        const Key* key = schemaKey(k);
        const php::Value* current = result.Get(k);
        if (key && key->shape == Shape::section && current && current->isArray() && value.isArray()) {
            php::Object combined = current->asObject();
            for (const auto& s : value.asObject().keys()) combined.Set(s, *value.asObject().Get(s));
            value = std::move(combined);
        }
        result.Set(k, std::move(value));
    }
    return result;
}

php::Object Defaults() {
    auto parsed = parse(defaultFile());
    if (!parsed) {
        std::fprintf(stderr, "config: default.yml can't be parsed: %s\n", parsed.error().text().c_str());
        std::exit(1);
    }
    return normalize(*parsed).asObject();
}

void setMigration(Migration migration) {
    std::lock_guard lock(migrationMutex);
    installedMigration = std::move(migration);
}

Loaded Load(const Environment& env, const std::string& dir) {
    Loaded out;
    Located where = Locate([&](const std::string& name) { return env.Server(name); }, dir);
    php::Object configuration = Defaults();
    auto fail = [&](FileError e) {
        out.error = std::move(e);
        return out;
    };

    if (!where.userFile.empty()) {
        std::optional<std::string> userText;
        if (where.configNamesPhp)
            out.warnings.push_back("RAVLIN_CONFIG_FILE names " + where.legacyFile + ", but Ravlin 4 reads " +
                                   where.userFile + ". Point RAVLIN_CONFIG_FILE at " + where.userFile + ".");
        struct stat st;
        if (::stat(where.userFile.c_str(), &st) != 0) {
            Migration migration;
            {
                std::lock_guard lock(migrationMutex);
                migration = installedMigration;
            }
            if (migration && !where.legacyFile.empty()) {
                MigrationResult m = migration(where.userFile, where.legacyFile, env);
                out.warnings.insert(out.warnings.end(), m.warnings.begin(), m.warnings.end());
                if (m.error) return fail(*m.error);
                userText = m.yamlText;
            }
            if (!userText && fileExists(where.userFile)) {
                auto text = readFile(where.userFile);
                if (!text) return fail(FileError{where.userFile, text.error(), false});
                userText = *text;
            }
        } else {
            auto text = readFile(where.userFile);
            if (!text) return fail(FileError{where.userFile, text.error(), false});
            userText = *text;
        }
        if (userText) {
            auto checked = layer(*userText, false, &env);
            if (!checked) return fail(FileError{where.userFile, checked.error(), false});
            prefixWarnings(out.warnings, where.userFile, checked->warnings);
            configuration = merge(configuration, checked->values);
        }
    }

    if (!where.projectFile.empty() && fileExists(where.projectFile)) {
        auto text = readFile(where.projectFile);
        if (!text) return fail(FileError{where.projectFile, text.error(), false});
        ProjectRename renamed = renameProjectFile(where.projectFile, *text);
        out.warnings.insert(out.warnings.end(), renamed.warnings.begin(), renamed.warnings.end());
        if (renamed.error) return fail(FileError{where.projectFile, *renamed.error, false});
        auto checked = layer(renamed.text, true, &env);
        if (!checked) return fail(FileError{where.projectFile, checked.error(), false});
        prefixWarnings(out.warnings, where.projectFile, checked->warnings);
        configuration = merge(configuration, checked->values);
    }

    if (!dir.empty() && fileExists(joinPath(dir, ".ravlin.php")))
        out.warnings.push_back("Ravlin 4 doesn't read .ravlin.php. Put per-project settings in ravlin.yml: " +
                               documentationAddress());
    for (const std::string* path : {&where.userFile, &where.projectFile}) {
        if (path->empty()) continue;
        std::string twin = withoutYml(*path) + ".yaml";
        if (fileExists(twin)) out.warnings.push_back(twin + " is ignored: Ravlin reads only files ending in .yml.");
    }
    out.configuration = std::move(configuration);
    return out;
}

std::optional<php::Value> ProjectValue(const std::string& dir, const std::string& key) {
    auto text = readFile(joinPath(dir, "ravlin.yml"));
    if (!text) return std::nullopt;
    auto parsed = parse(*text);
    if (!parsed || !isMapping(*parsed)) return std::nullopt;
    const yaml::Value* v = parsed->asArray()->get(key);
    if (!v) return std::nullopt;
    return yaml::toPhp(*v);
}

}  // namespace ravlin::config
