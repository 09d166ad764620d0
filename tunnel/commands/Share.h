#pragma once
// The share commands: `share` a local site through a tunnel server under a subdomain made from its name,
// `share-cwd` the site of the current folder with the project's ravlin.yml, `catch-all` a local server that answers
// every request, and `share-port` a TCP port; with --lan each serves on the local network instead. The handlers
// return only when something fails before the share starts.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/commands/Command.h"

namespace ravlin::commands {

Result Share(Command& c);
Result ShareCwd(Command& c);
Result CatchAll(Command& c);
Result SharePort(Command& c);

struct lanChoice {
    int port = 0;
    bool on = false;
};
// The pre-parsed --lan option: off when absent, port 0 when empty, else a port from 1 to 65535.
std::pair<lanChoice, Result> lanSetting();
// The magic-auth value when the command line names --magic-auth at all.
std::optional<std::string> magicAuthValue(Command& c);
// The default subdomain of a host: its name without scheme, top-level domain and port, as a slug.
std::string subdomainFromHost(const std::string& host);
// The port argument of share-port, or PHP's TypeError for the call it would have made.
std::pair<int, Result> portArgument(const php::Value& value);
// share-cwd's reading of ravlin.yml into the command's input.
void applyProjectSettings(Input& input, const std::function<php::Value(const std::string&)>& config,
                          const std::string& siteName, const std::string& defaultHost);
// A basic-auth text with its password hidden.
std::string maskBasicAuth(const std::string& text);

}  // namespace ravlin::commands
