#pragma once
// The cloud service on loopback as Plix expects it: a sign-in session bound to the listener's port, a login page
// that sends the browser back with a one-time code, the exchange of that code for organisation tokens, and the
// application list that links a repository to an application.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/HttpServer.h"

namespace plix::testing {

namespace http = platform::http;

// The cloud service as the sign-in expects it: a session bound to the listener's port, a login page that sends
// the browser back with a one-time code, and the exchange of that code.
struct FakeCloudService {
    struct Shared {
        std::mutex lock;
        unsigned sessionStatus = 200;
        std::string sessionBody;  // empty: a redirect_url to the login page
        unsigned exchangeStatus = 200;
        QJsonArray tokens;
        std::vector<std::string> exchanged;
        int sessions = 0;
        // The application list; every lookup is counted.
        std::string applications = "{\"data\":[]}";
        int lookups = 0;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    http::HttpServer server;
    QString address;

    FakeCloudService() {
        server.router().add("POST", "/api/cli/auth-sessions", [s = shared, this](http::Request& request) {
            std::lock_guard guard(s->lock);
            ++s->sessions;
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
            if (*request.header("accept") != "application/json" ||
                *request.header("content-type") != "application/json" || !body.value("port").isDouble())
                return http::Response::empty(400);
            http::Response response;
            response.status = s->sessionStatus;
            response.body = !s->sessionBody.empty()
                                ? s->sessionBody
                                : "{\"redirect_url\":\"" + address.toStdString() +
                                      "/login?port=" + std::to_string(body.value("port").toInt()) + "\"}";
            return response;
        });
        server.router().add("GET", "/login", [](http::Request& request) {
            http::Response response = http::Response::empty(302);
            response.headers = {{"Location", "http://127.0.0.1:" + *request.queryValue("port") +
                                                 "/callback?state=x&exchange_code=code-42"}};
            return response;
        });
        server.router().add("POST", "/api/cli/auth-sessions/exchange", [s = shared](http::Request& request) {
            std::lock_guard guard(s->lock);
            const QString code = QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                                     .object()
                                     .value("exchange_code")
                                     .toString();
            s->exchanged.push_back(code.toStdString());
            http::Response response;
            response.status = s->exchangeStatus;
            response.body = QJsonDocument(QJsonObject{{"tokens", s->tokens}}).toJson().toStdString();
            return response;
        });
        server.router().add("GET", "/api/applications", [s = shared](http::Request&) {
            std::lock_guard guard(s->lock);
            ++s->lookups;
            http::Response response;
            response.body = s->applications;
            return response;
        });
        EXPECT_TRUE(server.start(0));
        address = QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort());
    }

    // One application, "Shop", deploying the repository to its production environment at the domain.
    void listApplication(const QString& fullName, const QString& vanityDomain) {
        std::lock_guard guard(shared->lock);
        shared->applications =
            QJsonDocument(
                QJsonObject{
                    {"data",
                     QJsonArray{QJsonObject{
                         {"id", "app-1"},
                         {"attributes",
                          QJsonObject{{"name", "Shop"}, {"repository", QJsonObject{{"full_name", fullName}}}}},
                         {"relationships",
                          QJsonObject{{"defaultEnvironment", QJsonObject{{"data", QJsonObject{{"id", "env-1"}}}}}}}}}},
                    {"included",
                     QJsonArray{QJsonObject{
                         {"type", "environments"},
                         {"id", "env-1"},
                         {"attributes", QJsonObject{{"name", "production"}, {"vanity_domain", vanityDomain}}}}}}})
                .toJson()
                .toStdString();
    }
};

}  // namespace plix::testing
