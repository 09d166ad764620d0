// Deep, huge and broken text frames on the two sockets a page's messages reach: the Studio widget socket "/ai/ws"
// of the running internal API server (the orchestrator reads every frame), and the devtools sidecar's "/ws" (the
// real companion program). A frame either is dropped and the socket serves on, or is over the socket's size limit
// and closes it; the process behind answers a well-formed message afterwards either way.
#include <gtest/gtest.h>

#include <QProcess>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/studio/host/tests/DashboardFixture.h"
#include "app/studio/host/tests/SidecarFixture.h"

namespace plix {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Json = platform::json::Value;

// One client socket with a reader thread that keeps every message and notes the server's close.
class FrameClient {
public:
    FrameClient(int port, const std::string& target, const std::string& origin) : ws_(ioc_) {
        boost::system::error_code ec;
        ws_.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port)), ec);
        if (ec) return;
        if (!origin.empty())
            ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
                request.set(boost::beast::http::field::origin, origin);
            }));
        ws_.handshake("127.0.0.1:" + std::to_string(port), target, ec);
        if (ec) return;
        opened_ = true;
        reader_ = std::thread([this] {
            for (;;) {
                boost::beast::flat_buffer buffer;
                boost::system::error_code error;
                ws_.read(buffer, error);
                if (error) break;
                std::lock_guard guard(lock_);
                messages_.push_back(
                    platform::json::parse(boost::beast::buffers_to_string(buffer.data())).value_or(Json()));
            }
            closed_ = true;
        });
    }
    ~FrameClient() {
        boost::system::error_code ignored;
        ws_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        if (reader_.joinable()) reader_.join();
    }
    bool opened() const { return opened_; }
    bool closed() const { return closed_; }
    // A server that closes while a frame is still going out is one of the outcomes, not a failure here.
    void send(const std::string& text) {
        boost::system::error_code ignored;
        ws_.write(asio::buffer(text), ignored);
    }
    std::vector<Json> messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }

private:
    asio::io_context ioc_;
    websocket::stream<asio::ip::tcp::socket> ws_;
    std::thread reader_;
    std::atomic<bool> opened_{false}, closed_{false};
    std::mutex lock_;
    std::vector<Json> messages_;
};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A frame that a reader would act on, with its payload at `x`, marked "hostile".
std::string frame(const std::string& type, const std::string& x) {
    return R"({"type":")" + type + R"(","id":"hostile","nonce":"hostile","x":)" + x + "}";
}

struct Row {
    const char* what;
    std::function<std::string(const std::string& type)> text;
    bool closesStudioSocket;  // over its 1 MiB message limit
    bool closesSidecarSocket;  // over its 64 MiB message limit
};

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"100 levels", [](const std::string& type) { return frame(type, nested(99)); }, false, false},
        {"100,000 levels (200 KB)", [](const std::string& type) { return frame(type, nested(99999)); }, false, false},
        {"1,000,000 levels (2 MB)", [](const std::string& type) { return frame(type, nested(999999)); }, true, false},
        {"65 MiB", [](const std::string& type) { return frame(type, '"' + std::string(65u << 20, 'a') + '"'); }, true,
         true},
        {"malformed", [](const std::string& type) { return frame(type, "[1,,2]"); }, false, false},
    };
    return table;
}

bool hostile(const Json& message) { return message.is_object() && message.value("id", "") == "hostile"; }

class DeepFrames : public dashboardtest::Dashboard {
protected:
    void SetUp() override {
        Dashboard::SetUp();
        if (HasFatalFailure()) return;
        sidecarPort = plix::testing::freeLoopbackPort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("FERROMYST_PORT", QString::number(sidecarPort));
        environment.insert("PLIX_DEVTOOLS_TOKEN", QString::fromStdString(sidecarToken));
        environment.insert("FERROMYST_DATA_DIR", QDir::homePath() + "/sidecar-data");
        sidecar.setProcessEnvironment(environment);
        sidecar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sidecar.start(DEVTOOLS_HELPER, {});
        ASSERT_TRUE(sidecar.waitForStarted());
        ASSERT_TRUE(waitUntilServing());
    }
    void TearDown() override {
        sidecar.terminate();
        sidecar.waitForFinished(10000);
        Dashboard::TearDown();
    }
    bool waitUntilServing() {
        return plix::testing::waitUntil(
            [&] { return sidecartest::httpRequest(sidecarPort, "GET", "/health").status == 200; }, 20000);
    }
    std::unique_ptr<FrameClient> studioSocket() {
        // The Studio's own origin, the only one tokens are minted for; on the API port a program of the user's own
        // sends no Origin, which a browser always does.
        const QString origin = studioOrigin(localServedOrigins());
        const QString token =
            QString::fromLatin1(QUrl::toPercentEncoding(apitest::mintStudioToken(buildSiteKey, origin)));
        return std::make_unique<FrameClient>(
            server->port(), "/ai/ws?site=" + buildSiteKey.toStdString() + "&token=" + token.toStdString(),
            std::string());
    }
    std::unique_ptr<FrameClient> sidecarSocket() {
        return std::make_unique<FrameClient>(sidecarPort, "/ws?token=" + sidecarToken, std::string());
    }
    Json sidecarReceived() {
        return platform::json::parse(
                   sidecartest::httpRequest(sidecarPort, "GET", "/test/received?token=" + sidecarToken).body)
            .value_or(Json());
    }

    const std::string sidecarToken = "deep-frames-token";
    int sidecarPort = 0;
    QProcess sidecar;
};

TEST_F(DeepFrames, EachFrameIsDroppedOrClosesItsSocketAndBothProcessesServeOn) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);

        // The orchestrator forwards what a page sends of the coding agent's messages; a dropped frame goes nowhere.
        auto page = studioSocket();
        ASSERT_TRUE(page->opened());
        const qsizetype forwarded = toSidecar().size();
        page->send(row.text("opencode.hostile"));
        if (row.closesStudioSocket) {
            ASSERT_TRUE(plix::testing::waitUntil([&] { return page->closed(); }, 60000));
            page = studioSocket();
            ASSERT_TRUE(page->opened());
        }
        const Json probe{{"type", "opencode.probe"}, {"id", row.what}};
        page->send(probe.dump());
        ASSERT_TRUE(sidecarGot(probe));
        EXPECT_FALSE(page->closed());
        for (const Json& message : toSidecar().mid(forwarded))
            EXPECT_FALSE(hostile(message)) << message.dump().substr(0, 200);

        // The sidecar records every message it takes and answers "server.info".
        auto client = sidecarSocket();
        ASSERT_TRUE(client->opened());
        client->send(row.text("server.info"));
        if (row.closesSidecarSocket) {
            ASSERT_TRUE(plix::testing::waitUntil([&] { return client->closed(); }, 60000));
            client = sidecarSocket();
            ASSERT_TRUE(client->opened());
        }
        client->send(Json{{"type", "server.info"}, {"id", row.what}}.dump());
        ASSERT_TRUE(plix::testing::waitUntil([&] { return !client->messages().empty(); }, 20000));
        EXPECT_EQ(client->messages().size(), 1u) << "the hostile frame got no answer";
        EXPECT_FALSE(client->messages().front().contains("proof")) << "the answer is the probe's, which has no nonce";
        EXPECT_EQ(sidecar.state(), QProcess::Running);
        const Json received = sidecarReceived();
        ASSERT_TRUE(received.is_array());
        for (const Json& message : received) EXPECT_FALSE(hostile(message)) << message.dump().substr(0, 200);
        EXPECT_EQ(received.back().value("id", ""), row.what);
    }
}

}  // namespace
}  // namespace plix
