/*
 * Checks what the installed log handler prints and where. Each test runs a few log calls through
 * captured(), which holds both standard streams for just that time, and compares the exact text,
 * so an added prefix, quote or lost space would show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>

#include "app/base/LogOutput.h"
#include "app/base/Logging.h"

namespace {

Q_LOGGING_CATEGORY(lcOther, "other.room")

struct Captured {
    std::string out, err;
};

// Takes a callable that does the logging and returns what reached each stream meanwhile.
template <typename Log>
Captured captured(Log log) {
    // Runs before every capture, so the handler is installed many times in one process and a
    // repeat must not change the output.
    plix::installLogOutput();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log();
    Captured lines;
    lines.out = ::testing::internal::GetCapturedStdout();
    lines.err = ::testing::internal::GetCapturedStderr();
    return lines;
}

}  // namespace

// Users and tests read the application's lines as they were printed before the categories: bare text, information
// on standard output, warnings on standard error.
TEST(LogOutput, OwnLinesKeepTheirTextAndTheirStream) {
    // The percent sign, the letters outside ASCII and the trailing spaces would expose a text that
    // is formatted again, wrongly encoded or trimmed.
    const QString text = QString::fromUtf8("[Base] 100% of “ü” done, two spaces after  ");
    const std::string line = text.toStdString() + "\n";
    struct Case {
        const char* name;
        void (*log)(const QString&);
        bool onStandardOutput;
    } cases[] = {
        {"debug", [](const QString& t) { qCDebug(lcBase).noquote() << t; }, true},
        {"info", [](const QString& t) { qCInfo(lcBase).noquote() << t; }, true},
        {"warning", [](const QString& t) { qCWarning(lcBase).noquote() << t; }, false},
        {"critical", [](const QString& t) { qCCritical(lcBase).noquote() << t; }, false},
    };
    for (const Case& c : cases) {
        const Captured lines = captured([&] { c.log(text); });
        EXPECT_EQ(c.onStandardOutput ? lines.out : lines.err, line) << c.name;
        // The other stream must stay empty, so a line printed to both would fail.
        EXPECT_EQ(c.onStandardOutput ? lines.err : lines.out, "") << c.name;
    }
    // The printf-style form of the macro has to come out as bare as the streamed one.
    const Captured formatted =
        captured([] { qCWarning(lcBase, "[EnsuredFolder] Could not create %s: %s", "/a b/", "refused"); });
    EXPECT_EQ(formatted.err, "[EnsuredFolder] Could not create /a b/: refused\n");
}

TEST(LogOutput, OtherCategoriesGoToTheHandlerThatWasThere) {
    const Captured lines = captured([] { qCWarning(lcOther).noquote() << "not ours"; });
    EXPECT_EQ(lines.out, "");
    // Only a part is matched, since the rest of the line is up to the earlier handler.
    EXPECT_THAT(lines.err, ::testing::HasSubstr("other.room: not ours"));
}

TEST(LogOutput, ARuleByTheRoomsNameTurnsItsInformationOff) {
    QLoggingCategory::setFilterRules(QStringLiteral("plix.base.info=false"));
    const Captured lines = captured([] {
        qCInfo(lcBase).noquote() << "hidden";
        qCWarning(lcBase).noquote() << "still shown";
    });
    // Filter rules hold for the whole process, so they are reset before the checks; the last line
    // shows that information is printed again.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(lines.out, "");
    EXPECT_EQ(lines.err, "still shown\n");
    EXPECT_EQ(captured([] { qCInfo(lcBase).noquote() << "back"; }).out, "back\n");
}
