#pragma once
// A loopback OAuth 2 server of the shape the sign-ins expect (authorize and token endpoints), and a stand-in
// browser that opens the authorize URL, follows its redirect to the product's redirect page and comes back to the
// application as that page does: "plix://oauth" with the redirect's query. Tests that use it link platform_http.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/HttpServer.h"
#include "platform/oauth/OAuthClient.h"
#include "tests/support/EventLoopWait.h"

namespace plix::testing {

class FakeOAuthServer {
public:
    struct Seen {
        std::string authorization;  // the token request's Authorization header
        std::string body;  // its form
    };
    struct Shared {
        std::mutex mutex;
        std::string code = "the-code";
        std::string denied;  // set: the authorize endpoint answers with this error
        std::string tokenAnswer = R"({"access_token":"token-1","token_type":"Bearer"})";
        unsigned tokenStatus = 200;
        std::string challenge;  // the last code_challenge
        std::string authorizeQuery;  // the last authorize query, as sent
        std::vector<Seen> tokenRequests;
    };

    // `routes` adds the routes of a service behind the same address before the server starts.
    explicit FakeOAuthServer(const std::function<void(platform::http::Router&)>& routes = {}) {
        if (routes) routes(server.router());
        server.router().add("GET", "/oauth/authorize", [shared = shared](platform::http::Request& request) {
            std::lock_guard lock(shared->mutex);
            const QUrlQuery query(QString::fromStdString(request.target.substr(request.target.find('?') + 1)));
            shared->authorizeQuery = request.target.substr(request.target.find('?') + 1);
            shared->challenge =
                query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded).toStdString();
            QUrl back(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            QUrlQuery answer;
            if (shared->denied.empty())
                answer.addQueryItem(QStringLiteral("code"), QString::fromStdString(shared->code));
            else
                answer.addQueryItem(QStringLiteral("error"), QString::fromStdString(shared->denied));
            answer.addQueryItem(QStringLiteral("state"),
                                query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
            back.setQuery(answer);
            platform::http::Response response = platform::http::Response::empty(302);
            response.headers.push_back({"Location", back.toString(QUrl::FullyEncoded).toStdString()});
            return response;
        });
        server.router().add("POST", "/oauth/token", [shared = shared](platform::http::Request& request) {
            std::lock_guard lock(shared->mutex);
            const std::string* authorization = request.header("authorization");
            shared->tokenRequests.push_back({authorization ? *authorization : "", request.body});
            platform::http::Response response;
            response.status = shared->tokenStatus;
            response.headers.push_back({"Content-Type", "application/json"});
            response.body = shared->tokenAnswer;
            return response;
        });
        EXPECT_TRUE(server.start(0));
        address = QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort());
    }

    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(shared->mutex);
        return f(*shared);
    }

    const std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    platform::http::HttpServer server;
    QString address;
};

// The default browser while it lives: each URL opened is fetched, its redirect followed to the redirect page,
// whose query then comes back through the URL scheme. `hold` keeps the browser from coming back until `release`.
class StandInBrowser {
public:
    StandInBrowser() {
        previous_ = platform::oauth::OAuthClient::urlOpener();
        platform::oauth::OAuthClient::urlOpener() = [this](const QUrl& url) { open(url); };
    }
    ~StandInBrowser() { platform::oauth::OAuthClient::urlOpener() = previous_; }

    void open(const QUrl& url) {
        opened.push_back(url);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network_.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            const QUrl redirect(QString::fromUtf8(reply->rawHeader("Location")));
            QUrl back(QStringLiteral("plix://oauth"));
            back.setQuery(redirect.query(QUrl::FullyEncoded), QUrl::StrictMode);
            returns.push_back(back);
            if (!hold) platform::oauth::OAuthClient::handleCallback(back);
        });
    }
    // Waits for the browser to have reached the redirect page `count` times.
    bool waitForReturns(std::size_t count, int ms = 20000) {
        return waitUntil([&] { return returns.size() >= count; }, ms);
    }

    bool hold = false;
    std::vector<QUrl> opened;
    std::vector<QUrl> returns;

private:
    std::function<void(const QUrl&)> previous_;
    QNetworkAccessManager network_;
};

}  // namespace plix::testing
