#pragma once
// Widgets as the Studio meets them: Beast clients with tokens minted from the running server's key file open their
// sockets on the internal API server, whose Studio host is a real orchestrator linked to the devtools sidecar
// companion; the site folders are real git repositories in parked folders.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/TessikConfig.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/DevtoolsSession.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "tests/support/TempHome.h"

namespace plix::sessiontest {

using plix::sidecartest::waitFor;
using Json = platform::json::Value;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// A folder with a repository of one commit.
inline QString makeRepository(const QString& folder) {
    QDir().mkpath(folder);
    git(folder, {"init", "-q", "-b", "main"});
    plix::testing::writeFile((folder + "/index.php").toStdString(), "<?php echo 1;\n");
    git(folder, {"add", "."});
    git(folder, {"commit", "-q", "-m", "first"});
    return folder;
}

// One widget: its socket, and a reader that keeps every text until it is paused.
class Widget {
public:
    Widget(int port, const QString& site, const QString& token, bool smallBuffer = false) : ws_(ioc_) {
        ws_.next_layer().open(asio::ip::tcp::v4());
        if (smallBuffer) {
            int size = 4096;
            ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        ws_.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port)));
        const std::string origin = "https://" + site.toStdString() + ".test";
        ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            request.set(boost::beast::http::field::origin, origin);
        }));
        ws_.read_message_max(64u << 20);
        ws_.handshake("127.0.0.1:" + std::to_string(port), ("/ai/ws?site=" + site + "&token=" + token).toStdString(), error_);
        if (!error_) reader_ = std::thread([this] { read(); });
    }
    ~Widget() {
        stopping_ = true;
        paused_ = false;
        boost::system::error_code ignored;
        ws_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        if (reader_.joinable()) reader_.join();
    }
    bool opened() const { return !error_; }
    void pause() { paused_ = true; }
    void send(const Json& message) { ws_.write(asio::buffer(message.dump())); }
    QList<Json> messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }
    QStringList types() {
        QStringList out;
        for (const Json& m : messages()) out.append(QString::fromStdString(m.value("type", "")));
        return out;
    }
    int count(const QString& type) { return types().count(type); }
    void forget() {
        std::lock_guard guard(lock_);
        messages_.clear();
    }

private:
    void read() {
        while (!stopping_) {
            if (paused_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            boost::beast::flat_buffer buffer;
            boost::system::error_code ec;
            ws_.read(buffer, ec);
            if (ec) return;
            const Json parsed = Json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
            std::lock_guard guard(lock_);
            messages_.append(parsed);
        }
    }
    asio::io_context ioc_;
    websocket::stream<asio::ip::tcp::socket> ws_;
    boost::system::error_code error_;
    std::thread reader_;
    std::atomic<bool> paused_{false}, stopping_{false};
    std::mutex lock_;
    QList<Json> messages_;
};

class StudioSessions : public plix::sidecartest::SidecarFixture {
protected:
    void SetUp() override {
        agentProgram = CODING_AGENT;
        SidecarFixture::SetUp();
        parked1 = QString::fromStdString(plix::testing::makeTempDir("parked1"));
        parked2 = QString::fromStdString(plix::testing::makeTempDir("parked2"));
        TessikConfig config = TessikConfig::defaults();
        config.paths = {parked1, parked2};
        plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
        PlixConfig::update([](PlixConfig& c) { c.apiPort = 0; });
        DevtoolsOrchestrator::Options options;
        options.port = port;
        options.token = QString::fromStdString(token);
        orchestrator = DevtoolsOrchestrator::create(std::move(options));
        server = std::make_unique<InternalAPIServer>();
        server->sendPortToHelper = [](quint16) {};
        server->studioHost = std::make_shared<DevtoolsStudioHost>(orchestrator);
        server->studioEnabled = [] { return true; };
        server->start();
        ASSERT_EQ(server->status(), ServiceStatus::active);
    }
    void TearDown() override {
        server->stop();
        // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
        new std::shared_ptr<DevtoolsOrchestrator>(std::move(orchestrator));
        SidecarFixture::TearDown();
    }

    QString mint(const QString& site) {
        const QByteArray key = QByteArray::fromStdString(plix::testing::readFile((InternalAPIServer::studioKeyFolder() + "/key").toStdString()));
        const QJsonObject payload{{"site", site}, {"origin", "https://" + site + ".test"}, {"expires", double(QDateTime::currentSecsSinceEpoch() + 30)},
                                   {"nonce", ++minted}};
        const QByteArray text = QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        return QString::fromLatin1(text + '.' + QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256).toHex());
    }
    std::unique_ptr<Widget> widget(const QString& site, bool smallBuffer = false) {
        auto w = std::make_unique<Widget>(server->port(), site, mint(site), smallBuffer);
        EXPECT_TRUE(w->opened());
        return w;
    }
    std::shared_ptr<DevtoolsSession> session(const QString& site) {
        std::shared_ptr<DevtoolsSessionOperations> found;
        auto done = std::make_shared<std::atomic<bool>>(false);
        orchestrator->queue().async([&, done] {
            found = orchestrator->existingSession(site);
            *done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done->load(); }));
        return std::dynamic_pointer_cast<DevtoolsSession>(found);
    }
    // The types a widget received up to and including the first of that type.
    static QStringList upTo(const QStringList& types, const QString& last) { return types.mid(0, types.indexOf(last) + 1); }

    int minted = 0;  // tokens are single-use: two of one second differ by this
    QString parked1, parked2;
    std::shared_ptr<DevtoolsOrchestrator> orchestrator;
    std::unique_ptr<InternalAPIServer> server;
};

// The text a widget's terminal has shown so far, for one terminal id.
inline QString terminalText(Widget& w, const std::string& terminalId) {
    QString shown;
    for (const Json& m : w.messages())
        if (m.value("type", "") == "term.data" && m.value("terminalId", "") == terminalId) shown += QString::fromStdString(m.value("data", ""));
    return shown;
}

}  // namespace plix::sessiontest
