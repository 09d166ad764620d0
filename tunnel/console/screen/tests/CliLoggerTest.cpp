// The live request list: lines, order, limits and the frame-rate redraw.
#include "tunnel/console/screen/CliLogger.h"

#include <gtest/gtest.h>

using namespace ravlin::console;

namespace {

// A logger whose output is collected in out, with writes counting the calls of the sink. The sink
// holds this, so a Screen must stay where it was built.
struct Screen {
    std::string out;
    int writes = 0;
    std::shared_ptr<Output> output;
    std::unique_ptr<CliLogger> logger;

    explicit Screen(bool decorated = false, int width = 80, int height = 24) {
        output = std::make_shared<Output>(
            [this](std::string_view t) {
                out.append(t);
                ++writes;
            },
            VerbosityNormal, std::make_shared<Formatter>(NewFormatter(decorated, ColorMode::Ansi4, false)));
        Termwind termwind;
        termwind.Width = width;
        termwind.Output = output.get();
        logger = NewCliLogger(*output, termwind, width, height);
        // A zero interval draws every change at once; tests of the frame rate set their own
        // interval.
        logger->FrameInterval = Clock::duration::zero();
    }
};

// Without a status the request stands for one still waiting for its response.
LoggedRequest request(std::string id, std::string method, std::string uri, std::optional<int> status = {},
                      long duration = 12) {
    return LoggedRequest{std::move(id), std::move(method), std::move(uri), duration, "14:05:09", status, ""};
}

// Removes the tags, so for ASCII text size() is the number of printed columns.
std::string undecorated(const std::string& line) {
    Formatter f = NewFormatter(false, ColorMode::Ansi4, false);
    return f.Format(line).value();
}

}  // namespace

TEST(CliLogger, RequestLines) {
    std::string line = RequestLine("GET", "/api/users", 12, "14:05:09", 200, "", 80, 3, 2);
    EXPECT_EQ(line,
              "  <fg=green;options=bold>200 </>   <fg=blue;options=bold>GET  </><options=bold>/api/users</> "
              "<fg=#6C7280>" +
                  std::string(33, '.') + " </>  <fg=#6C7280>14:05:09  12 ms</>");
    // Without tags: 2 + 4 for the status, 3 + 5 for the method, 10 for the URI, 1 + 33 + 1 for the
    // dots, 2 + 15 for time and duration make 76.
    EXPECT_EQ(undecorated(line).size(), 76u);
    // At 60 columns the URI is cut to its first 20 characters plus "...", and no dots are left to
    // fill.
    EXPECT_EQ(undecorated(RequestLine("GET", "/a/very/long/path/that/does/not/fit/into/the/terminal/width", 12,
                                      "14:05:09", 200, "", 60, 3, 2)),
              "  200    GET  /a/very/long/path/th...   14:05:09  12 ms");
    for (auto [status, color] : {std::pair{404, "yellow"}, {503, "red"}, {101, "white"}, {302, "blue"}})
        EXPECT_NE(RequestLine("GET", "/", 1, "t", status, "", 80, 3, 1).find(std::string("<fg=") + color), 0u);
    // "PUT" is greater by its second byte. "10" and "9" are both numeric and compare as numbers,
    // but "9a" is not, so there "1" sorts before "9" as text.
    EXPECT_EQ(phpCompareStrings("PUT", "POST"), 1);
    EXPECT_EQ(phpCompareStrings("10", "9"), 1);
    EXPECT_EQ(phpCompareStrings("10", "9a"), -1);
}

