#pragma once
// The environment that configuration references and .env files read: values loaded from a .env file in front of
// the process environment. Names loaded from the file win; a cleared name hides the process's value.
#include <map>
#include <optional>
#include <string>

#include "tunnel/config/dotenv/Dotenv.h"

namespace ravlin::config {

class Environment : public dotenv::Repository {
public:
    // The loaded values, then the process environment for names without space, "." or "[".
    std::optional<std::string> Server(const std::string& name) const;
    std::optional<std::string> Env(const std::string& name) const { return Server(name); }
    std::optional<std::string> Get(const std::string& name) const override { return Server(name); }
    // The process environment only.
    std::optional<std::string> Getenv(const std::string& name) const;
    void Set(const std::string& name, const std::string& text) override;
    void Clear(const std::string& name) override;

private:
    std::map<std::string, std::optional<std::string>> values_;
};

// A reference's value: Server first, then Getenv.
std::optional<std::string> lookup(const Environment* env, const std::string& name);

}  // namespace ravlin::config
