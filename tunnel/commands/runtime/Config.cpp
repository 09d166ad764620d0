/*
 * Keeps the settings as one tree of nested values that a dotted key walks down, one segment per
 * level, with a mutex around each lookup and change. LoadConfig fills the tree under "app" and
 * "ravlin"; Reload later swaps only the second part, using the environment kept from that first
 * load. Separately, the ".env" file beside the executable goes through read, parse and load into
 * an environment. Failures come back as values for the caller to report.
 */
#include "tunnel/commands/runtime/Config.h"

#include <unistd.h>

#include <filesystem>

namespace ravlin::app {

namespace {

// Returns at least one element, which Set relies on for back(). Empty segments are kept: "a..b"
// gives "a", "" and "b".
std::vector<std::string_view> segments(std::string_view key) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = key.find('.', start);
        out.push_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

// "0", "1", ... in canonical decimal, inside the list.
std::optional<std::size_t> listIndex(std::string_view segment, std::size_t size) {
    // Nineteen digits at most keep n below 2^64, so the sum cannot wrap in a 64-bit size_t. "10"
    // passes, while "01" is refused.
    if (segment.empty() || segment.size() > 19 || (segment.size() > 1 && segment[0] == '0')) return std::nullopt;
    std::size_t n = 0;
    for (char c : segment) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n >= size) return std::nullopt;
    return n;
}

php::Object appTree() {
    php::Object app;
    app.Set("name", "Ravlin");
    app.Set("version", "4.6.0");
    app.Set("env", "development");
    return app;
}

}  // namespace

php::Value Config::Get(std::string_view key, const php::Value& def) const {
    std::lock_guard lock(mu_);
    if (const php::Value* whole = tree_.Get(key)) return *whole;
    if (key.find('.') == std::string_view::npos) return def;
    const php::Value* current = nullptr;
    for (auto segment : segments(key)) {
        const php::Value* next = nullptr;
        if (!current) {
            next = tree_.Get(segment);
        } else if (current->isArray()) {
            next = current->asObject().Get(segment);
        } else if (current->isList()) {
            const auto& list = current->asList();
            if (auto i = listIndex(segment, list.size())) next = &list[*i];
        }
        // A scalar or null in the middle of the path leaves next null as well, so it counts as
        // absent.
        if (!next) return def;
        current = next;
    }
    return current ? *current : def;
}

void Config::Set(std::string_view key, php::Value value) {
    std::lock_guard lock(mu_);
    auto parts = segments(key);
    php::Object* current = &tree_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        php::Value* child = current->find(parts[i]);
        // A missing child, or one that is not an array, gives way to an empty object: setting
        // "a.b" over a scalar "a" drops the scalar. The child is then looked up again, since the
        // old pointer may be null.
        if (!child || !child->isArray()) {
            current->Set(parts[i], php::Object());
            child = current->find(parts[i]);
        }
        current = &child->mutableObject();
    }
    current->Set(parts.back(), std::move(value));
}

std::optional<config::FileError> Config::Reload(const std::string& directory) {
    std::lock_guard lock(mu_);
    auto loaded = config::Load(env_, directory);
    // Returning before the tree is touched keeps the previous settings after a failed load.
    if (loaded.error) return loaded.error;
    tree_.Set("ravlin", std::move(loaded.configuration));
    return std::nullopt;
}

LoadedConfig LoadConfig(const config::Environment& environment, const std::string& directory) {
    LoadedConfig out;
    auto loaded = config::Load(environment, directory);
    // Taken before the error check, so a failed load still hands over its warnings.
    out.warnings = std::move(loaded.warnings);
    if (loaded.error) {
        out.error = std::move(loaded.error);
        return out;
    }
    out.config = std::make_unique<Config>();
    out.config->env_ = environment;
    out.config->tree_.Set("app", appTree());
    out.config->tree_.Set("ravlin", std::move(loaded.configuration));
    return out;
}

std::string Cwd() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (!ec) return p.string();
    if (const char* pwd = ::getenv("PWD"); pwd && pwd[0] == '/') return pwd;
    return "";
}

std::optional<dotenv::Error> LoadFile(config::Environment& environment, const std::string& path) {
    auto text = dotenv::Read(path);
    if (!text) return text.error();
    auto entries = dotenv::Parse(*text);
    if (!entries) return entries.error();
    return dotenv::Load(environment, *entries);
}

LoadedEnvironment LoadEnvironmentFor(const std::string& executable) {
    LoadedEnvironment out;
    if (executable.empty()) return out;
    std::filesystem::path exe = executable;
    std::error_code ec;
    if (exe.is_relative()) exe = std::filesystem::absolute(exe, ec);
    if (ec) return out;
    auto resolved = std::filesystem::canonical(exe, ec);
    // With symbolic links resolved, the folder searched is that of the real program; if resolving
    // fails, the absolute path serves.
    if (!ec) exe = resolved;
    std::string path = (exe.parent_path() / ".env").string();
    // symlink_status does not follow the link, so a dangling ".env" link goes on to LoadFile
    // rather than passing as absent.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return out;
    if (auto failed = LoadFile(out.environment, path)) out.error = EnvironmentError{path, std::move(*failed)};
    return out;
}

LoadedEnvironment LoadEnvironment() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return LoadEnvironmentFor(ec ? std::string() : exe.string());
}

}  // namespace ravlin::app
