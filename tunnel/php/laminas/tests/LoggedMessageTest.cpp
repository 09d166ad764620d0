#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <zlib.h>

#include "tunnel/php/laminas/LoggedMessage.h"

using namespace ravlin::laminas;

namespace {

Request request(std::string_view raw) {
    auto r = RequestFromString(raw);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? std::move(*r) : Request();
}

Response response(std::string_view raw) {
    auto r = ResponseFromString(raw);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? std::move(*r) : Response();
}

std::string compress(std::string_view data, int windowBits) {
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string failure(const std::expected<std::string, Error>& r) { return r ? "ok " + *r : r.error().text(); }

}  // namespace

TEST(LoggedRequest, RequestLinesAndContent) {
    Request plain = request("get /a?x=1");
    EXPECT_EQ(plain.Method(), "GET");
    EXPECT_EQ(plain.Version(), "1.1");
    EXPECT_EQ(plain.Query().Get("x")->asString(), "1");

    Request body = request("POST /f HTTP/1.0\r\nHost: h\r\n\r\na\r\n\r\nb");
    EXPECT_EQ(body.Content(), "a\r\nb");
    EXPECT_EQ(request("GET / HTTP/1.10").Version(), "1.10");
    EXPECT_EQ(request("GET / HTTP/2.0").Version(), "2.0");

    struct Case {
        std::string raw, error;
    };
    const Case cases[] = {
        {"GET / HTTP/3.0",
         "Laminas\\Http\\Exception\\InvalidArgumentException: Not valid or not supported HTTP version: 3.0"},
        {"/ nothing",
         "Laminas\\Http\\Exception\\InvalidArgumentException: A valid request line was not found in the provided string"},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\nHost:",
         "Laminas\\Http\\Exception\\RuntimeException: CRLF injection detected"},
        {"GET / HTTP/1.1\r\nX: a\nb", "Laminas\\Http\\Exception\\RuntimeException: CRLF injection detected"},
        {"GET http://[x/ HTTP/1.1",
         "Laminas\\Http\\Exception\\InvalidArgumentException: Invalid URI passed as string (http://[x/)"},
    };
    for (const auto& c : cases) {
        auto r = RequestFromString(c.raw);
        ASSERT_FALSE(r) << c.raw;
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_TRUE(RequestFromString("POST / HTTP/1.1\r\nHost: h\r\n\r\nfirst\r\nHost:"));
}

TEST(LoggedRequest, HeadersArrayAndRequestIds) {
    Request r = request("GET /p HTTP/1.1\r\nHost: h\r\nx-ravlin-request-id: old\r\nLocation: mailto:\r\nAccept: */*");
    auto array = RequestHeaders(r);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->Get("Location")->asString(), "invalid");
    EXPECT_EQ(array->Get("Host")->asString(), "h");
    EXPECT_EQ(array->Get("Accept")->asString(), "*/*");

