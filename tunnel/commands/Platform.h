#pragma once
// The tunnel platform's web API as the client uses it: token checks, the server network with the closest server,
// and the team's domains, each asked at most once per process.
#include <optional>
#include <string>
#include <tuple>

#include "tunnel/commands/Command.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::commands {

struct ravlinToken {
    std::string token;
    bool valid = false;
    bool pro = false;
    std::string failure;  // set when the platform answered with a status other than 200
};

struct platformAnswer {
    int status = 0;
    std::optional<php::Value> answer;  // none when the body was not JSON
};

// Why a token may not go to that platform address: the token travels only over TLS, or in the clear to this machine
// itself.
std::optional<Exception> refusedPlatformAddress(const std::string& endpoint);

// Sends the array as JSON by POST; a body that is not JSON is no answer, not an error.
std::expected<platformAnswer, Exception> postJSON(const std::string& url, const php::Value& array, bool accept);

class platform {
public:
    platform(Command* command, std::string token) : command_(command), token_(std::move(token)) {}

    std::string endpoint() const;
    bool setUp() const;
    std::expected<ravlinToken, Exception> token() const;
    std::expected<php::Value, Exception> serverNetwork() const;
    std::expected<php::Value, Exception> closestServer() const;
    std::expected<php::List, Exception> servers() const;
    std::expected<php::Value, Exception> teamDomains() const;

private:
    php::Value platformURL() const;
    Command* command_;
    std::string token_;
};

php::Value sortedArray(const php::Value& value);
php::List sortedValues(const php::Value& value);

// Forgets what this process learned from the platform, so that each test starts as a new process does.
void forgetPlatformAnswers();

}  // namespace ravlin::commands
