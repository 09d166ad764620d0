#pragma once
// What the client is set up with: the tunnel servers on offer, the configuration and account (also as the JSON the
// application reads), and the built-in configuration file written out for editing.
#include <functional>
#include <string>

#include "tunnel/commands/Command.h"

namespace ravlin::commands {

// The shared domain of the tunnel service, the host of its free server.
inline constexpr std::string_view sharedDomain = "share.ravlin.tarvimox.de";

php::Value mapServers(const php::Value& answer, const std::function<php::Value(const php::Value&)>& function);
std::string mbUcfirst(const std::string& text);
php::Object orEmpty(const php::Object* array);
std::int64_t checkLatency(Command& c, const std::string& serverKey);

Result Servers(Command& c);
Result Info(Command& c);
Result Publish(Command& c);

}  // namespace ravlin::commands
