// The onboarding controls: the step capsules' index, widths and fills, the footer with and without its back
// button, the primary button as the window's Return key, and the rows.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <QVBoxLayout>

#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/pieces/OnboardingStyle.h"
#include "app/onboarding/pieces/PermissionRow.h"

namespace plix {
namespace {

// The last value is left out of the list below on purpose: it stands for a current step that the
// indicator does not know.
enum class Step { welcome, permissions, setup, studio, success, elsewhere };
const QList<Step> steps = {Step::welcome, Step::permissions, Step::setup, Step::studio, Step::success};

TEST(OnboardingProgressIndicator, IndexWidthAndFillFollowTheCurrentStep) {
    EXPECT_EQ(onboardingStepIndex(Step::welcome, steps), 0);
    EXPECT_EQ(onboardingStepIndex(Step::setup, steps), 2);
    EXPECT_EQ(onboardingStepIndex(Step::success, steps), 4);
    // A step missing from the list counts as the first one, and so does any step when the list is
    // empty. Callers get 0, not -1.
    EXPECT_EQ(onboardingStepIndex(Step::elsewhere, steps), 0);
    EXPECT_EQ(onboardingStepIndex(Step::setup, QList<Step>{}), 0);
    // The first equal element counts.
    EXPECT_EQ(onboardingStepIndex(Step::setup, QList<Step>{Step::welcome, Step::setup, Step::setup}), 1);
    struct Case {
        int index, current, width;
        bool red;
    };
    // Only the current capsule is 92 wide. Red runs up to and including it: with step 2 current,
    // capsule 0 is narrow and red, 2 wide and red, 3 narrow and pale.
    for (const Case& c : {Case{0, 0, 92, true}, Case{1, 0, 28, false}, Case{0, 2, 28, true}, Case{2, 2, 92, true},
                          Case{3, 2, 28, false}, Case{4, 4, 92, true}, Case{3, 4, 28, true}}) {
        EXPECT_EQ(OnboardingProgressIndicator::capsuleWidth(c.index, c.current), c.width)
            << c.index << " of " << c.current;
        EXPECT_EQ(OnboardingProgressIndicator::capsuleFill(c.index, c.current),
                  c.red ? onboardingAccent : onboardingInk(0.16))
            << c.index << " of " << c.current;
    }
}

TEST(OnboardingProgressIndicator, AnnouncesTheStepAndDrawsNothingWithoutSteps) {
    OnboardingProgressIndicator progress(0, 0);
    // The unknown step falls back to index 0, which is announced counting from one as step 1.
    progress.setStep(Step::elsewhere, steps);
    EXPECT_EQ(progress.accessibleName(), "Onboarding progress");
    EXPECT_EQ(progress.accessibilityValue(), "Step 1 of 5");
    progress.setStep(Step::success, steps);
    EXPECT_EQ(progress.accessibilityValue(), "Step 5 of 5");
    EXPECT_EQ(progress.accessibleDescription(), "Step 5 of 5");
    progress.setStep(Step::welcome, QList<Step>{});
    EXPECT_EQ(progress.sizeHint().width(), 0);
    // The hint's width is 0, so the widget gets a real size here; otherwise there would be no
    // pixels to look at.
    progress.resize(200, 25);
    QImage drawn(progress.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so any pixel that is not clear was
    // painted by the indicator.
    progress.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    // Row 12 is the middle of the 25. Steps of 3 cannot jump over a capsule, the narrowest being
    // 28 wide.
    for (int x = 0; x < drawn.width(); x += 3) EXPECT_EQ(qAlpha(drawn.pixel(x, 12)), 0) << x;
}

TEST(OnboardingFooter, TheBackButtonComesAndGoesWithItsAction) {
    // Declared before the footer, as the lambdas count into them by reference and the footer is
    // destroyed first.
    int backs = 0, primaries = 0;
    auto* primary = new OnboardingPrimaryButton("Continue", false);
    QObject::connect(primary, &QPushButton::clicked, [&] { ++primaries; });
    std::unique_ptr<OnboardingFooter> footer(OnboardingFooter::make(
        Step::permissions, steps, [&] { ++backs; }, primary));
    footer->resize(1280, 760);
    footer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(footer.get()));
    EXPECT_TRUE(footer->backButton()->isVisible());
    EXPECT_EQ(footer->backButton()->geometry(), QRect(34, 58, 34, 34));
    QTest::mouseClick(footer->backButton(), Qt::LeftButton, {}, QPoint(17, 17));
    // Only the circle takes the click.
    QTest::mouseClick(footer->backButton(), Qt::LeftButton, {}, QPoint(1, 1));
    // The button is 34 across, so its circle has a radius of 17. The corner point lies 16 off the
    // centre both ways, about 22.6 away, and does not count.
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(footer->backButton()->accessibleName(), "Back");
    // The trailing view at the bottom right, level with the centred capsules.
    const QRect capsules = footer->progress()->geometry(), trailing = primary->geometry();
    EXPECT_NEAR(capsules.center().x(), 640, 1);
    // QRect::right() is the last pixel inside, one less than left plus width, hence the extra 1:
    // the margin is 34 and the value 1245.
    EXPECT_EQ(trailing.right(), 1280 - 34 - 1);
    EXPECT_NEAR(trailing.center().y(), capsules.center().y(), 1);
    EXPECT_LE(std::max(trailing.bottom(), capsules.bottom()), 760 - 30);
    footer->setOnBack(nullptr);
    EXPECT_FALSE(footer->hasBackButton());
    // hasBackButton() changes at once, but the widget may stay visible for a while, so its hiding
    // is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !footer->backButton()->isVisible(); }, 5000));
    // Compared with the positions taken before the removal: the capsules and the trailing button
    // must not move when the back button goes.
    EXPECT_EQ(footer->progress()->geometry(), capsules);
    EXPECT_EQ(primary->geometry(), trailing);
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(primaries, 1);
}

TEST(OnboardingPrimaryButton, ReturnPressesItUnlessDisabled) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new OnboardingPrimaryButton("Grant Access", false);
    layout->addWidget(button);
    int pressed = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // The key goes to the window and not to the button, so the button has to answer Return without
    // being the target of the event.
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(button->title(), "Grant Access");
    // An enabled button carries no effect at all; the dimming effect is expected only while the
    // flag is set.
    EXPECT_FALSE(button->graphicsEffect());
    button->setDisabledFlag(true);
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    // The cast gives null for a missing effect or one of another kind, and the next line
    // dereferences it.
    ASSERT_TRUE(dim);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.55);
    button->setDisabledFlag(false);
    // Key_Enter is the keypad's key, which Qt tells apart from Key_Return; both have to press the
    // button.
    QTest::keyClick(&window, Qt::Key_Enter);
    EXPECT_EQ(pressed, 2);
    // The flag never enables a button its surroundings disabled.
    window.setEnabled(false);
    // The flag is already clear here. Clearing it again must not undo the disabling that comes
    // from the parent window.
    button->setDisabledFlag(false);
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(pressed, 2);
}

