// The mail-server companion of Plix: an SMTP server on 127.0.0.1 that accepts every mail, keeps its attachments in
// the attachment folder and hands the mail record to the Plix application over its dumps socket.
//   mailserver --port=2525 --attachmentStorage="<base>/Log/mail/" --websocketPort=2304
// The socket's token is the file config/studio-auth/dumps-token of the base folder above the attachment folder.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/mail/MailModel.h"
#include "companions/mailserver/MailMessage.h"

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxLine = 64 * 1024;
constexpr std::size_t maxMessage = 64u << 20;
constexpr int maxRecipients = 1000;

struct Options {
    int port = 2525;
    fs::path attachments;
    int websocketPort = 2304;
};

std::string uuid() {
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard guard(lock);
    std::uint64_t a = random(), b = random();
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x4000ULL;
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0xFFFF), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

// "2025-01-31T10:20:30.123+0000" and the ISO form of the same moment.
std::pair<std::string, std::string> now() {
    auto clock = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(clock);
    int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char base[32], formatted[48], iso[48];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(formatted, sizeof formatted, "%s.%03d+0000", base, millis);
    std::snprintf(iso, sizeof iso, "%s.%03dZ", base, millis);
    return {formatted, iso};
}

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br>\n"; break;
        case '\r': break;
        default: out += c;
        }
    }
    return out;
}

std::string readToken(const Options& options) {
    // <base>/Log/mail/ -> <base>
    fs::path base = options.attachments.lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    base = base.parent_path().parent_path();
    std::ifstream in(base / "config" / "studio-auth" / "dumps-token");
    std::string token;
    std::getline(in, token);
    return token;
}

plix::CDMailModel makeRecord(const Options& options, const std::string& raw, const std::vector<std::string>& rcpt,
                             const std::string& sender) {
    mailserver::MailMessage message = mailserver::MailMessage::parse(raw);
    plix::CDMailModel mail;
    const std::string key = uuid();
    mail.id = "id_" + key;
    auto [formatted, iso] = now();
    mail.date = iso;
    mail.date_formatted = formatted;
    mail.subject = message.subject;
    mail.text = message.text;
    mail.html = message.html;
    mail.textAsHtml = escapeHtml(message.text);
    mail.raw = raw;
    for (const auto& a : message.to) mail.recipients.push_back({a.address, a.name});
    // A mail without To header (only Bcc, say) still names where it went.
    if (mail.recipients.empty())
        for (const auto& r : rcpt) mail.recipients.push_back({r, ""});
    for (const auto& a : message.cc) mail.recipientsCC.push_back({a.address, a.name});
    for (const auto& a : message.from) mail.senders.push_back({a.address, a.name});
    if (mail.senders.empty() && !sender.empty()) mail.senders.push_back({sender, ""});
    for (const auto& [name, value] : message.headers) mail.headers.push_back({name, value});
    // A message without Message-ID gets one, as a relay would add it; the stored id then stays ours.
    mail.messageId = message.messageId.empty() ? "<" + key + "@plix.mailserver>" : message.messageId;
    if (!message.attachments.empty()) {
        fs::path folder = options.attachments / key;
        std::error_code ec;
        fs::create_directories(folder, ec);
        int n = 0;
        for (const auto& attachment : message.attachments) {
            std::string name = mailserver::safeFileName(attachment.filename);
            fs::path file = folder / name;
            if (fs::exists(file)) file = folder / (std::to_string(++n) + "-" + name);
            std::ofstream out(file, std::ios::binary);
            out.write(attachment.bytes.data(), static_cast<std::streamsize>(attachment.bytes.size()));
            mail.attachments.push_back({attachment.filename, attachment.contentType, file.string(),
                                        std::to_string(attachment.bytes.size())});
        }
    }
    return mail;
}

