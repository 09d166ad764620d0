#pragma once
// The product's catalogue host on loopback: fixed answers by path, or a handler of the test's own, with every
// request recorded; anything else is answered 404.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "platform/http/HttpServer.h"

namespace plix::testing {

inline platform::http::Response answer(std::string body, unsigned status = 200) {
    platform::http::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

class LoopbackCatalogue {
public:
    using Handler = std::function<platform::http::Response(platform::http::Request&)>;

    LoopbackCatalogue() {
        server.router().unmatched = [this](platform::http::Request& request) {
            Handler handler;
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                if (auto it = answers.find(request.path); it != answers.end()) return it->second;
                if (auto it = handlers.find(request.path); it != handlers.end()) handler = it->second;
            }
            return handler ? handler(request) : platform::http::Response::empty(404);
        };
        server.start(0);
    }
    // The server goes first: a request still arriving (the shared view model asks too) finds the records alive.
    ~LoopbackCatalogue() { server.stop(); }
    void serve(const std::string& path, std::string body, unsigned status = 200) {
        std::lock_guard lock(mutex);
        handlers.erase(path);
        answers[path] = answer(std::move(body), status);
    }
    void handle(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex);
        answers.erase(path);
        handlers[path] = std::move(handler);
    }
    std::vector<platform::http::Request> received() {
        std::lock_guard lock(mutex);
        return requests;
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.boundPort().value_or(0)); }

    platform::http::HttpServer server;

private:
    std::mutex mutex;
    std::map<std::string, platform::http::Response> answers;
    std::map<std::string, Handler> handlers;
    std::vector<platform::http::Request> requests;
};

}  // namespace plix::testing
