#include "tunnel/requestlog/plugins/Manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "tunnel/requestlog/plugins/Files.h"
#include "tunnel/requestlog/plugins/Scanner.h"

namespace ravlin::plugins {

namespace {

constexpr std::string_view managerFile = "app/Logger/Plugins/PluginManager.php";
using Kind = php::Value::Kind;

bool scalar(const php::Value& v) {
    switch (v.kind()) {
    case Kind::boolean:
    case Kind::integer:
    case Kind::floating:
    case Kind::string: return true;
    default: return false;
    }
}

bool insideModel(const php::Value& v) { return v.isNull() || scalar(v) || isArrayLike(v); }

Throwable at(std::string cls, std::string message, std::int64_t line) {
    return Throwable{std::move(cls), std::move(message), std::string(managerFile), line};
}

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

Manager NewManager(const php::Value& value, std::string home) {
    Manager m;
    m.home_ = std::move(home);
    auto listed = customPlugins(m.CustomPluginDirectory());
    m.custom_ = std::move(listed.classes);
    m.files_ = std::move(listed.paths);
    if (listed.error) {
        m.err_ = std::move(listed.error);
        return m;
    }
    if (auto failed = m.ensureValidPluginConfig(value)) {
        m.err_ = std::move(failed);
        m.config_.clear();
        m.enabled_.clear();
        m.plugins_.clear();
        m.unsupported_.clear();
    }
    return m;
}

std::string Manager::CustomPluginDirectory() const { return customPluginDirectory(home_); }

void Manager::addUnsupported(const std::string& name) {
    if (std::find(unsupported_.begin(), unsupported_.end(), name) == unsupported_.end()) unsupported_.push_back(name);
}

std::optional<Throwable> Manager::ensureValidPluginConfig(const php::Value& value) {
    if (value.isNull()) return at("ErrorException", "foreach() argument must be of type array|object, null given", 75);
    if (scalar(value))
        return at("TypeError",
                  "Cannot assign " + typeName(value) +
                      " to property Ravlin\\Client\\Logger\\Plugins\\PluginManager::$pluginConfig of type ?array",
                  73);
    if (!isArrayLike(value))
        return Throwable{"", "plugins: request_plugins is a " + typeName(value) + ", not a PHP value", "", 0};

    const php::List values = arrayValues(value);
    std::vector<bool> skip(values.size(), false);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& v = values[i];
        if (isArrayLike(v))
            return at("TypeError", "class_exists(): Argument #1 ($class) must be of type string, array given", 77);
        if (!insideModel(v))
            return Throwable{"", "plugins: request_plugins has a " + typeName(v) + ", not a PHP value", "", 0};
        if (skip[i]) continue;
        std::string name = toString(v, managerFile, 77).first;
        if (builtInPlugin(name) || (v.isString() && isPluginClass(name))) continue;
        for (std::size_t j = 0; j < values.size(); ++j) {
            if (skip[j]) continue;
            auto [other, thrown] = toString(values[j], managerFile, 78);
            if (thrown) return thrown;
            if (other == name) skip[j] = true;
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (skip[i]) continue;
        std::string name = toString(values[i], managerFile, 77).first;
        config_.push_back(name);
        if (const plugin* p = builtInPlugin(name)) {
            enabled_.push_back(name);
            plugins_.push_back(p);
        } else {
            addUnsupported(name);
        }
    }
    if (std::find(config_.begin(), config_.end(), magicLoginClass) == config_.end()) {
        config_.emplace_back(magicLoginClass);
        enabled_.emplace_back(magicLoginClass);
        plugins_.push_back(builtInPlugin(magicLoginClass));
    }
    return std::nullopt;
}

std::optional<std::string> readPluginFile(const std::string& path, const std::string& folder) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    auto base = std::filesystem::canonical(folder, ec);
    if (ec || real.parent_path() != base) return std::nullopt;
    // Non-blocking, so that a FIFO put in the folder cannot hold the open; it is refused right after.
    int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string buf(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), pluginFileLimit), '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < buf.size()) {
            ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        buf.resize(got);
        if (!failed) text = std::move(buf);
    }
    ::close(fd);
    return text;
}

void Manager::readClasses() {
    classes_.emplace();
    std::string folder = CustomPluginPath(home_).folder;
    for (const auto& file : files_) {
        auto text = readPluginFile(file, folder);
        if (!text) continue;
        for (auto& c : declaredClasses(*text)) classes_->try_emplace(std::move(c.name), std::move(c.parent));
    }
}

bool Manager::isPluginClass(std::string_view name) {
    if (!classes_) readClasses();
    if (name.starts_with('\\')) name.remove_prefix(1);
    std::string key = lowerASCII(name);
    auto it = classes_->find(key);
    for (std::size_t steps = 0; it != classes_->end() && steps <= classes_->size(); ++steps) {
        const std::string& parent = it->second;
        if (parent == basePluginClass || builtInPlugin(parent)) return true;
        it = classes_->find(parent);
    }
    return false;
}

loadResult Manager::Load(laminas::Request& request) const {
    if (err_) return {std::nullopt, err_};
    for (const plugin* p : plugins_) {
        auto matched = p->matches(request);
        if (!matched) {
            if (matched.error().isErrorClass()) return {std::nullopt, matched.error()};
            continue;
        }
        if (!*matched) continue;
        auto d = p->data(request);
        if (d) return {std::move(*d), std::nullopt};
        if (d.error().isErrorClass()) return {std::nullopt, d.error()};
    }
    return {};
}

}  // namespace ravlin::plugins