// The output is decorated, so the logger's own escapes are present; the checks therefore look for
// the exact sequences the request carried, and for its tags printed as plain text.
TEST(CliLogger, VisitorTextCannotStyleOrBreakTheList) {
    Screen s(true);
    ASSERT_TRUE(
        s.logger->SynchronizeRequest(request("1", "GET\x1b[2J", "/<fg=nonsense>x</>\n\x1b]0;t\x07<error>", 200)));
    ASSERT_TRUE(s.logger->SynchronizeRequest(request("2", "<bad", "/ok", 200)));
    EXPECT_NE(s.out.find("/<fg=nonsense>x</>"), std::string::npos);
    EXPECT_EQ(s.out.find('\x07'), std::string::npos);
    EXPECT_EQ(s.out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(s.out.find("\x1b]"), std::string::npos);
}

TEST(CliLogger, UpdatesInPlaceNewestFirstAndLimits) {
    Screen s;
    ASSERT_TRUE(s.logger->SynchronizeRequest(request("a", "GET", "/")));
    EXPECT_EQ(s.logger->terminalHeight, 50);
    // 50 lines less 10 header lines less 1 leaves 39.
    EXPECT_EQ(s.logger->maximumRequests, 39);
    EXPECT_EQ(s.out.substr(0, 9), "      GET");  // two spaces, an empty status, a space, three spaces
    ASSERT_TRUE(s.logger->SynchronizeRequest(request("b", "DELETE", "/x")));
    // A known ID replaces its entry where it stands, so "a" gains its status but stays below the
    // newer "b".
    ASSERT_TRUE(s.logger->SynchronizeRequest(request("a", "GET", "/", 200)));
    ASSERT_EQ(s.logger->requests.size(), 2u);
    EXPECT_EQ(s.logger->requests[0].id, "b");
    EXPECT_EQ(s.logger->requests[1].request.StatusCode, 200);
    // "GET" is the greater method, so "DELETE" gets no padding.
    EXPECT_NE(s.out.find("DELETE/x"), std::string::npos);

    s.logger->headerLineCount = 0;
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(s.logger->SynchronizeRequest(request(std::to_string(i), "GET", "/")));
    // With no header lines the limit is 50 - 0 - 1 = 49, and the oldest entries fall off the end.
    EXPECT_EQ(s.logger->requests.size(), 49u);
    EXPECT_EQ(s.logger->requests.front().id, "59");

    ASSERT_TRUE(s.logger->RenderMessage("a\nb"));
    EXPECT_EQ(s.logger->headerLineCount, 3);
    s.logger->headerLineCount = 100;
    ASSERT_TRUE(s.logger->SynchronizeRequest(request("z", "GET", "/")));
    EXPECT_EQ(s.logger->requests.size(), 0u);  // no room: all but 51 of 50 entries dropped
}

TEST(CliLogger, RedrawsAtTheFrameRateInOneWrite) {
    Screen s(true);
    Clock::time_point t{};
    // The clock stands still until the test moves t, so the result does not depend on how fast the
    // machine is.
    s.logger->now = [&] { return t; };
    s.logger->FrameInterval = std::chrono::milliseconds(40);
    ASSERT_TRUE(s.logger->SynchronizeRequest(request("1", "GET", "/first")));
    int afterFirst = s.writes;
    EXPECT_EQ(afterFirst, 1);
    // These 98 changes fall in the same instant as the first draw, so they are recorded but not
    // drawn.
    for (int i = 2; i < 100; ++i) ASSERT_TRUE(s.logger->SynchronizeRequest(request(std::to_string(i), "GET", "/")));
    EXPECT_EQ(s.writes, afterFirst);  // held back within the frame
    EXPECT_TRUE(s.logger->pending());
    // Exactly one interval is enough for a redraw; it need not be exceeded.
    t += std::chrono::milliseconds(40);
    ASSERT_TRUE(s.logger->Flush());
    EXPECT_EQ(s.writes, afterFirst + 1);  // erase and redraw reach the terminal as one write
    EXPECT_FALSE(s.logger->pending());
    // The cursor goes up one line and the screen is erased from there, since the frame before held
    // a single request.
    EXPECT_NE(s.out.rfind("\x1b[1A\x1b[0J"), std::string::npos);

    // Through a pipe every change is printed: readers of the text see each request line.
    Screen piped(false);
    piped.logger->now = [&] { return t; };
    piped.logger->FrameInterval = std::chrono::milliseconds(40);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(piped.logger->SynchronizeRequest(request(std::to_string(i), "GET", "/")));
    EXPECT_EQ(piped.writes, 3);
}

TEST(CliLogger, ConnectionTableAndMessages) {
    Screen s;
    ASSERT_TRUE(
        s.logger->RenderConnectionTable({{"Shared site", "https://shop.test"}, {"Public URL", "https://x.io"}}));
    EXPECT_EQ(s.out,
              "\n  Shared site             \u00A0https://shop.test      \n"
              "  Public URL              \u00A0https://x.io      \n");
    // The table printed 3 lines, a blank one and two rows, so the count goes from 10 to 13 and
    // leaves that much less room for requests.
    EXPECT_EQ(s.logger->headerLineCount, 13);
    s.out.clear();
    ASSERT_TRUE(s.logger->Warn("careful"));
    ASSERT_TRUE(s.logger->Warn("again"));
    EXPECT_EQ(s.out, "careful\nagain\n");

    std::time_t now = 1767225600 + 12 * 3600;  // a noon
    // One minute back gives 8 characters, the length of "14:05:09"; a full day back gives 19, room
    // for a ten-character date, a space and the time.
    EXPECT_EQ(CliLogTime(now - 60, now).size(), 8u);
    EXPECT_EQ(CliLogTime(now - 86400, now).size(), 19u);
}
