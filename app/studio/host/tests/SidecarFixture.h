#pragma once
// The devtools sidecar companion in this process on a free port, with a token, and small helpers to drive it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QUrl>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/foundation/DevtoolsSwitch.h"
#include "companions/devtools-sidecar/DevtoolsSidecar.h"

namespace plix::sidecartest {

inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
};

// One request to 127.0.0.1:port; headers as name/value pairs.
inline HttpAnswer httpRequest(int port, const std::string& method, const std::string& target,
                              const std::string& body = {},
                              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    boost::system::error_code ec;
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(port)), ec);
    if (ec) return {};
    stream.expires_after(std::chrono::seconds(30));
    http::request<http::string_body> request{method == "POST" ? http::verb::post : http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    request.prepare_payload();
    http::write(stream, request, ec);
    if (ec) return {};
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256u << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) return {};
    return {int(parser.get().result_int()), parser.get().body()};
}

class SidecarFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setDevtoolsSwitchCacheForTesting(true);
        startSidecar();
    }
    void TearDown() override { sidecar.reset(); }

    void startSidecar() {
        devtools::SidecarOptions options;
        options.token = token;
        options.dataFolder = QDir::homePath().toStdString() + "/sidecar-data";
        options.agentProgram = agentProgram;
        options.sessionRuns = sidecarSessionRuns;
        options.providers = sidecarProviders.is_null() ? offlineProviders() : sidecarProviders;
        // A restart binds the same port again. A port the kernel handed out could meanwhile be the local end of
        // another test's connection, so the first start takes one below the ephemeral range.
        const bool firstStart = port == 0;
        std::uint16_t candidate = firstStart ? std::uint16_t(20000 + ::getpid() % 12000) : std::uint16_t(port);
        for (int attempt = 0;; ++attempt) {
            options.port = candidate;
            sidecar = std::make_unique<devtools::DevtoolsSidecar>(options);
            auto started = sidecar->start();
            if (started) {
                port = *started;
                return;
            }
            sidecar.reset();
            ASSERT_TRUE(firstStart && attempt < 200) << started.error().message();
            candidate = std::uint16_t(20000 + (candidate - 20000 + 7919) % 12000);
        }
    }

    // The built-in providers with addresses on loopback where nothing listens: a test never reaches a real one.
    static platform::json::Value offlineProviders() {
        platform::json::Value table = devtools::OpenCodeProviders::fixtureTable();
        for (auto& provider : table)
            if (provider.contains("baseUrl")) provider["baseUrl"] = "http://127.0.0.1:1/v1";
        return table;
    }

    // What the clients sent, to the sidecars before a restart too.
    platform::json::Value received() {
        const HttpAnswer answer = httpRequest(port, "GET", "/test/received?token=" + encodedToken());
        platform::json::Value all = receivedEarlier;
        const platform::json::Value now = platform::json::Value::parse(answer.body, nullptr, false);
        if (now.is_array()) all.insert(all.end(), now.begin(), now.end());
        return all;
    }
    // The sidecar ends and a new one starts on its data folder and port, as a quit and a start do.
    void restartSidecar() {
        receivedEarlier = received();
        sidecar.reset();
        startSidecar();
    }
    int countReceived(const std::string& type) {
        int n = 0;
        for (const auto& message : received())
            if (message.is_object() && message.value("type", "") == type) ++n;
        return n;
    }
    HttpAnswer inject(const platform::json::Value& events) {
        return httpRequest(port, "POST", "/test/events?token=" + encodedToken(), events.dump());
    }

    std::string encodedToken() const { return QUrl::toPercentEncoding(QString::fromStdString(token)).toStdString(); }
    // Set before SetUp when the host under test reads its own.
    std::string token = "t0k+en/with=marks";
    int port = 0;
    // Set before SetUp: the coding agent prompts start, and whether conversations run on their own.
    std::string agentProgram;
    bool sidecarSessionRuns = true;
    // Set before SetUp: the provider table in place of the built-in one.
    platform::json::Value sidecarProviders;
    std::unique_ptr<devtools::DevtoolsSidecar> sidecar;
    platform::json::Value receivedEarlier = platform::json::Value::array();
};

}  // namespace plix::sidecartest