// Hands one mail to the application; false when it could not be reached.
bool deliver(const Options& options, const plix::CDMailModel& mail) {
    try {
        asio::io_context ioc;
        websocket::stream<tcp::socket> ws(ioc);
        asio::connect(ws.next_layer(), std::vector{tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                                 static_cast<unsigned short>(options.websocketPort))});
        ws.handshake("127.0.0.1:" + std::to_string(options.websocketPort), "/ws?token=" + readToken(options));
        nlohmann::json frame = {{"type", "mail"}, {"data", mail.encoded()}};
        ws.text(true);
        ws.write(asio::buffer(frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        ws.close(websocket::close_code::normal);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Could not hand the mail to Plix: " << e.what() << std::endl;
        return false;
    }
}

class Connection {
public:
    Connection(tcp::socket socket, const Options& options) : socket_(std::move(socket)), options_(options) {}

    void serve() {
        try {
            reply("220 localhost Plix mail server");
            std::string line;
            while (readLine(line)) {
                if (!command(line)) break;
            }
        } catch (const std::exception&) {
            // The client went away; an unfinished mail is dropped.
        }
    }

private:
    void reply(const std::string& text) { asio::write(socket_, asio::buffer(text + "\r\n")); }

    // One line without its line end; false at the end of the connection or on an overlong line.
    bool readLine(std::string& line) {
        boost::system::error_code ec;
        std::size_t n = asio::read_until(socket_, buffer_, '\n', ec);
        if (ec) return false;
        line.assign(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + n);
        buffer_.consume(n);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    static std::string upper(std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    static std::string pathOf(const std::string& argument) {
        std::size_t open = argument.find('<'), close = argument.find('>');
        if (open != std::string::npos && close != std::string::npos && close > open)
            return argument.substr(open + 1, close - open - 1);
        std::size_t colon = argument.find(':');
        std::string rest = colon == std::string::npos ? argument : argument.substr(colon + 1);
        std::size_t space = rest.find(' ');
        return rest.substr(0, space);
    }

    bool command(const std::string& line) {
        const std::string verb = upper(line.substr(0, line.find(' ')));
        if (verb == "EHLO") {
            reply("250-localhost");
            reply("250-8BITMIME");
            reply("250-SMTPUTF8");
            reply("250-SIZE " + std::to_string(maxMessage));
            reply("250 HELP");
        } else if (verb == "HELO") {
            reply("250 localhost");
        } else if (verb == "MAIL") {
            sender_ = pathOf(line);
            recipients_.clear();
            reply("250 OK");
        } else if (verb == "RCPT") {
            if (int(recipients_.size()) >= maxRecipients) {
                reply("452 Too many recipients");
            } else {
                recipients_.push_back(pathOf(line));
                reply("250 OK");
            }
        } else if (verb == "DATA") {
            if (recipients_.empty()) {
                reply("503 RCPT first");
                return true;
            }
            reply("354 End data with <CR><LF>.<CR><LF>");
            return data();
        } else if (verb == "RSET") {
            sender_.clear();
            recipients_.clear();
            reply("250 OK");
        } else if (verb == "NOOP") {
            reply("250 OK");
        } else if (verb == "QUIT") {
            reply("221 Bye");
            return false;
        } else if (verb == "AUTH") {
            // Any login is welcome: this server only catches mail.
            reply("235 Authentication succeeded");
        } else {
            reply("502 Command not implemented");
        }
        return true;
    }

    // Reads the message up to the lone dot; a connection that ends before it stores nothing.
    bool data() {
        std::string raw;
        bool tooLarge = false;
        std::string line;
        for (;;) {
            if (!readLine(line)) return false;
            if (line == ".") break;
            if (!line.empty() && line[0] == '.') line.erase(0, 1);  // dot-stuffing
            if (raw.size() + line.size() + 2 > maxMessage) tooLarge = true;
            if (!tooLarge) {
                raw += line;
                raw += "\r\n";
            }
        }
        if (tooLarge) {
            reply("552 Message too large");
        } else if (deliver(options_, makeRecord(options_, raw, recipients_, sender_))) {
            reply("250 OK: queued");
        } else {
            reply("451 The Plix application is not reachable");
        }
        sender_.clear();
        recipients_.clear();
        return true;
    }

    tcp::socket socket_;
    const Options& options_;
    asio::streambuf buffer_{maxLine};
    std::string sender_;
    std::vector<std::string> recipients_;
};

std::string valueOf(const std::string& argument, const std::string& name) {
    std::string prefix = "--" + name + "=";
    if (argument.rfind(prefix, 0) != 0) return {};
    std::string value = argument.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (auto v = valueOf(argument, "port"); !v.empty()) options.port = std::atoi(v.c_str());
        else if (auto v = valueOf(argument, "attachmentStorage"); !v.empty()) options.attachments = v;
        else if (auto v = valueOf(argument, "websocketPort"); !v.empty()) options.websocketPort = std::atoi(v.c_str());
        else if (argument == "--version") {
            std::cout << "mailserver 1.0.0" << std::endl;
            return 0;
        } else {
            std::cerr << "Unknown argument: " << argument << std::endl;
            return 2;
        }
    }
    if (options.attachments.empty() || options.port < 0 || options.port > 65535 || options.websocketPort <= 0 ||
        options.websocketPort > 65535) {
        std::cerr << "usage: mailserver --port=N --attachmentStorage=FOLDER --websocketPort=N" << std::endl;
        return 2;
    }
    try {
        asio::io_context ioc;
        tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(options.port)));
        std::cout << "Mail server listening on 127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
        for (;;) {
            tcp::socket socket(ioc);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            if (ec) continue;
            std::thread([socket = std::move(socket), &options]() mutable { Connection(std::move(socket), options).serve(); })
                .detach();
        }
    } catch (const std::exception& e) {
        std::cerr << "Mail server error: " << e.what() << std::endl;
        return 1;
    }
}
