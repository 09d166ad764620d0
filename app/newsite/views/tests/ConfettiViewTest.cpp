// The confetti widget: a burst per change of its trigger, the pieces of each repetition, the way it lets clicks
// through and covers its parent.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/views/ConfettiView.h"

namespace plix {
namespace {

TEST(Confetti, OneBurstPerChangeOfTheTrigger) {
    QWidget parent;
    parent.resize(400, 300);
    auto* button = new QPushButton("under", &parent);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    ConfettiSettings settings;
    EXPECT_EQ(settings.pieces, 100);
    EXPECT_EQ(settings.colors.size(), 7);
    EXPECT_EQ(std::make_pair(settings.openingAngle, settings.closingAngle), std::make_pair(60.0, 120.0));
    EXPECT_EQ(settings.repetitions, 0);
    auto* confetti = new ConfettiView(settings, &parent);
    parent.show();
    EXPECT_EQ(confetti->geometry(), parent.rect());
    parent.resize(500, 320);
    EXPECT_EQ(confetti->geometry(), parent.rect());

    confetti->setTrigger(1);
    EXPECT_EQ(confetti->bursts(), 1);
    EXPECT_EQ(confetti->piecesInAir(), 100);
    confetti->setTrigger(1);
    EXPECT_EQ(confetti->bursts(), 1);
    confetti->setTrigger(2);
    EXPECT_EQ(confetti->bursts(), 2);
    confetti->resetTrigger();
    EXPECT_EQ(confetti->bursts(), 2);

    // Clicks reach what lies under the pieces.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(confetti->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Every piece lands and fades; the view then stops drawing.
    EXPECT_TRUE(plix::testing::waitUntil([&] { return !confetti->isAnimating(); }, 20000));
}

TEST(Confetti, RepetitionsLaunchFurtherPieces) {
    QWidget parent;
    parent.resize(300, 300);
    ConfettiSettings settings;
    settings.pieces = 10;
    settings.repetitions = 2;
    settings.repetitionInterval = 0.05;
    auto* confetti = new ConfettiView(settings, &parent);
    parent.show();
    confetti->burst();
    EXPECT_EQ(confetti->piecesInAir(), 10);
    EXPECT_TRUE(plix::testing::waitUntil([&] { return confetti->piecesInAir() == 30; }, 2000));
    EXPECT_EQ(confetti->bursts(), 1);
}

}  // namespace
}  // namespace plix
