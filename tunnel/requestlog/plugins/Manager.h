#pragma once
// The request_plugins setting turned into the plugins that label each logged request, checked as the PHP
// PluginManager checks it. Classes from the user's plugin folder are recognised and set aside as unsupported:
// their files are only read as text, never run. The magic-login plugin always runs.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tunnel/php/core/Value.h"
#include "tunnel/php/laminas/LoggedMessage.h"
#include "tunnel/requestlog/plugins/Builtin.h"
#include "tunnel/requestlog/plugins/Data.h"

namespace ravlin::plugins {

inline constexpr std::string_view magicLoginClass = "Ravlin\\Client\\Logger\\Plugins\\MagicLoginPlugin";
inline constexpr std::string_view basePluginClass = "ravlin\\client\\logger\\plugins\\baseplugin";
// Plugin files are small; a larger one is scanned up to here.
inline constexpr std::size_t pluginFileLimit = 1024 * 1024;

struct loadResult {
    std::optional<Data> data;
    std::optional<Throwable> error;
};

class Manager {
public:
    const std::optional<Throwable>& Err() const { return err_; }
    loadResult Load(laminas::Request& request) const;
    bool isPluginClass(std::string_view name);
    std::string CustomPluginDirectory() const;

    const std::vector<std::string>& CustomPlugins() const { return custom_; }
    const std::vector<std::string>& CustomPluginFiles() const { return files_; }
    const std::vector<std::string>& PluginConfig() const { return config_; }
    const std::vector<std::string>& Enabled() const { return enabled_; }
    const std::vector<std::string>& Unsupported() const { return unsupported_; }
    void addUnsupported(const std::string& name);

private:
    friend Manager NewManager(const php::Value& value, std::string home);
    std::optional<Throwable> ensureValidPluginConfig(const php::Value& value);
    void readClasses();

    std::string home_;
    std::vector<std::string> custom_;
    std::vector<std::string> files_;
    std::optional<std::unordered_map<std::string, std::string>> classes_;
    std::vector<std::string> config_;
    std::vector<std::string> enabled_;
    std::vector<const plugin*> plugins_;
    std::vector<std::string> unsupported_;
    std::optional<Throwable> err_;
};

Manager NewManager(const php::Value& value, std::string home);

// A plugin file's text as the scanner reads it: a regular file inside the folder, up to pluginFileLimit bytes;
// nullopt for anything else or a file that cannot be read.
std::optional<std::string> readPluginFile(const std::string& path, const std::string& folder);

}  // namespace ravlin::plugins
