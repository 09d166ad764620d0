// The widget's search box through a real session: a second request cancels the first inside a large generated
// tree and only the second answers, every answer echoes its request id, and the refusals and limits of a request.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;

// Sends search requests into a session and reads the replies from what a recording socket
// received. The search runs apart from the test, so answers copies the replies out on the queue
// and waitForAnswer polls that copy until one carries the wanted request id. The site folder has
// to be set on the queue before a real search, because a session without one replies with an
// error. One test sets two searches against each other in a tree of 20,000 files, the other goes
// through how the fields of a request are read.
class FileSearch : public RecordedSession {
protected:
    QList<Json> answers(const std::shared_ptr<RecordingSocket>& socket) {
        QList<Json> found;
        onQueue([&] {
            for (const Json& message : socket->received) {
                const std::string type = message.value("type", "");
                if (type == "file.search.results" || type == "file.search.error") found.append(message);
            }
        });
        return found;
    }
    Json waitForAnswer(const std::shared_ptr<RecordingSocket>& socket, const std::string& requestId) {
        Json answer;
        EXPECT_TRUE(waitFor(
            [&] {
                // There is no break, so if several answers carried the same id the last would be
                // kept. The Json stays null until one matches, which is what ends the wait.
                for (const Json& message : answers(socket))
                    if (message.value("requestId", "") == requestId) answer = message;
                return !answer.is_null();
            },
            60000))
            << requestId;
        // A timeout is recorded as a failure without ending the test, and the caller then gets a
        // null Json.
        return answer;
    }
};

TEST_F(FileSearch, ASecondRequestCancelsTheFirstWhoseAnswerNeverComes) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("large"));
    for (int i = 0; i < 20000; ++i) {
        const QString folder = root + "/src/m" + QString::number(i / 500);
        // QFile creates no folders, so the first file of each block of 500 makes its folder: file
        // 500 opens m1, and file 19999 lands in m39.
        if (i % 500 == 0) QDir().mkpath(folder);
        QFile file(folder + "/F" + QString::number(i) + ".php");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Multiples of 1000 from 0 to 19000 hold the needle, once per file, which gives the 20
        // matches expected below.
        file.write(i % 1000 == 0 ? "<?php // needle\n" : "<?php // hay\n");
    }
    onQueue([&] { session->sitePath = root; });
    auto page = attach();
    // Both requests go out with no wait in between, so the second arrives while the first still
    // has a large tree ahead of it.
    dispatch(Json{{"type", "file.search"}, {"requestId", "first"}, {"query", "needle"}}, page);
    dispatch(Json{{"type", "file.search"}, {"requestId", "second"}, {"query", "needle"}, {"include", "*.php"}}, page);
    const Json second = waitForAnswer(page, "second");
    EXPECT_EQ(second.value("type", ""), "file.search.results");
    EXPECT_EQ(second["matches"].size(), 20u);
    // Columns count from 1: nine characters stand before the needle, so it starts at column 10.
    // The preview leaves out the line end.
    EXPECT_EQ(
        second["matches"][0],
        (Json{{"path", "src/m0/F0.php"}, {"line", 1}, {"column", 10}, {"length", 6}, {"preview", "<?php // needle"}}))
        << second["matches"][0].dump();
    // The default is the wrong value on purpose, so an answer without the field fails too.
    EXPECT_EQ(second.value("truncated", true), false);
    // Passing an empty job through the queue lets work queued earlier finish before the answers
    // are read once more.
    onQueue([] {});
    for (const Json& answer : answers(page))
        EXPECT_NE(answer.value("requestId", ""), "first") << "the cancelled search answers nothing";
    onQueue([&] { EXPECT_FALSE(session->editor().searching()) << "the delivered search is no longer the active one"; });
}

TEST_F(FileSearch, EveryAnswerEchoesItsRequestIdAndARequestIsReadByItsRules) {
    auto page = attach();
    // No site folder is set yet, hence the error. The numeric id 7 comes back as the text "7".
    dispatch(Json{{"type", "file.search"}, {"requestId", 7}, {"query", "x"}}, page);
    EXPECT_EQ(waitForAnswer(page, "7"),
              (Json{{"type", "file.search.error"},
                    {"requestId", "7"},
                    {"error", "Plix is still resolving this site \u2014 try again in a moment."}}));
    // An empty query gets an empty result even though the site is still unresolved, so it is
    // settled before the folder is looked at.
    dispatch(Json{{"type", "file.search"}, {"requestId", "empty"}, {"query", ""}}, page);
    EXPECT_EQ(waitForAnswer(page, "empty"), (Json{{"type", "file.search.results"},
                                                  {"requestId", "empty"},
                                                  {"matches", Json::array()},
                                                  {"truncated", false}}));

    const QString root = QString::fromStdString(plix::testing::makeTempDir("site"));
    QByteArray lines;
    // 3000 matching lines exceed the 2000 that apply when no usable limit is given, so the default
    // shows up as a truncated answer.
    for (int i = 0; i < 3000; ++i) lines += "hit (\n";
    put(root + "/a.txt", lines);
    onQueue([&] { session->sitePath = root; });
    // Numbers below 1 are raised to 1, a fraction loses its decimals (2.7 gives 2), true counts as
    // 1, and text falls back to 2000 just like a missing field.
    struct Case {
        const char* id;
        Json maxResults;
        int matches;
        bool truncated;
    } limits[] = {{"zero", 0, 1, true},        {"negative", -5, 1, true},  {"huge", 10000, 3000, false},
                  {"text", "100", 2000, true}, {"boolean", true, 1, true}, {"absent", nullptr, 2000, true},
                  {"fraction", 2.7, 2, true}};
    for (const Case& c : limits) {
        Json request{{"type", "file.search"}, {"requestId", c.id}, {"query", "hit"}};
        // A null in the table means the field is left out of the request, not sent as null.
        if (!c.maxResults.is_null()) request["maxResults"] = c.maxResults;
        dispatch(request, page);
        const Json answer = waitForAnswer(page, c.id);
        EXPECT_EQ(answer["matches"].size(), size_t(c.matches)) << c.id;
        EXPECT_EQ(answer.value("truncated", false), c.truncated) << c.id;
    }
    // The open parenthesis makes this an invalid pattern, while the next request searches for the
    // same text literally and finds it.
    dispatch(Json{{"type", "file.search"}, {"requestId", "regex"}, {"query", "hit ("}, {"isRegex", true}}, page);
    EXPECT_EQ(waitForAnswer(page, "regex"),
              (Json{{"type", "file.search.error"}, {"requestId", "regex"}, {"error", "Invalid regular expression."}}));
    dispatch(Json{{"type", "file.search"}, {"requestId", "literal"}, {"query", "hit ("}, {"maxResults", 5}}, page);
    EXPECT_EQ(waitForAnswer(page, "literal")["matches"].size(), 5u) << "the same text as a literal is searched for";
    // Splitting this at the comma leaves blank parts, which must count as no filter and not as one
    // that matches nothing.
    dispatch(Json{{"type", "file.search"},
                  {"requestId", "blank-include"},
                  {"query", "hit"},
                  {"include", " , "},
                  {"maxResults", 1}},
             page);
    EXPECT_EQ(waitForAnswer(page, "blank-include")["matches"].size(), 1u);
    dispatch(Json{{"type", "file.search"}, {"requestId", "other-include"}, {"query", "hit"}, {"include", "*.php"}},
             page);
    EXPECT_EQ(waitForAnswer(page, "other-include")["matches"].size(), 0u);
}

}  // namespace