TEST(OnboardingPrimaryButton, OnlyTheShownPagesButtonTakesReturn) {
    // A window keeps its pages in a stack: each has a primary button, one is shown.
    QWidget window;
    // In its default mode the stack shows one page, at first the one added first; the other button
    // exists but is hidden.
    auto* pages = new QStackedLayout(&window);
    auto* first = new OnboardingPrimaryButton("Continue", false);
    auto* second = new OnboardingPrimaryButton("Finish", false);
    pages->addWidget(first);
    pages->addWidget(second);
    int firsts = 0, seconds = 0;
    QObject::connect(first, &QPushButton::clicked, [&] { ++firsts; });
    QObject::connect(second, &QPushButton::clicked, [&] { ++seconds; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_Return);
    pages->setCurrentWidget(second);
    QTest::keyClick(&window, Qt::Key_Return);
    // Return was sent once for each page, so a count of 2 on either side would mean that a hidden
    // button had taken the key as well.
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(seconds, 1);
}

TEST(PermissionRow, KeepsItsHeightWhileAPerkRowGrows) {
    const QString longText =
        QString("A subtitle that goes on and on about what the feature does for the user. ").repeated(6);
    PermissionRow row(new PermissionIcon("lock.fill", onboardingAccent), "Helper", longText,
                      new PermissionStatusButton("Granted", "checkmark"));
    row.resize(700, row.sizeHint().height());
    EXPECT_EQ(row.height(), 118);
    // Equal minimum and maximum heights keep a layout from stretching or squeezing the row,
    // however long its subtitle is.
    EXPECT_EQ(row.minimumHeight(), 118);
    EXPECT_EQ(row.maximumHeight(), 118);
    EXPECT_EQ(row.accessory()->size(), QSize(180, 44));
    StudioPerkRow shortPerk("sparkles", "Agents", "One line.");
    StudioPerkRow longPerk("sparkles", "Agents", longText);
    // The same width for both, so that the difference in height comes from the wrapped text alone.
    shortPerk.setFixedWidth(360);
    longPerk.setFixedWidth(360);
    // heightForWidth() gives -1 for a widget whose height does not depend on its width; the size
    // hint stands in for it then. The long text must add more than 60 pixels.
    EXPECT_GT(longPerk.heightForWidth(360) > 0 ? longPerk.heightForWidth(360) : longPerk.sizeHint().height(),
              shortPerk.sizeHint().height() + 60);
}

TEST(PermissionActionButton, DarkensLessWhilePressed) {
    EXPECT_EQ(PermissionActionButton::fill(false), onboardingInk(0.82));
    // Pressing lowers the ink from 0.82 to 0.72, so the button turns lighter under the pointer.
    EXPECT_EQ(PermissionActionButton::fill(true), onboardingInk(0.72));
    PermissionActionButton button("Grant Access");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The button was neither shown nor laid out, so this size is one it sets itself.
    EXPECT_EQ(button.size(), QSize(180, 44));
}

}  // namespace
}  // namespace plix
