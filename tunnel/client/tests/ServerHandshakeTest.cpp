// The dashboard's side of the WebSocket opening handshake, check by check.
#include <gtest/gtest.h>

#include <cmath>

#include "tunnel/client/ws/ServerHandshake.h"

using namespace ravlin;

namespace {

const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";

std::pair<std::string, bool> handshake(const std::string& head) {
    auto request = psr7::ParseRequest(head + "\r\n");
    EXPECT_TRUE(request) << head;
    if (!request) return {"", false};
    return ws::ServerHandshake(*request);
}

std::string upgrade(const std::string& extra, const std::string& keyValue = key, const std::string& version = "13") {
    return "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " +
           keyValue + "\r\nSec-WebSocket-Version: " + version + "\r\n" + extra;
}

}  // namespace

TEST(ServerHandshake, AcceptsAndAnswersWithTheRfcAcceptValue) {
    auto [text, ok] = handshake(upgrade("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(text,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nX-Powered-By: Ratchet/0.4.4\r\n\r\n");
    for (std::string accepted : {"dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=="})
        EXPECT_TRUE(handshake(upgrade("", accepted)).second) << accepted;
    for (std::string version : {"13", " 13", "13.9", "13abc"})
        EXPECT_TRUE(handshake(upgrade("", key, version)).second) << version;
}

TEST(ServerHandshake, Refusals) {
    const std::string suggestion =
        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nX-Powered-By: Ratchet/0.4.4\r\n\r\n";
    const std::string plain = "\r\nX-Powered-By: Ratchet/0.4.4\r\n\r\n";
    struct Case {
        std::string head, answer;
    } cases[] = {
        {"POST /ws HTTP/1.1\r\nHost: a\r\n", "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nX-Powered-By: Ratchet/0.4.4\r\n\r\n"},
        {"GET /ws HTTP/1.0\r\nHost: a\r\n", "HTTP/1.1 505 HTTP Version not supported" + plain},
        {"GET /ws HTTP/1.1\r\nHost: a\r\nHost: b\r\n", "HTTP/1.1 400 Bad Request" + plain},
        {"GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: h2c\r\n", "HTTP/1.1 426 Upgrade header MUST be provided" + suggestion},
        {"GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: WebSocket\r\nConnection: keep-alive\r\n",
         "HTTP/1.1 400 Connection Upgrade MUST be requested" + plain},
        {upgrade("", "dGhlIHNhbXBsZSBub25jZQx"), "HTTP/1.1 400 Invalid Sec-WebSocket-Key" + plain},
        {upgrade("", key, "8"), "HTTP/1.1 426 Upgrade Required" + suggestion},
        {upgrade("Sec-WebSocket-Protocol: chat\r\n"), "HTTP/1.1 426 No Sec-WebSocket-Protocols requested supported" + suggestion},
        {upgrade("Sec-WebSocket-Extensions: permessage-deflate; server_max_window_bits\r\n"),
         "HTTP/1.1 400 server_max_window_bits must have a value between 8 and 15." + plain},
        {upgrade("Sec-WebSocket-Extensions: permessage-deflate; client_no_context_takeover; client_no_context_takeover\r\n"),
         "HTTP/1.1 400 client_no_context_takeover specified more than once. Connection must be declined." + plain},
    };
    for (const auto& c : cases) {
        auto [text, ok] = handshake(c.head);
        EXPECT_FALSE(ok) << c.head;
        EXPECT_EQ(text, c.answer) << c.head;
    }
}

TEST(ServerHandshake, DeflateOffersAndNumbers) {
    struct Case {
        std::vector<std::string> values;
        std::string refusal;
    } cases[] = {
        {{"x-webkit-deflate-frame; whatever"}, ""},
        {{"permessage-deflate; client_max_window_bits=10", "permessage-deflate"}, ""},
        {{"permessage-deflate; server_max_window_bits = 15 ; server_no_context_takeover"}, ""},
        {{"permessage-deflate; client_max_window_bits=16"}, "client_max_window_bits must have no value or a value between 8 and 15."},
        {{"permessage-deflate; server_no_context_takeover="}, "server_no_context_takeover must not have a value."},
        {{"permessage-deflate; mode=fast"}, "Option \"mode\"is not valid for permessage deflate"},
        {{"permessage-deflate;"}, "Option \"\"is not valid for permessage deflate"},
    };
    for (const auto& c : cases) EXPECT_EQ(ws::checkDeflateOptions(c.values), c.refusal) << c.values[0];

    for (std::string yes : {"8", "8.0", "1e1", " 15 ", "+9"}) EXPECT_TRUE(ws::validWindowBits(yes)) << yes;
    for (std::string no : {"7", "16", "9.5", "0x9", "", "9a"}) EXPECT_FALSE(ws::validWindowBits(no)) << no;
    EXPECT_EQ(ws::leadingFloat("  12.5e1xyz"), 125.0);
    EXPECT_EQ(ws::leadingFloat(".5"), 0.5);
    EXPECT_EQ(ws::leadingFloat("abc"), 0.0);
    EXPECT_EQ(ws::leadingFloat("1.1"), 1.1);
    EXPECT_TRUE(std::isinf(ws::leadingFloat("1e400")));
    EXPECT_TRUE(ws::hasUpgradeToken({"keep-alive", " KEEP-ALIVE,\tUpgrade "}));
    EXPECT_FALSE(ws::hasUpgradeToken({"keep-alive", "upgrades"}));
}
