#pragma once
// A page on the dumps socket "/ws" that reads what is pushed on a thread of its own.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <QString>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plix::apitest {

struct DumpsPage {
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{ioc};
    std::thread reader;
    std::mutex lock;
    std::vector<std::string> frames;

    // `query` follows the token in the socket's address ("&handover=mail" for the mail companion's socket).
    DumpsPage(int port, const QString& token, const std::string& query = {}) {
        namespace asio = boost::asio;
        asio::connect(ws.next_layer(), std::vector{asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                                           static_cast<unsigned short>(port))});
        ws.handshake("127.0.0.1:" + std::to_string(port), "/ws?token=" + token.toStdString() + query);
        reader = std::thread([this] {
            for (;;) {
                boost::beast::flat_buffer buffer;
                boost::system::error_code ec;
                ws.read(buffer, ec);
                if (ec) return;
                std::lock_guard guard(lock);
                frames.push_back(boost::beast::buffers_to_string(buffer.data()));
            }
        });
    }
    ~DumpsPage() {
        boost::system::error_code ec;
        ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        reader.join();
    }
    std::vector<std::string> taken() {
        std::lock_guard guard(lock);
        return frames;
    }
};

}  // namespace plix::apitest
