#pragma once
// The product's catalogue host on loopback: fixed answers by path, or a handler of the test's own, with every
// request recorded; anything else is answered 404.
#include <functional>
#include <map>
#include <memory>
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

    // The records belong to the route as much as to this object: a handler the server called before it stopped may
    // still be running when this object goes.
    LoopbackCatalogue() {
        server.router().unmatched = [records = records_](platform::http::Request& request) {
            Handler handler;
            {
                std::lock_guard lock(records->mutex);
                records->requests.push_back(request);
                if (auto it = records->answers.find(request.path); it != records->answers.end()) return it->second;
                if (auto it = records->handlers.find(request.path); it != records->handlers.end()) handler = it->second;
            }
            return handler ? handler(request) : platform::http::Response::empty(404);
        };
        server.start(0);
    }
    void serve(const std::string& path, std::string body, unsigned status = 200) {
        std::lock_guard lock(records_->mutex);
        records_->handlers.erase(path);
        records_->answers[path] = answer(std::move(body), status);
    }
    void handle(const std::string& path, Handler handler) {
        std::lock_guard lock(records_->mutex);
        records_->answers.erase(path);
        records_->handlers[path] = std::move(handler);
    }
    std::vector<platform::http::Request> received() {
        std::lock_guard lock(records_->mutex);
        return records_->requests;
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.boundPort().value_or(0)); }

    platform::http::HttpServer server;

private:
    struct Records {
        std::mutex mutex;
        std::map<std::string, platform::http::Response> answers;
        std::map<std::string, Handler> handlers;
        std::vector<platform::http::Request> requests;
    };
    std::shared_ptr<Records> records_ = std::make_shared<Records>();
};

}  // namespace plix::testing
