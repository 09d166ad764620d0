#pragma once
// A loopback JSON:API of the Ostrel service's shape behind the fake OAuth server: answers by method and raw
// target, a request whose bearer token is not the valid one gets 401, and a held target waits until released.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/oauth/tests/FakeOAuthServer.h"

namespace plix::testing {

struct FakeOstrelApi {
    struct Answer {
        unsigned status = 200;
        std::string body;
    };
    struct Seen {
        std::string method;
        std::string target;
        std::string authorization;
    };
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> validTokens{"access-1"};
    std::map<std::string, Answer> answers;  // by "METHOD target", or "METHOD target token" for one account
    std::set<std::string> held;  // targets that wait until released
    std::vector<Seen> seen;
    size_t served = 0;  // answers handed to the server, after any hold

    std::vector<std::string> targets() {
        std::lock_guard lock(mutex);
        std::vector<std::string> list;
        for (const Seen& s : seen) list.push_back(s.target);
        return list;
    }
    size_t count(const std::string& method, const std::string& target) {
        std::lock_guard lock(mutex);
        return size_t(std::count_if(seen.begin(), seen.end(),
                                    [&](const Seen& s) { return s.method == method && s.target == target; }));
    }
    void answer(const std::string& target, unsigned status, std::string body, const std::string& method = "GET") {
        std::lock_guard lock(mutex);
        answers[method + " " + target] = {status, std::move(body)};
    }
    // An answer for one account only.
    void answerFor(const std::string& token, const std::string& target, unsigned status, std::string body) {
        std::lock_guard lock(mutex);
        answers["GET " + target + " " + token] = {status, std::move(body)};
    }
    void hold(const std::string& target) {
        std::lock_guard lock(mutex);
        held.insert(target);
    }
    void release(const std::string& target) {
        {
            std::lock_guard lock(mutex);
            held.erase(target);
        }
        released.notify_all();
    }
    size_t servedCount() {
        std::lock_guard lock(mutex);
        return served;
    }
    void clearSeen() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    // Lets every held request go, so that no server thread is left waiting.
    void releaseAll() {
        {
            std::lock_guard lock(mutex);
            held.clear();
        }
        released.notify_all();
    }

    // The routes to hand to FakeOAuthServer.
    static std::function<void(platform::http::Router&)> routes(const std::shared_ptr<FakeOstrelApi>& api) {
        return [api](platform::http::Router& router) {
            router.unmatched = [api](platform::http::Request& request) {
                std::unique_lock lock(api->mutex);
                const std::string* authorization = request.header("authorization");
                api->seen.push_back({request.method, request.target, authorization ? *authorization : ""});
                api->released.wait(lock, [&] { return !api->held.contains(request.target); });
                ++api->served;
                if (!authorization || !authorization->starts_with("Bearer ") ||
                    !api->validTokens.contains(authorization->substr(7)))
                    return platform::http::Response::empty(401);
                auto it = api->answers.find(request.method + " " + request.target + " " + authorization->substr(7));
                if (it == api->answers.end()) it = api->answers.find(request.method + " " + request.target);
                if (it == api->answers.end()) return platform::http::Response::empty(404);
                platform::http::Response response;
                response.status = it->second.status;
                response.body = it->second.body;
                return response;
            };
        };
    }
};

}  // namespace plix::testing
