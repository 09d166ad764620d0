#pragma once
// A Studio widget's socket on the running internal API server: a Beast client with a token minted from the server's
// key file for the Studio's own origin, and a reader that keeps every message until it is paused.
#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/api/InternalAPIServer.h"
#include "platform/json/JsonEncoder.h"
#include "tests/support/TempHome.h"

namespace plix::sessiontest {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// Tokens are single-use: two of one second differ by their nonce. They carry the Studio window's powers, as the
// server mints them for the user's own programs.
inline QString mintStudioToken(const QString& site, int nonce, bool powers = true) {
    const QByteArray key = QByteArray::fromStdString(
        plix::testing::readFile((InternalAPIServer::studioKeyFolder() + "/key").toStdString()));
    const QJsonObject payload{{"site", site},
                              {"origin", studioOrigin(localServedOrigins())},
                              {"expires", double(QDateTime::currentSecsSinceEpoch() + 30)},
                              {"nonce", nonce},
                              {"powers", powers ? "window" : "none"}};
    const QByteArray text = QJsonDocument(payload)
                                .toJson(QJsonDocument::Compact)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(text + '.' +
                               QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256).toHex());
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
        // A program of the user's own on the API port: no Origin, which a browser always sends.
        ws_.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port)));
        ws_.read_message_max(64u << 20);
        ws_.handshake("127.0.0.1:" + std::to_string(port), ("/ai/ws?site=" + site + "&token=" + token).toStdString(),
                      error_);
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
    void send(const platform::json::Value& message) { ws_.write(asio::buffer(message.dump())); }
    QList<platform::json::Value> messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }
    QStringList types() {
        QStringList out;
        for (const platform::json::Value& m : messages()) out.append(QString::fromStdString(m.value("type", "")));
        return out;
    }
    int count(const QString& type) { return types().count(type); }
    // The first message of that type so far; null when none came.
    platform::json::Value first(const QString& type) {
        for (const platform::json::Value& m : messages())
            if (QString::fromStdString(m.value("type", "")) == type) return m;
        return nullptr;
    }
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
            const platform::json::Value parsed =
                platform::json::Value::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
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
    QList<platform::json::Value> messages_;
};

}  // namespace plix::sessiontest
