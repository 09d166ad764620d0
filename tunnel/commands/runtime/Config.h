#pragma once
// The settings every command reads, addressed by dotted keys: "app." for the program's name, version and
// environment, "ravlin." for the merged configuration files. Beside it, the environment overlaid by the ".env"
// file next to the program's executable.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/config/files/Config.h"
#include "tunnel/config/files/Environment.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::app {

class Config {
public:
    // The value at the key, or def when absent (a stored null is returned as null). Callers treat returned
    // arrays as read-only.
    php::Value Get(std::string_view key, const php::Value& def = php::Value()) const;
    void Set(std::string_view key, php::Value value);
    // Loads the files again; on success the whole "ravlin" part is replaced, "app" stays.
    std::optional<config::FileError> Reload(const std::string& directory);
    const config::Environment& environment() const { return env_; }

private:
    friend struct LoadedConfig LoadConfig(const config::Environment& environment, const std::string& directory);
    mutable std::mutex mu_;
    php::Object tree_;
    config::Environment env_;
};

struct LoadedConfig {
    std::unique_ptr<Config> config;  // null on failure
    std::vector<std::string> warnings;
    std::optional<config::FileError> error;
};
LoadedConfig LoadConfig(const config::Environment& environment, const std::string& directory);

// The current directory, or "" when it cannot be read.
std::string Cwd();

struct EnvironmentError {
    std::string Path;
    dotenv::Error Err;
    std::string text() const { return "The environment file " + Path + " could not be loaded: " + Err.text(); }
};

// Applies an environment file's entries; reading and parsing errors come back unchanged.
std::optional<dotenv::Error> LoadFile(config::Environment& environment, const std::string& path);

struct LoadedEnvironment {
    config::Environment environment;
    std::optional<EnvironmentError> error;
};
LoadedEnvironment LoadEnvironment();
// The same for an executable path as the system reported it (relative paths made absolute against the current
// directory); empty stands for a path that could not be found.
LoadedEnvironment LoadEnvironmentFor(const std::string& executable);

}  // namespace ravlin::app
