#include <gtest/gtest.h>

#include "tunnel/php/psr7/ReactResponse.h"

using namespace ravlin::psr7;

TEST(SplitReactResponse, FindsTheHeadWithEitherBlankLine) {
    auto crlf = SplitReactResponse("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody\n\nmore");
    auto lf = SplitReactResponse("HTTP/1.1 200 OK\nA: 1\n\nbody\r\n\r\nmore");
    ASSERT_TRUE(crlf && lf);
    EXPECT_TRUE(crlf->found && lf->found);
    EXPECT_EQ(crlf->body, "body\n\nmore");
    EXPECT_EQ(lf->body, "body\r\n\r\nmore");
    EXPECT_EQ(*crlf->response, *lf->response);
    EXPECT_EQ(crlf->response->HeaderLine("a"), "1");

    auto partial = SplitReactResponse("HTTP/1.1 200 OK\r\nA: 1\r\n");
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->found);
    EXPECT_FALSE(partial->response);
    EXPECT_TRUE(partial->body.empty());
}

TEST(SplitReactResponse, ResumesScanningWhereTheLastCallStopped) {
    std::string head = "HTTP/1.1 204 No Content\r\nX: y\r\n\r\n";
    std::string received;
    std::size_t scanned = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        received += head[i];
        auto r = SplitReactResponse(received, scanned);
        ASSERT_TRUE(r);
        if (i + 1 < head.size()) {
            ASSERT_FALSE(r->found) << i;
            scanned = received.size();
        } else {
            ASSERT_TRUE(r->found);
            EXPECT_EQ(r->response->StatusCode(), 204);
        }
    }
}

TEST(ParseReactResponse, Errors) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/2.0 200 OK\r\n", "Received response with invalid protocol version"},
        {"HTTP/1.1  200 OK\r\n", "Unable to parse invalid status-line"},
        {"HTTP/1.1 2000\r\n", "Unable to parse invalid status-line"},
        {"garbage\r\n", "Unable to parse invalid status-line"},
        {"HTTP/1.1 200 OK\r\nNoColon\r\n", "Unable to parse invalid response header fields"},
        {"HTTP/1.1 200 OK\r\nBad\\Name: x\r\n", "Unable to parse invalid response header fields"},
        {std::string("HTTP/1.1 200 OK\r\nA\0B: x\r\n", 26), "Unable to parse invalid response header fields"},
        {"HTTP/1.1 200 OK\r\nA : x\r\n", "Unable to parse invalid response header fields"},
        {"HTTP/1.1 200 OK\r\nA: x\ry\r\n", "Unable to parse invalid response header fields"},
    };
    for (const auto& [head, message] : cases) {
        auto r = ParseReactResponse(head);
        ASSERT_FALSE(r) << head;
        EXPECT_EQ(r.error().Class, "InvalidArgumentException");
        EXPECT_EQ(r.error().Message, message) << head;
    }
    auto split = SplitReactResponse("HTTP/3.0 200 OK\r\n\r\n");
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().Message, "Received response with invalid protocol version");
}

TEST(ParseReactResponse, ReasonsAndMergedHeaders) {
    EXPECT_EQ(ParseReactResponse("HTTP/1.1 200\r\n")->ReasonPhrase(), "OK");
    EXPECT_EQ(ParseReactResponse("HTTP/1.1 408\r\n")->ReasonPhrase(), "Request Timeout");
    auto unknown = *ParseReactResponse("HTTP/1.0 299\r\n");
    EXPECT_EQ(unknown.ReasonPhrase(), "");
    EXPECT_EQ(unknown.String(), "HTTP/1.0 299 \r\n\r\n");
    EXPECT_EQ(ParseReactResponse("HTTP/1.1 299 Fine Thing\r\n")->ReasonPhrase(), "Fine Thing");
    // The code is written back with its three digits, so the head stays readable.
    EXPECT_EQ(ParseReactResponse("HTTP/1.1 007 x\r\n")->String(), "HTTP/1.1 007 x\r\n\r\n");

    auto r = ParseReactResponse("HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nContent-Type: text/html\r\nset-cookie: b\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Headers(), (std::vector<Header>{{"Content-Type", {"text/html"}}, {"set-cookie", {"a", "b"}}}));
    EXPECT_EQ(r->String(), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nset-cookie: a\r\nset-cookie: b\r\n\r\n");
    auto lf = ParseReactResponse("HTTP/1.1 200 OK\nX:   spaced  value \t\n");
    ASSERT_TRUE(lf);
    EXPECT_EQ(lf->HeaderLine("x"), "spaced  value");
}

TEST(ReactResponse, HeaderOperations) {
    auto r = *ParseReactResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n");
    EXPECT_EQ(r.WithHeader("Content-Length", {"5"}), r);
    auto renamed = r.WithHeader("content-length", {"5"});
    EXPECT_EQ(renamed.Headers().back(), (Header{"content-length", {"5"}}));
    EXPECT_EQ(renamed.Headers().size(), 2u);
    EXPECT_EQ(r.WithHeader("X-A", {}).Headers(), (std::vector<Header>{{"Content-Length", {"5"}}}));
    auto added = r.WithAddedHeader("x-a", {"2"});
    EXPECT_EQ(added.Headers().back(), (Header{"x-a", {"1", "2"}}));
    EXPECT_EQ(r.WithAddedHeader("x-a", {}), r);
    EXPECT_EQ(r.WithoutHeader("nope"), r);
    EXPECT_EQ(r.WithoutHeader("CONTENT-LENGTH").String(), "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n");
    EXPECT_EQ(r.HeaderLine("x-a"), "1");  // every operation left the original alone
}
