#pragma once
// A command input with options set by the test, no arguments and nothing on the raw command line.
#include <map>
#include <string>
#include <vector>

#include "tunnel/commands/Command.h"

namespace ravlin::commands::testing {

struct FakeInput : Input {
    std::map<std::string, php::Value> options;
    php::Value Argument(const std::string&) override { return php::Value(); }
    bool HasParameterOption(const std::vector<std::string>&) override { return false; }
    php::Value Option(const std::string& name) override {
        auto it = options.find(name);
        return it == options.end() ? php::Value() : it->second;
    }
    void SetArgument(const std::string&, php::Value) override {}
    void SetOption(const std::string& name, php::Value value) override { options[name] = std::move(value); }
};

}  // namespace ravlin::commands::testing
