/*
 * Answers HTTP requests from in-memory tables and keeps a record of them by request target. serve
 * runs on a worker thread of ScriptedHTTP: it records the request, asks answer for the reply and
 * sends it, while the test's thread fills the tables and reads the records. lock_ guards both
 * sides and is released before a delay or a send, so a slow reply does not block the test. A
 * scripted reply wins over a sequence, and a sequence over the built-in routes.
 */
#include "tunnel/commands/tests/support/FakePlatform.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace ravlin::commands::testing {

// server_ is the last member, so the tables exist before its threads start and outlive them, as
// its destructor joins them first.
FakePlatform::FakePlatform() : server_([this](int fd, const std::string& request) { serve(fd, request); }) {}

void FakePlatform::setToken(const std::string& token, bool valid, bool pro) {
    std::lock_guard guard(lock_);
    tokens_[token] = {valid, pro};
}

void FakePlatform::setNetwork(std::string json) {
    std::lock_guard guard(lock_);
    network_ = std::move(json);
}

void FakePlatform::setTeamDomains(std::string json) {
    std::lock_guard guard(lock_);
    domains_ = std::move(json);
}

void FakePlatform::script(const std::string& path, Reply reply) {
    std::lock_guard guard(lock_);
    scripted_[path] = std::move(reply);
}

void FakePlatform::sequence(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard guard(lock_);
    sequences_[path] = std::move(replies);
}

int FakePlatform::count(const std::string& path) const {
    std::lock_guard guard(lock_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<std::string> FakePlatform::bodies(const std::string& path) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    auto it = requests_.find(path);
    if (it == requests_.end()) return out;
    for (const auto& request : it->second) out.push_back(request.substr(request.find("\r\n\r\n") + 4));
    return out;
}

std::string FakePlatform::lastRequest(const std::string& path) const {
    std::lock_guard guard(lock_);
    auto it = requests_.find(path);
    return it == requests_.end() || it->second.empty() ? "" : it->second.back();
}

FakePlatform::Reply FakePlatform::answer(const std::string& path, const std::string& body) {
    std::lock_guard guard(lock_);
    if (auto it = scripted_.find(path); it != scripted_.end()) return it->second;
    // An empty sequence falls through to the built-in routes. With replies A and B, the first
    // request gets A and the later ones B, because the last element is not erased.
    if (auto it = sequences_.find(path); it != sequences_.end() && !it->second.empty()) {
        Reply next = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        return next;
    }
    if (path == "/api/client/token") {
        // With exceptions off, a malformed body parses to a value that is no object and counts as
        // a missing token, instead of throwing on the worker thread.
        auto request = nlohmann::json::parse(body, nullptr, false);
        std::string token = request.is_object() && request.contains("token") && request["token"].is_string()
                                ? request["token"].get<std::string>()
                                : "";
        auto it = tokens_.find(token);
        bool valid = it != tokens_.end() && it->second.first, pro = it != tokens_.end() && it->second.second;
        return {200, nlohmann::json{{"data", {{"is_valid", valid}, {"is_pro", pro}}}}.dump()};
    }
    if (path == "/api/client/closest-server") return {200, network_};
    if (path == "/api/client/team-domains") return {200, domains_};
    return {404, R"({"message":"Not Found"})"};
}

void FakePlatform::serve(int fd, const std::string& request) {
    // The target keeps its query string, so "/a?x=1" is recorded and looked up apart from "/a".
    std::string target = request.substr(request.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    {
        std::lock_guard guard(lock_);
        // Recorded before the reply goes out, so a client that has its answer is already counted.
        requests_[target].push_back(request);
    }
    Reply reply = answer(target, request.substr(request.find("\r\n\r\n") + 4));
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\nContent-Type: application/json\r\n" +
                       "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    // The head still announces the full length: a 10-byte body with cutAfter 4 promises 10 bytes,
    // sends 4 and hangs up. A cutAfter of 0 sends the head alone.
    if (reply.cutAfter) {
        ScriptedHTTP::reply(fd, head + reply.body.substr(0, *reply.cutAfter));
        ScriptedHTTP::hangUp(fd);
        return;
    }
    ScriptedHTTP::reply(fd, head + reply.body);
}

}  // namespace ravlin::commands::testing
