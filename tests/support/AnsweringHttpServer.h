#pragma once
// A loopback HTTP host with answers set per path by the test (404 for the rest), recording every path asked for.
// What the handler reads is shared with it: a request still in flight when the test ends runs on the server's
// connection thread after the host object is gone. Tests that use it link platform_http.
#include <QString>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/HttpServer.h"

namespace plix::testing {

class AnsweringHttpServer {
public:
    AnsweringHttpServer() {
        server.router().unmatched = [shared = shared](platform::http::Request& request) {
            std::lock_guard lock(shared->mutex);
            shared->requested.push_back(request.path);
            if (auto it = shared->answers.find(request.path); it != shared->answers.end()) return it->second;
            return platform::http::Response::empty(404);
        };
        EXPECT_TRUE(server.start(0));
        address = QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort());
    }
    void answer(const std::string& path, unsigned status, std::string body) {
        std::lock_guard lock(shared->mutex);
        platform::http::Response response;
        response.status = status;
        response.body = std::move(body);
        shared->answers[path] = std::move(response);
    }
    std::vector<std::string> paths() {
        std::lock_guard lock(shared->mutex);
        return shared->requested;
    }
    struct Shared {
        std::mutex mutex;
        std::map<std::string, platform::http::Response> answers;
        std::vector<std::string> requested;
    };
    const std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    platform::http::HttpServer server;
    QString address;
};

}  // namespace plix::testing
