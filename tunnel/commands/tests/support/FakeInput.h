/*
 * Answers a command's questions about its input from three public containers, which a test fills
 * directly or through the setters. Options and raw are separate: setting an option does not make
 * HasParameterOption find it.
 */
#pragma once
// A command input with the arguments, options and raw command-line options the test sets.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tunnel/commands/Command.h"

namespace ravlin::commands::testing {

struct FakeInput : Input {
    std::map<std::string, php::Value> options, arguments;
    std::vector<std::string> raw;
    php::Value Argument(const std::string& name) override {
        auto it = arguments.find(name);
        // A name that was not set gives a default-constructed value, and the lookup adds no entry.
        return it == arguments.end() ? php::Value() : it->second;
    }
    bool HasParameterOption(const std::vector<std::string>& names) override {
        // Elements must match whole: a raw "--port=80" is not found as "--port".
        for (const auto& n : names)
            if (std::find(raw.begin(), raw.end(), n) != raw.end()) return true;
        return false;
    }
    php::Value Option(const std::string& name) override {
        auto it = options.find(name);
        return it == options.end() ? php::Value() : it->second;
    }
    void SetArgument(const std::string& name, php::Value value) override { arguments[name] = std::move(value); }
    void SetOption(const std::string& name, php::Value value) override { options[name] = std::move(value); }
};

}  // namespace ravlin::commands::testing
