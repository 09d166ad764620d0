#pragma once
// Which tunnel server a share connects to, its host and port coerced as PHP parameters, and the account set-up
// after a new token: a default server among the platform's and a default domain among the team's, stored by running
// the configuration commands.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tunnel/commands/Command.h"

namespace ravlin::commands {

// The host used when no servers are configured at all.
inline constexpr std::string_view defaultTunnelHost = "tunnel.ravlin.tarvimox.de";
// The built-in address of the platform's server list.
std::string defaultServerEndpoint();

php::Value selectedServer(Command& c);
std::pair<php::Value, Result> serverHost(Command& c);
std::pair<php::Value, Result> serverPort(Command& c);
std::pair<php::Value, Result> lookupRemoteServer(Command& c, const php::Value& server, const std::string& field);

// The host and port as PHP string and int parameters, with PHP's TypeError naming the calling file and line.
std::pair<std::string, Result> hostParameter(const php::Value& value, const std::string& file, std::int64_t line);
std::pair<std::int64_t, Result> portParameter(const php::Value& value, const std::string& file, std::int64_t line);
// PHP's reading of an integer-like string.
std::optional<std::int64_t> intString(std::string_view text);

Result setUpProToken(Command& c, const std::string& token);
Result setUpDefaultServer(Command& c, const std::string& token, bool askAlways);
Result useDefaultServer(Command& c, const std::string& key);
Result setUpDefaultDomain(Command& c, const std::string& token);

// An info line (text inside a left margin), optionally followed by an empty line.
void infoLine(Command& c, const std::string& text, bool emptyLine = false);

}  // namespace ravlin::commands
