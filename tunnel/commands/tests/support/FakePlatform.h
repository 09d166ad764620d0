#pragma once
// A stand-in for the tunnel platform's web API on a loopback port: token checks from its token table, the server
// network and the team's domains from set answers, and any route scripted with a status, a delay or a body cut off.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/commands/tests/support/LoopbackPeers.h"

namespace ravlin::commands::testing {

class FakePlatform {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        std::optional<std::size_t> cutAfter;  // bytes of the body sent before the connection is closed
    };

    FakePlatform();
    // The platform address to configure ("ravlin.platform_url").
    std::string url() const { return server_.url(""); }

    void setToken(const std::string& token, bool valid, bool pro);
    void setNetwork(std::string json);
    void setTeamDomains(std::string json);
    // Answers the route (a path such as "/api/client/token") with this reply instead.
    void script(const std::string& path, Reply reply);
    // Answers the route with these replies in turn; the last one stays.
    void sequence(const std::string& path, std::vector<Reply> replies);

    int count(const std::string& path) const;
    std::vector<std::string> bodies(const std::string& path) const;
    std::string lastRequest(const std::string& path) const;

private:
    Reply answer(const std::string& path, const std::string& body);
    void serve(int fd, const std::string& request);

    mutable std::mutex lock_;
    std::map<std::string, std::pair<bool, bool>> tokens_;
    std::string network_ =
        R"({"closest_server":{"key":"eu-1","region":"Europe"},"servers":[{"key":"eu-1","region":"Europe"},{"key":"us-1","region":"US East"}]})";
    std::string domains_ = R"({"domains":[{"name":"team.test","server":"eu-1"}]})";
    std::map<std::string, Reply> scripted_;
    std::map<std::string, std::vector<Reply>> sequences_;
    std::map<std::string, std::vector<std::string>> requests_;
    ScriptedHTTP server_;
};

}  // namespace ravlin::commands::testing
