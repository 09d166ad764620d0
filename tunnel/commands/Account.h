#pragma once
// Signing in to the tunnel platform: the browser sign-in with a device code, setting a token the platform
// confirms, and returning to the token, server and domain in use before the last change.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/commands/Command.h"
#include "tunnel/console/screen/Table.h"

namespace ravlin::commands {

// The environment variable `token` reads a new token from when it has no argument, so that a program can hand a
// token over without putting it on a command line, where every local user can read it.
inline constexpr std::string_view tokenVariable = "RAVLIN_SET_TOKEN";

// How often and how long the device-code sign-in asks; tests shorten the interval.
struct loginPolling {
    int attempts = 150;
    std::chrono::milliseconds interval{2000};
};
loginPolling& polling();

// Opens a URL in the user's browser; tests replace it.
extern std::function<void(const std::string& url)> browserOpener;
void openBrowser(const std::string& url);

std::pair<int, Result> Login(Command& c);
std::pair<int, Result> Token(Command& c);
Result TokenRollback(Command& c);

// The first-run check of the share commands: whether sharing may go on with this token.
bool ensureRavlinSetup(Command& c, const php::Value& token);
std::pair<bool, Result> triggerLogin(Command& c);
std::optional<php::Value> pollForAuthentication(const std::string& base, const std::string& deviceCode);
std::pair<std::optional<std::string>, Result> resolveTokenFromLoginResponse(Command& c, const php::Value& answer);
Result storeToken(Command& c, const std::string& token);
Result rememberPreviousSetup(Command& c, const std::string& file, std::int64_t line);
// The path of "previous_setup.json", or empty without a home directory.
std::string previousSetupPath(Command& c);

std::pair<std::vector<console::KeyValue>, Result> previousSetupTable(const php::Value& value);
std::pair<php::Value, Result> arrayOffset(const php::Value& value, const std::string& key, const std::string& file,
                                          std::int64_t line);
std::string maskToken(const std::string& token);

}  // namespace ravlin::commands
