// The cloud-mail relay against a scripted SMTP peer of ours: the request checks (answered before any SMTP), the
// dialogue byte for byte, and the replies and failures a real mail server never gives.
#include <gtest/gtest.h>

#include <QByteArray>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/foundation/PlixConfig.h"
#include "app/mail/SMTPRelay.h"
#include "tests/support/LoopbackPort.h"

namespace plix {
namespace {

using Json = nlohmann::ordered_json;
namespace relay = SMTPRelay;

// One SMTP connection played from a script: a greeting, a reply for each command verb, the mail data read up to
// its lone dot. What the relay sent is kept line by line, the data byte for byte.
struct PeerScript {
    std::string greeting = "220 peer.test ready\r\n";
    // The key "." is no command: it holds the reply to the end of the mail data. A verb that is
    // not listed gets an empty reply, so nothing is sent and the peer reads on.
    std::map<std::string, std::string> replies{
        {"EHLO", "250 peer.test\r\n"}, {"AUTH", "235 ok\r\n"},  {"MAIL", "250 ok\r\n"}, {"RCPT", "250 ok\r\n"},
        {"DATA", "354 go ahead\r\n"},  {".", "250 queued\r\n"}, {"QUIT", "221 bye\r\n"}};
    bool silent = false;  // accepts and never says a word
    bool hangUpAfterGoAhead = false;  // closes right after its 354, the data unread
    bool hangUpAfterQueued = false;  // closes right after the reply to the end of data
};

// A thread of its own accepts one connection, plays the script and ends. It alone writes commands_
// and data_, and the test reads them through accessors that join the thread first, so no lock is
// needed.
class ScriptedPeer {
public:
    explicit ScriptedPeer(PeerScript script) : script_(std::move(script)) {
        // The socket listens before the constructor returns, so the relay can connect at once,
        // even if the thread has not reached its accept yet.
        listener_ = plix::testing::listenOnLoopback(port);
        // Started in the body, not in the initialiser list, because thread_ is declared before
        // buffer_, commands_ and data_, which the thread uses.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        // The thread has to end before the listener is closed and the members go away; destroying
        // a std::thread that is still joinable would terminate the process.
        finish();
        ::close(listener_);
    }
    void finish() {
        // A thread can be joined once only. The check lets commands(), data() and the destructor
        // each call this in any order.
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the conversation to end, so call it after the relay is done: before that it blocks
    // until the peer's own time limits run out.
    std::vector<std::string> commands() {
        finish();
        return commands_;
    }
    std::string data() {
        finish();
        return data_;
    }

    int port = 0;

private:
    void serve() {
        pollfd ready{listener_, POLLIN, 0};
        // Without this limit of 20 seconds, a relay that never connects would leave the join in
        // finish() waiting forever.
        if (::poll(&ready, 1, 20000) <= 0) return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        // Bounds each single read, not the whole conversation: a relay that keeps the connection
        // open and says nothing makes recv fail after 20 seconds, and the thread ends.
        timeval bound{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        converse(fd);
        ::close(fd);
    }
    void converse(int fd) {
        if (script_.silent) {
            std::string ignored;
            // Keeps the connection open until the relay gives up. Returning at once would close
            // it, and the relay would see an end of the stream and not its own timeout.
            while (readLine(fd, ignored)) {}
            return;
        }
        if (!say(fd, script_.greeting)) return;
        std::string line;
        while (readLine(fd, line)) {
            // Stored without the CR LF: "DATA\r\n" is kept as "DATA".
            commands_.push_back(line.substr(0, line.size() - 2));
            std::string verb = line.substr(0, line.find_first_of(" \r"));
            if (!say(fd, script_.replies[verb])) return;
            if (verb == "QUIT") return;
            // Mail data follows only when the scripted reply to DATA starts with 354. After any
            // other reply the next line is a command again.
            if (verb != "DATA" || script_.replies[verb].rfind("354", 0) != 0) continue;
            if (script_.hangUpAfterGoAhead) return;
            while (readLine(fd, line) && line != ".\r\n") data_ += line;
            // The loop above drops the lone dot, so data_ holds the lines before it just as they
            // were sent, with their doubled dots still in place.
            if (!say(fd, script_.replies["."]) || script_.hangUpAfterQueued) return;
        }
    }
    static bool say(int fd, const std::string& text) {
        // A partial send counts as a failure and ends the conversation. An empty text sends 0
        // bytes of 0 and is a success.
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // One line with its line end; false at the end of the connection.
    bool readLine(int fd, std::string& line) {
        for (;;) {
            // One recv may bring several lines or half of one. What follows the first line end
            // stays in buffer_ for the next call, so commands and mail data can arrive in pieces
            // of any size.
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                line = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return true;
            }
            char chunk[65536];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero is the relay's close, a negative value an error or the timeout set in serve().
            // A last piece without a line end is dropped.
            if (n <= 0) return false;
            buffer_.append(chunk, n);
        }
    }

    PeerScript script_;
    int listener_ = -1;
    std::thread thread_;
    std::string buffer_;
    std::vector<std::string> commands_;
    std::string data_;
};

// handleOutboundEmail takes no port, so the tests point it at their peer through the shared
// config. The setting stays until the next call, which is why each peer is followed by one.
void useSmtpPort(int port) {
    PlixConfig::update([&](PlixConfig& config) { config.smtpPort = port; });
}

// The header post() sends unless a test passes another. Requests with it get past the 403 check
// and reach the checks of the body.
const std::string signedScheme =
    "AWS4-HMAC-SHA256 Credential=plix/20250101/us-east-1/ses/aws4_request, "
    "SignedHeaders=host, Signature=0000";

// A request that passes every check. Tests change one part of it; the sender has a display name,
// so that the dialogue shows whether only the address reaches MAIL FROM.
Json sendEmailBody(const std::string& raw = "Subject: hi\r\n\r\nbody\r\n") {
    return Json{{"FromEmailAddress", "App <app@x.test>"},
                {"Destination", {{"ToAddresses", Json::array({"b@x.test"})}}},
                {"Content", {{"Raw", {{"Data", QByteArray::fromStdString(raw).toBase64().toStdString()}}}}}};
}

// The body goes out as the text it is, so it may be broken JSON. A null authorization leaves the
// header out altogether, which differs from sending an empty one.
platform::http::Response post(const std::string& body, const std::string* authorization = &signedScheme) {
    platform::http::Request request;
    request.method = "POST";
    request.path = "/v2/email/outbound-emails";
    if (authorization) request.headers.emplace_back("authorization", *authorization);
    request.headers.emplace_back("content-type", "application/json");
    request.body = body;
    return relay::handleOutboundEmail(request);
}
// dump() returns a std::string, which matches the overload above exactly, so this does not call
// itself.
platform::http::Response post(const Json& body) { return post(body.dump()); }

std::string header(const platform::http::Response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    // A text no expected value equals, so a missing header shows up in the comparison and differs
    // from an empty one.
    return "<none>";
}

// "status type message" of an error reply, "200 MessageId" of a success.
std::string summary(const platform::http::Response& response) {
    // With exceptions off, a body that is not JSON gives a discarded value and not a throw.
    const Json body = Json::parse(response.body, nullptr, false);
    // MessageId has to be the only key. With a second one the summary is the whole body, so the
    // comparison fails and prints what came back.
    if (response.status == 200)
        return "200 " + std::string(body.contains("MessageId") && body.size() == 1 ? "MessageId" : body.dump());
    return std::to_string(response.status) + " " + header(response, "x-amzn-ErrorType") + " " +
           body.value("message", body.dump());
}

// One answer for every way Content.Raw.Data can be unusable: missing, not a string, or base64 with
// a line break, without padding or with a foreign character.
const std::string noRaw =
    "400 BadRequestException Plix only takes raw email (Content.Raw), which Quandor for Rust and Go send";
// Shared by the sender and the To, Cc and Bcc recipients.
const std::string injected = "400 BadRequestException An email address holds a line break, NUL or an angle bracket";

// A shorter socket timeout for the test, so that the silent peer costs a moment and not ten seconds.
struct ShortTimeout {
    // socketTimeout is shared by the whole test process. The destructor puts ten seconds back,
    // also when an assertion leaves the test early, and the test of the socket options relies on
    // that value.
    ShortTimeout() { relay::socketTimeout = std::chrono::milliseconds(300); }
    ~ShortTimeout() { relay::socketTimeout = std::chrono::seconds(10); }
};

// A listener that accepts nothing: a connection of the relay would wait in its queue.
struct UnansweredListener {
    UnansweredListener() { fd = plix::testing::listenOnLoopback(port); }
    ~UnansweredListener() { ::close(fd); }
    // Polls with a timeout of 0, so it answers at once. Nothing takes a connection out of the
    // queue, so after the first one this stays true.
    bool connectionWaiting() const {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0;
    }
    int fd = -1;
    int port = 0;
};

TEST(SMTPRelay, RequestsFailingACheckAreAnsweredBeforeAnySmtp) {
    UnansweredListener peer;
    useSmtpPort(peer.port);
    const std::string lowerCase = "aws4-hmac-sha256 Credential=plix/x";
    const std::string otherScheme = "Bearer AWS4-HMAC-SHA256";
    // Starts from the valid body each time, so a row has just the one defect its change makes.
    auto with = [](const std::function<void(Json&)>& change) {
        Json body = sendEmailBody();
        change(body);
        return body.dump();
    };
    struct Case {
        const char* what;
        // Text and not Json, so that a row can hold a body that does not parse.
        std::string body;
        const std::string* authorization;
        std::string expected;
    };
    // The rows follow the order of the checks: signature, JSON, raw content, recipients, then the
    // characters in addresses. The NUL row gives its string a length of 10 (8 characters, the NUL
    // and an x), because a plain literal would end at the NUL.
    const Case cases[] = {
        {"no signature", sendEmailBody().dump(), nullptr,
         "403 AccessDeniedException Plix only takes email signed by an AWS SDK"},
        {"lower-case scheme", sendEmailBody().dump(), &lowerCase,
         "403 AccessDeniedException Plix only takes email signed by an AWS SDK"},
        {"scheme not first", sendEmailBody().dump(), &otherScheme,
         "403 AccessDeniedException Plix only takes email signed by an AWS SDK"},
        {"array body", "[1, 2]", &signedScheme, "400 BadRequestException The request is not JSON"},
        {"string body", "\"mail\"", &signedScheme, "400 BadRequestException The request is not JSON"},
        {"broken JSON", "{\"Content\":", &signedScheme, "400 BadRequestException The request is not JSON"},
        {"empty object", "{}", &signedScheme, noRaw},
        {"Content not an object", with([](Json& b) { b["Content"] = "raw"; }), &signedScheme, noRaw},
        {"simple content", with([](Json& b) {
             b["Content"] = {{"Simple", Json::object()}};
         }),
         &signedScheme, noRaw},
        {"Data a number", with([](Json& b) { b["Content"]["Raw"]["Data"] = 5; }), &signedScheme, noRaw},
        {"line-broken base64", with([](Json& b) { b["Content"]["Raw"]["Data"] = "U3ViamVjdDog\naGkNCg0KYm9keQ0K"; }),
         &signedScheme, noRaw},
        {"base64 without padding", with([](Json& b) { b["Content"]["Raw"]["Data"] = "YWI"; }), &signedScheme, noRaw},
        {"outside the alphabet", with([](Json& b) { b["Content"]["Raw"]["Data"] = "YW*j"; }), &signedScheme, noRaw},
        {"no Destination", with([](Json& b) { b.erase("Destination"); }), &signedScheme,
         "400 BadRequestException The email has no recipients"},
        {"Destination a string", with([](Json& b) { b["Destination"] = "b@x.test"; }), &signedScheme,
         "400 BadRequestException The email has no recipients"},
        {"addresses not strings", with([](Json& b) {
             // Numbers in the list and a string where a list belongs are both passed over, which
             // leaves no recipient at all.
             b["Destination"] = {{"ToAddresses", {1, 2}}, {"CcAddresses", "c@x.test"}};
         }),
         &signedScheme, "400 BadRequestException The email has no recipients"},
        {"CR LF in a recipient",
         with([](Json& b) { b["Destination"]["ToAddresses"] = {"b@x.test>\r\nRCPT TO:<evil@x.test"}; }), &signedScheme,
         injected},
        {"LF in a Cc", with([](Json& b) { b["Destination"]["CcAddresses"] = {"c@x.test\nDATA"}; }), &signedScheme,
         injected},
        {"NUL in a Bcc", with([](Json& b) { b["Destination"]["BccAddresses"] = {std::string("d@x.test\0x", 10)}; }),
         &signedScheme, injected},
        {"angle in a recipient", with([](Json& b) {
             // The first address is good and the second bad, so a check of the first recipient
             // alone would not pass this row.
             b["Destination"]["ToAddresses"] = {"b@x.test", "<e@x.test>"};
         }),
         &signedScheme, injected},
        {"CR in the sender's name", with([](Json& b) { b["FromEmailAddress"] = "App\r\nRSET <app@x.test>"; }),
         &signedScheme, injected},
        {"angle inside the sender's address", with([](Json& b) { b["FromEmailAddress"] = "App <a>b@x.test>"; }),
         &signedScheme, injected},
    };
    for (const Case& c : cases) {
        const platform::http::Response response = post(c.body, c.authorization);
        EXPECT_EQ(summary(response), c.expected) << c.what;
        EXPECT_EQ(response.reason, "Error") << c.what;
        EXPECT_EQ(header(response, "Content-Type"), "application/json") << c.what;
        // Checked after each row, so that the first one to fail names the request that reached the
        // mail server.
        EXPECT_FALSE(peer.connectionWaiting()) << c.what << ": the relay connected to the mail server";
    }
    // The listener would have seen one: a well-formed request waits there for the greeting until the timeout.
    ShortTimeout shortTimeout;
    // Proves that the checks above could have failed. The listener never sends a greeting, and the
    // relay reports its read timeout in the same words as a closed connection.
    EXPECT_EQ(
        summary(post(sendEmailBody())),
        "503 ServiceUnavailableException Plix's mail server didn't take the email: the mail server closed the connection");
    EXPECT_TRUE(peer.connectionWaiting());
}

TEST(SMTPRelay, TheConversationCarriesTheMailByteForByte) {
    // Mixes bare LF with CR LF, has lines starting with one and two dots, a line that is only a
    // dot, a CR inside a line and no line end at the end.
    const std::string raw = "Subject: dots\nX-Kept: yes\r\n\r\n.one dot\r\n..two dots\nlone\rcarriage\n.\nlast line";
    {
        ScriptedPeer peer({});
        useSmtpPort(peer.port);
        Json body = sendEmailBody(raw);
        // Replaces the whole Destination, so the Bcc address is the only recipient. It must appear
        // in RCPT TO and nowhere in the data below.
        body["Destination"] = {{"BccAddresses", {"hidden@x.test"}}};
        // The name of the configuration set makes the relay send AUTH; the next two conversations,
        // which have no usable name, go without it.
        body["ConfigurationSetName"] = "myapp";
        const platform::http::Response response = post(body);
        EXPECT_EQ(summary(response), "200 MessageId");
        EXPECT_EQ(response.reason, "OK");
        EXPECT_EQ(header(response, "x-amzn-ErrorType"), "<none>");
        const std::string id = Json::parse(response.body)["MessageId"];
        // An id equal to its own upper-case form has no lower-case letter in it.
        EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toUpper());
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(peer.commands(),
                  (std::vector<std::string>{"EHLO relay.plix.test", "AUTH PLAIN AG15YXBwAA==", "MAIL FROM:<app@x.test>",
                                            "RCPT TO:<hidden@x.test>", "DATA", "QUIT"}));
        // The peer keeps the dots as sent: ".one dot" arrives as "..one dot" and the line "." as
        // "..", so it cannot end the mail early. Bare LF has become CR LF, while the CR inside a
        // line is untouched.
        EXPECT_EQ(peer.data(),
                  "Subject: dots\r\nX-Kept: yes\r\n\r\n..one dot\r\n...two dots\r\nlone\rcarriage\r\n..\r\n"
                  "last line\r\n");
    }
    {
        // An unexpanded .env reference is no user name; a bare sender stays as it is; recipients keep their order.
        ScriptedPeer peer({});
        useSmtpPort(peer.port);
        Json body = sendEmailBody();
        body["ConfigurationSetName"] = "${APP_NAME}";
        body["FromEmailAddress"] = "bare@x.test";
        // The JSON names Bcc first and To last, yet the relay sends To, Cc, Bcc. An address given
        // twice is sent twice.
        body["Destination"] = {
            {"BccAddresses", {"d@x.test"}}, {"CcAddresses", {"c@x.test"}}, {"ToAddresses", {"b@x.test", "b@x.test"}}};
        EXPECT_EQ(summary(post(body)), "200 MessageId");
        EXPECT_EQ(peer.commands(),
                  (std::vector<std::string>{"EHLO relay.plix.test", "MAIL FROM:<bare@x.test>", "RCPT TO:<b@x.test>",
                                            "RCPT TO:<b@x.test>", "RCPT TO:<c@x.test>", "RCPT TO:<d@x.test>", "DATA",
                                            "QUIT"}));
    }
    {
        // No sender at all, and a mail server that hangs up after taking the mail: delivered all the same.
        PeerScript script;
        // The peer closes after its "250 queued", so QUIT gets no answer. The mail is taken by
        // then, and a failure here would make the sender deliver it again.
        script.hangUpAfterQueued = true;
        ScriptedPeer peer(script);
        useSmtpPort(peer.port);
        Json body = sendEmailBody("");
        body.erase("FromEmailAddress");
        EXPECT_EQ(summary(post(body)), "200 MessageId");
        // Index 1 directly follows EHLO, because without a configuration set there is no AUTH
        // between them. The missing sender becomes the empty address.
        EXPECT_EQ(peer.commands()[1], "MAIL FROM:<>");
        // An empty mail puts no line before the lone dot, not even an empty one.
        EXPECT_EQ(peer.data(), "");
    }
}

TEST(SMTPRelay, MailServerRepliesThatEndTheDeliveryAreAnswered503WithTheirText) {
    // Needed for the silent peer, which the relay gives up on only when its read times out.
    ShortTimeout shortTimeout;
    const std::string prefix = "503 ServiceUnavailableException Plix's mail server didn't take the email: ";
    std::string hundred;
    // 99 continuation lines. With "250 last" they make 100, which the relay takes; with one more
    // before the last there are 101, which it refuses.
    for (int i = 0; i < 99; ++i) hundred += "250-line " + std::to_string(i) + "\r\n";
    struct Case {
        const char* what;
        // A std::function and not a plain pointer, because two of the rows capture the text built
        // above.
        std::function<void(PeerScript&)> script;
        std::string expected;
    };
    const Case cases[] = {
        {"multi-line EHLO reply",
         [](PeerScript& s) { s.replies["EHLO"] = "250-peer.test\r\n250-8BITMIME\r\n250 HELP\r\n"; }, "200 MessageId"},
        {"a hundred lines", [&](PeerScript& s) { s.replies["EHLO"] = hundred + "250 last\r\n"; }, "200 MessageId"},
        {"trailing blanks", [](PeerScript& s) { s.replies["MAIL"] = "250 ok   \r\n"; }, "200 MessageId"},
        {"550 after a continuation", [](PeerScript& s) { s.replies["EHLO"] = "250-peer.test\r\n550 not today\r\n"; },
         prefix + "550 not today"},
        {"a reply of one digit", [](PeerScript& s) { s.greeting = "2\r\n"; }, prefix + "unexpected reply: 2"},
        {"no number", [](PeerScript& s) { s.greeting = "ok, hello\r\n"; }, prefix + "unexpected reply: ok, hello"},
        {"554 greeting", [](PeerScript& s) { s.greeting = "554 go away\r\n"; }, prefix + "554 go away"},
        {"refused recipient", [](PeerScript& s) { s.replies["RCPT"] = "550 no such user\r\n"; },
         prefix + "550 no such user"},
        {"refused mail", [](PeerScript& s) { s.replies["."] = "552 too large\r\n"; }, prefix + "552 too large"},
        {"a hundred and one lines",
         [&](PeerScript& s) { s.replies["EHLO"] = hundred + "250-one more\r\n250 last\r\n"; },
         prefix + "the mail server's reply is too long"},
        {"a line of 70 KiB", [](PeerScript& s) { s.greeting = "220 " + std::string(70 * 1024, 'x') + "\r\n"; },
         prefix + "the mail server's reply is too long"},
        {"80 KiB in 20 lines",
         [](PeerScript& s) {
             // Each line is 4 + 4096 + 2 = 4102 bytes, 82040 in all. Twenty lines are far below
             // the limit on lines, so it is the size of the reply as a whole that is refused.
             s.greeting.clear();
             for (int i = 0; i < 19; ++i) s.greeting += "220-" + std::string(4096, 'y') + "\r\n";
             s.greeting += "220 " + std::string(4096, 'y') + "\r\n";
         },
         prefix + "the mail server's reply is too long"},
        {"silent peer", [](PeerScript& s) { s.silent = true; }, prefix + "the mail server closed the connection"},
    };
    for (const Case& c : cases) {
        PeerScript script;
        c.script(script);
        // Lives for one row: its destructor waits for the thread, so no conversation runs on into
        // the next row.
        ScriptedPeer peer(script);
        useSmtpPort(peer.port);
        EXPECT_EQ(summary(post(sendEmailBody())), c.expected) << c.what;
    }

    // No peer is started here, so the connection itself is refused. The answer names the port,
    // hence the expected text is built from it.
    const int unused = plix::testing::freeLoopbackPort();
    useSmtpPort(unused);
    EXPECT_EQ(summary(post(sendEmailBody())), prefix + "nothing listens on port " + std::to_string(unused));
}

TEST(SMTPRelay, AMailServerThatGoesAwayMidMailFailsTheWriteWithoutASignal) {
    // Without MSG_NOSIGNAL the write into the closed connection would end this process.
    std::signal(SIGPIPE, SIG_DFL);
    PeerScript script;
    // Closing after the 354 leaves the relay in the middle of its write.
    script.hangUpAfterGoAhead = true;
    ScriptedPeer peer(script);
    try {
        // 32 << 20 is 33554432 bytes, more than the socket buffers take in. A small mail could fit
        // into them, and the write would succeed although the peer is gone. The direct call shows
        // the Failure itself and not the 503 made from it.
        relay::deliver(QByteArray(32 << 20, 'm'), "a@x.test", {"b@x.test"}, std::nullopt, peer.port);
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "delivered to a closed connection";
    } catch (const relay::Failure& failure) {
        EXPECT_EQ(failure.errorDescription, "the connection closed");
    }
}

TEST(SMTPRelay, EveryReadAndWriteIsBoundedByTheSocketTimeout) {
    PeerScript script;
    script.silent = true;
    ScriptedPeer peer(script);
    // Declared after the peer and so destroyed before it. The other way round, the peer's
    // destructor would wait for a thread that is still reading from this open connection.
    relay::Connection connection(peer.port);
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval bound{};
        socklen_t size = sizeof bound;
        // Asks the kernel, so it shows that the options were really set on this socket and not
        // just that the constant is ten seconds.
        ASSERT_EQ(::getsockopt(connection.socket(), SOL_SOCKET, option, &bound, &size), 0);
        EXPECT_EQ(bound.tv_sec, 10);
        EXPECT_EQ(bound.tv_usec, 0);
    }
}

// The rules one by one: every line ends in CR LF, a missing last line end is added, and a dot is
// doubled only at the start of a line. So "x.\n.y" becomes "x.\r\n..y\r\n", an existing CR LF gets
// no second CR, and empty input stays empty.
TEST(SMTPRelay, DotStuffingTable) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"\n", "\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {".a\n", "..a\r\n"},
        {"a\n.\n", "a\r\n..\r\n"},
        {"x.\n.y", "x.\r\n..y\r\n"},
        {"a\rb", "a\rb\r\n"},
        {"\r\n.\r\n", "\r\n..\r\n"},
        {"..\n", "...\r\n"},
    };
    for (const auto& [raw, stuffed] : cases) EXPECT_EQ(relay::dotStuffed(raw), stuffed) << raw.toStdString();
}

}  // namespace
}  // namespace plix
