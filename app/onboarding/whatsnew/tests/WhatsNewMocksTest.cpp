// The scripts of the tour's illustrations at fixed times: the self-typing prompt, the cloud spinner and cursor,
// the services' Database value and the terminal's workspace run; and each mock painting something at any size.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/onboarding/whatsnew/pages/WhatsNewMocks.h"

namespace plix {
namespace {

// Every case is checked by its offset into the cycle: the text and the caret have to come out the
// same in whichever round of 16.6 s the clock stands.
TEST(TypingPlaceholder, TypesHoldsDeletesAndPausesEachPhraseInOneCycle) {
    EXPECT_NEAR(typingCycleSeconds(), 16.6, 1e-9);
    const QString first = typingPhrases[0], second = typingPhrases[1];
    struct Case {
        double b;
        QString suffix;
        bool caret;
    };
    // The text is whole at both 2.0 s and 2.5 s and only the caret tells them apart. The deleting
    // cases stand 0.01 s past a tick so that rounding cannot tip them over: 3.81 s is 0.26 s after
    // 3.55 s, or 10.4 ticks of 0.025 s, and so ten characters are gone.
    const Case cases[] = {
        {0.0, "", true},
        {1.0, first.left(14), true},
        {2.0, first, true},
        {2.5, first, false},
        // Deleting from 3.55 s: one character less every 0.025 s.
        {3.56, first, true},
        {3.56 + 0.025 * 10, first.left(first.size() - 10), true},
        {4.5, "", true},
        {5.0, "", false},
        {8.0, second, false},  // held whole, the caret in its off half
    };
    for (const Case& c : cases) {
        // Whole cycles are added or taken away. The base of 1000 cycles (16600 s) keeps the clock
        // positive even for the shift of three cycles back.
        for (double cycle : {0.0, 16.6, -16.6 * 3}) {
            const TypingPlaceholderState state = typingPlaceholderAt(c.b + cycle + 1000 * 16.6);
            EXPECT_EQ(state.suffix, c.suffix) << c.b << " + " << cycle;
            EXPECT_EQ(state.caretOn, c.caret) << c.b << " + " << cycle;
        }
    }
}

// The angles fit one turn a second in eight steps of 45 degrees, rounded down: 0.3 s is 2.4 steps
// and gives 90, 0.99 s is 7.92 steps and gives 315.
TEST(CloudAndServicesMocks, FollowTheClock) {
    EXPECT_EQ(cloudSpinnerDegrees(12.3), 90);
    EXPECT_EQ(cloudSpinnerDegrees(12.0), 0);
    EXPECT_EQ(cloudSpinnerDegrees(12.99), 315);
    EXPECT_TRUE(cloudCursorVisible(12.3));
    EXPECT_FALSE(cloudCursorVisible(12.6));
    // The three names take 1.6 s each, so a round lasts 4.8 s and 4.9 s is back at the first.
    EXPECT_EQ(servicesDatabaseEngine(0.1), "SQLite");
    EXPECT_EQ(servicesDatabaseEngine(1.7), "MySQL");
    EXPECT_EQ(servicesDatabaseEngine(3.3), "PostgreSQL");
    EXPECT_EQ(servicesDatabaseEngine(4.9), "SQLite");
    // 800 whole rounds later the name is still the one at 3.3 s.
    EXPECT_EQ(servicesDatabaseEngine(800 * 4.8 + 3.3), "PostgreSQL");
}

TEST(TerminalMock, TypesTheCommandRunsTheStepsAndKeepsItsLastFrame) {
    struct Case {
        double s;
        QString command;
        bool cursor;
        int completed;
        std::optional<QString> progress;
        bool ready;
    };
    // The rows at 6 s and at 600 s expect the same frame, because the run does not start over.
    const Case cases[] = {
        {0.4, "", true, 0, std::nullopt, false},
        {0.6, "", false, 0, std::nullopt, false},
        {0.95, "", true, 0, std::nullopt, false},
        {1.5, "plix w", true, 0, std::nullopt, false},
        {2.2, "plix workspace", true, 0, std::nullopt, false},
        {2.6, "plix workspace", false, 0, QStringLiteral("\u280b Creating Workspace"), false},
        {3.2, "plix workspace", false, 1, std::nullopt, false},
        {6.0, "plix workspace", false, 6, std::nullopt, true},
        {600.0, "plix workspace", false, 6, std::nullopt, true},
        {-5.0, "", true, 0, std::nullopt, false},  // a start still to come shows the opening picture
    };
    for (const Case& c : cases) {
        const TerminalFrame frame = terminalFrameAt(c.s);
        EXPECT_EQ(frame.command, c.command) << c.s;
        EXPECT_EQ(frame.cursorOn, c.cursor) << c.s;
        // The table holds a count; the frame holds the finished steps themselves, so it is
        // compared with that many steps from the front of the list.
        EXPECT_EQ(frame.completed, workspaceSteps.mid(0, c.completed)) << c.s;
        // A row without a text does not claim that there is no progress line. At 3.2 s there is
        // one, and its ending is compared after the loop.
        if (c.progress) {
            EXPECT_EQ(frame.progress, c.progress) << c.s;
        }
        // A progress line exists from 2.56 s until the run is ready: not at 2.2 s, there at 2.6 s,
        // gone at 6 s.
        EXPECT_EQ(frame.progress.has_value(), !c.ready && c.s >= 2.56) << c.s;
        EXPECT_EQ(frame.ready, c.ready) << c.s;
    }
    EXPECT_TRUE(terminalFrameAt(3.2).progress->endsWith(" Cloning Directory"));
    EXPECT_EQ(terminalReadyLine(), "Workspace [bubbly-goose] is ready at [https://my-site-bubbly-goose.test].");
}

TEST(WhatsNewMocks, EachPaintsInsideTheAreaItIsGiven) {
    using Paint = std::function<void(QPainter&, const QRectF&)>;
    const Paint mocks[] = {
        [](QPainter& p, const QRectF& r) { paintPromptMock(p, r, 100); },
        [](QPainter& p, const QRectF& r) { paintCloudMock(p, r, 100); },
        [](QPainter& p, const QRectF& r) { paintServicesMock(p, r, 100); },
        [](QPainter& p, const QRectF& r) { paintAIProvidersMock(p, r); },
        [](QPainter& p, const QRectF& r) { paintTerminalMock(p, r, 6); },
    };
    for (const QSize size : {QSize(620, 220), QSize(210, 90), QSize(80, 60)}) {
        for (const Paint& paint : mocks) {
            // The image is 40 pixels larger each way than the mock, which leaves a border of 20 on
            // every side to catch paint that spills over. For 80 × 60 the image is 120 × 100.
            QImage image(size + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            paint(painter, QRectF(QPointF(20, 20), QSizeF(size)));
            painter.end();
            bool inside = false, outside = false;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    // A pixel with any alpha at all counts as painted, so a faint smoothed edge
                    // beyond the area fails the test too.
                    if (qAlpha(image.pixel(x, y)) == 0) continue;
                    (QRect(QPoint(20, 20), size).contains(x, y) ? inside : outside) = true;
                }
            EXPECT_TRUE(inside) << size.width();
            EXPECT_FALSE(outside) << size.width();
        }
    }
}

}  // namespace
}  // namespace plix