    Request plain = request("GET /p HTTP/1.1\r\nHost: h\r\nx-ravlin-request-id: old\r\nAccept: */*");
    ASSERT_TRUE(RefreshID(plain, "new"));
    EXPECT_EQ(*plain.String(), "GET /p HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nx-ravlin-request-id: new\r\n\r\n");
    Request none = request("GET / HTTP/1.1\r\nHost: h");
    auto missing = RefreshID(none, "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Class, "TypeError");
}

TEST(LoggedResponse, StatusLinesAndRendering) {
    EXPECT_EQ(response("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX: 1").StatusCode(), 200);
    Response lf = response("HTTP/1.1 201 Created\nX-A: 1\n\nbody");
    EXPECT_EQ(lf.StatusCode(), 201);
    EXPECT_EQ(lf.Content(), "body");
    EXPECT_EQ(*response("HTTP/1.1 200").String(), "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(*response("HTTP/1.1 299").String(), "HTTP/1.1 299\r\n\r\n");
    Response kept = response("HTTP/1.1 200 OK\r\nX: 1\r\n\r\na\r\n\r\nb");
    EXPECT_EQ(kept.Content(), "a\r\n\r\nb");
    EXPECT_EQ(ResponseFromString("HTTP/1.1 600 X").error().Message,
              "Invalid status code \"600\"; must be an integer between 100 and 599, inclusive");
    EXPECT_EQ(ResponseFromString("HTTP/3 200 OK").error().Message,
              "A valid response status line was not found in the provided string");
}

TEST(LoggedResponse, BodyDecoding) {
    EXPECT_EQ(failure(response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n").Body()),
              "ok hello");
    EXPECT_EQ(
        failure(response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: 1\r\n").Body()),
        "Laminas\\Http\\Exception\\RuntimeException: Error parsing body - doesn't seem to be a chunked message");
    EXPECT_EQ(failure(response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nff\r\nabc").Body()), "ok abc");
    EXPECT_EQ(failure(response("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello").Body()),
              "ok 5\r\nhello");

    std::string text(5000, 'x');
    Response gz = response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
    gz.SetContent(compress(text, 16 + MAX_WBITS) + "trailing");
    EXPECT_EQ(failure(gz.Body()), "ok " + text);
    Response upper = response("HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\n\r\n");
    upper.SetContent("raw");
    EXPECT_EQ(failure(upper.Body()), "ok raw");
    Response zeroLength = response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 0\r\n\r\n");
    zeroLength.SetContent("not gzip");
    EXPECT_EQ(failure(zeroLength.Body()), "ok ");
    Response broken = response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nnot gzip");
    EXPECT_EQ(failure(broken.Body()),
              "Laminas\\Http\\Exception\\RuntimeException: Error occurred during gzip inflation");

    Response zlib = response("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n");
    zlib.SetContent(compress(text, MAX_WBITS));
    EXPECT_EQ(failure(zlib.Body()), "ok " + text);
    Response raw = response("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n");
    raw.SetContent(compress(text, -MAX_WBITS));
    EXPECT_EQ(failure(raw.Body()), "ok " + text);
    Response one = response("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\nx");
    EXPECT_EQ(failure(one.Body()),
              "ErrorException: unpack(): Type n: not enough input values, need 2 values but only 1 was provided");
    Response empty = response("HTTP/1.1 200 OK\r\nContent-Encoding: deflate");
    EXPECT_EQ(failure(empty.Body()),
              "ErrorException: unpack(): Type n: not enough input values, need 2 values but only 0 were provided");
    Response bad = response("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\nx\x9c garbage");
    EXPECT_EQ(failure(bad.Body()), "ErrorException: gzuncompress(): data error");
}

// A small compressed body that inflates past the limit fails as a corrupt one would, so the request log keeps
// an empty body instead of the whole expansion.
TEST(LoggedResponse, DecodingStopsAtTheBodyLimit) {
    std::string bomb = compress(std::string(64 * 1024 * 1024, '\0'), 16 + MAX_WBITS);
    ASSERT_LT(bomb.size(), 100000u);
    Response gz = response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
    gz.SetContent(bomb);
    EXPECT_EQ(failure(gz.Body()), "Laminas\\Http\\Exception\\RuntimeException: Error occurred during gzip inflation");
    Response raw = response("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n");
    raw.SetContent(compress(std::string(2 * loggedBodyLimit, 'a'), -MAX_WBITS));
    EXPECT_EQ(failure(raw.Body()), "ErrorException: gzinflate(): insufficient memory");
    EXPECT_EQ(raw.Body(4 * loggedBodyLimit)->size(), 2 * loggedBodyLimit);
}

// Real traffic: curl sends a form post to a loopback server, which answers with a chunked gzip body; both raw
// messages are read back as the request log reads them.
TEST(LoggedExchange, CurlRoundTrip) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);

    const std::string page = "<h1>logged</h1>";
    std::string gzipped = compress(page, 16 + MAX_WBITS);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", gzipped.size());
    const std::string rawResponse =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
        "Set-Cookie: sid=abc; Path=/; HttpOnly, theme=dark\r\nConnection: close\r\n\r\n" +
        std::string(size) + "\r\n" + gzipped + "\r\n0\r\n\r\n";
    std::string rawRequest;
    std::thread server([&] {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) return;
        char buffer[4096];
        while (true) {
            ssize_t n = read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            rawRequest.append(buffer, static_cast<std::size_t>(n));
            std::size_t end = rawRequest.find("\r\n\r\n");
            if (end != std::string::npos && rawRequest.size() >= end + 4 + 9) break;  // the 9-byte form body
        }
        (void)!write(connection, rawResponse.data(), rawResponse.size());
        close(connection);
    });
    std::string command =
        "curl -s -g --compressed -o /dev/null -w '%{http_code}' -H 'x-ravlin-request-id: first' "
        "-H 'Cookie: a=1; b=x%20y' -d 'a=1&b[]=2' 'http://127.0.0.1:" +
        std::to_string(port) + "/form?x=1&y[k]=v'";
    FILE* curl = popen(command.c_str(), "r");
    ASSERT_NE(curl, nullptr);
    char status[8] = {};
    (void)!fread(status, 1, sizeof status - 1, curl);
    pclose(curl);
    shutdown(listener, SHUT_RDWR);  // a curl that never connected leaves the server waiting in accept
    server.join();
    close(listener);
    EXPECT_STREQ(status, "200");

    Request logged = request(rawRequest);
    EXPECT_EQ(logged.Method(), "POST");
    EXPECT_EQ(*logged.URIString(), "/form?x=1&y%5Bk%5D=v");
    EXPECT_EQ(logged.Query().Get("y")->asObject().Get("k")->asString(), "v");
    EXPECT_EQ(logged.Content(), "a=1&b[]=2");
    auto headers = RequestHeaders(logged);
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->Get("Cookie")->asString(), "a=1; b=x+y");
    EXPECT_EQ(headers->Get("Content-Type")->asString(), "application/x-www-form-urlencoded");
    ASSERT_TRUE(RefreshID(logged, "second"));
    auto replay = logged.String();
    ASSERT_TRUE(replay);
    EXPECT_TRUE(replay->starts_with("POST /form?x=1&y%5Bk%5D=v HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)));
    EXPECT_NE(replay->find("x-ravlin-request-id: second\r\n\r\na=1&b[]=2"), std::string::npos);
    EXPECT_EQ(replay->find("first"), std::string::npos);

    Response answer = response(rawResponse);
    EXPECT_EQ(answer.StatusCode(), 200);
    EXPECT_EQ(failure(answer.Body()), "ok " + page);
    auto cookies = (*answer.Headers())->Get("Set-Cookie");
    ASSERT_TRUE(cookies);
    ASSERT_EQ(cookies->size(), 2u);
    EXPECT_EQ(*cookies->at(0)->FieldValue(), "sid=abc; Path=/; HttpOnly");
    EXPECT_EQ(*cookies->at(1)->FieldValue(), "theme=dark");
}
