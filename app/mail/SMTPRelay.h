#pragma once
// The cloud-mail relay: a signed send-mail request of the cloud-mail API (version 2, raw content) that an
// application posts to the internal API server is checked, its raw message taken out and delivered over SMTP to
// the local mail server on 127.0.0.1 at the configured port, which catches it like any other mail. Replies are in
// the API's form, so that the applications' SDK clients accept them. The signature is not verified: the route
// answers only its own user over loopback, and the credentials of the .env lines are placeholders.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "platform/http/HttpServer.h"

namespace plix::SMTPRelay {

// Every SMTP step fails with one of these.
struct Failure {
    QString errorDescription;
};

// The bound of each socket read and write of a conversation; tests shorten it.
inline std::atomic<std::chrono::milliseconds> socketTimeout{std::chrono::seconds(10)};
// The largest reply taken from the mail server: a peer that sends more is not a mail server.
inline constexpr int maxReplyLines = 100;
inline constexpr qsizetype maxReplyBytes = 64 * 1024;

// The reply to one POST of "/v2/email/outbound-emails" (header names in lower case); blocks for the conversation.
platform::http::Response handleOutboundEmail(const platform::http::Request& request);

// An error reply: reason "OK" for 200 and "Error" otherwise, the error type in "x-amzn-ErrorType", {"message": …}.
platform::http::Response errorResponse(unsigned status, const std::string& errorType, const QString& message);

// One SMTP conversation with the mail server on 127.0.0.1 at the port; returns once it took the mail. Throws Failure.
void deliver(const QByteArray& raw, const QString& sender, const QStringList& recipients,
             const std::optional<QString>& userName, int port);

// The mail as sent after DATA: bare line feeds become CR LF, a line beginning with "." gets a second one, and the
// data ends with a line break.
QByteArray dotStuffed(const QByteArray& raw);

// The socket of one conversation with its read buffer.
class Connection {
public:
    // Connects to 127.0.0.1 at the port, to a listener of this user only.
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next reply line, trimmed; at most maxBytes bytes may arrive without a line feed.
    QString readLine(qsizetype maxBytes = maxReplyBytes);
    // Reads one whole reply (continuation lines "250-…" first) and checks the code of its final line.
    void expect(int code);
    // Sends every byte.
    void write(const QByteArray& bytes);
    int socket() const { return socket_; }

private:
    // The next line with its line end, as received.
    QByteArray takeLine(qsizetype maxBytes);
    int socket_ = -1;
    QByteArray buffer_;
};

}  // namespace plix::SMTPRelay
