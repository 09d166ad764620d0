#pragma once
// Both sides of the loopback benchmarks' baseline: Beast's synchronous server (one thread per connection, the body
// read and dropped with one fixed reply, or handed to a function that makes the reply), a client connection without
// delay and one request with its whole reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace plixbench {

class BareBeastServer {
public:
    // The reply to a request's body, on the connection's thread.
    using Answer = std::function<std::string(const std::string& body)>;

    explicit BareBeastServer(std::string reply, std::string contentType = {})
        : BareBeastServer([reply = std::move(reply)](const std::string&) { return reply; }, std::move(contentType)) {}
    explicit BareBeastServer(Answer reply, std::string contentType = {})
        : acceptor_(ioc_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        // The acceptor was bound to port 0, so the kernel picked a free port; it is known only
        // from here on.
        port = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, reply = std::move(reply), contentType = std::move(contentType)] {
            for (;;) {
                boost::system::error_code ec;
                boost::asio::ip::tcp::socket socket(ioc_);
                acceptor_.accept(socket, ec);
                if (ec) return;
                // The socket moves into the connection's thread, while the reply function and
                // content type are copied, as the accept loop needs them again for the next
                // connection.
                std::thread([s = std::move(socket), reply, contentType]() mutable {
                    serve(std::move(s), reply, contentType);
                }).detach();
            }
        });
    }
    // On Linux, shutting down the listening socket makes the blocked accept fail, which ends the
    // loop; without it the join would wait for ever.
    ~BareBeastServer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port;

private:
    static void serve(boost::asio::ip::tcp::socket socket, const Answer& reply, const std::string& contentType) {
        namespace bhttp = boost::beast::http;
        // Kept across requests, since a read may take in bytes of the next request that its parser
        // must still see.
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        for (;;) {
            bhttp::request_parser<bhttp::string_body> parser;
            // 64 << 20 is 67,108,864 bytes (64 MiB); Beast's default limit for a request body is 1
            // MiB.
            parser.body_limit(64u << 20);
            bhttp::read(socket, buffer, parser, ec);
            if (ec) break;
            bhttp::response<bhttp::string_body> response{bhttp::status::ok, parser.get().version()};
            if (!contentType.empty()) response.set(bhttp::field::content_type, contentType);
            response.body() = reply(parser.get().body());
            response.keep_alive(parser.get().keep_alive());
            // Sets Content-Length from the body, so the body must be in place first; roundTrip
            // finds the reply's end by this header.
            response.prepare_payload();
            bhttp::write(socket, response, ec);
            if (ec || !parser.get().keep_alive()) break;
        }
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    }
    boost::asio::io_context ioc_;
    // Built on ioc_, so it must stay declared after it.
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

inline int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and reads its whole reply (head, then Content-Length bytes); false on any failure.
inline bool roundTrip(int fd, const std::string& request, std::string& buffer) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    buffer.clear();
    char chunk[4096];
    std::size_t headEnd = std::string::npos, total = 0;
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos) {
            headEnd = buffer.find("\r\n\r\n");
            if (headEnd == std::string::npos) continue;
            std::size_t length = 0;
            auto at = buffer.find("Content-Length: ");
            if (at != std::string::npos && at < headEnd) length = std::stoul(buffer.substr(at + 16));
            // The 4 is the blank line's "\r\n\r\n": with headEnd 60 and length 5, the reply is
            // complete at 69 bytes. Without a Content-Length in the head, the length stays 0.
            total = headEnd + 4 + length;
        }
        if (buffer.size() >= total) return buffer.compare(0, 12, "HTTP/1.1 200") == 0;
    }
}

}  // namespace plixbench
