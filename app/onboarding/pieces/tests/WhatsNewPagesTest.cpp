// The What's New pieces: the card's picture and caption fallbacks, the layouts' sizes, the step header's width,
// the toggle panel writing through its binding, and the Studio choice showing the caller's value.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "app/onboarding/pieces/OnboardingStyle.h"
#include "app/onboarding/pieces/WhatsNewCard.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"

namespace plix {
namespace {

// The asset and the mock are absent by default, so a test turns on just the fallback it is about.
// Without withMock the card keeps an empty std::function, which stands for having no mock.
WhatsNewCard card(QString image, std::optional<QString> asset = std::nullopt, bool withMock = false) {
    WhatsNewCard c;
    c.imageName = std::move(image);
    c.systemName = "server.rack";
    c.iconAssetName = std::move(asset);
    c.color = onboardingAccent;
    c.title = "Services";
    if (withMock)
        c.mock = [] {
            // The label is made without a parent, so the view that asks for it has to adopt it.
            auto* mock = new QLabel("mock");
            mock->setObjectName("mock");
            return mock;
        };
    return c;
}

TEST(WhatsNewCard, ThePictureFallsBackToTheMockThenTheSymbol) {
    using P = WhatsNewCard::Picture;
    struct Case {
        bool hasImage, hasMock;
        P shown;
    };
    // An image wins even when there is a mock, and a mock beats the symbol, which is left for a
    // card with neither.
    for (const Case& c : {Case{true, true, P::image}, Case{true, false, P::image}, Case{false, true, P::mock},
                          Case{false, false, P::symbol}})
        EXPECT_EQ(card("x", std::nullopt, c.hasMock).picture(c.hasImage), c.shown) << c.hasImage << c.hasMock;
    EXPECT_TRUE(card("x", QString("QuandorCloudIcon")).captionUsesAsset());
    // An optional that holds a null QString counts as no asset, just like std::nullopt on the next
    // line.
    EXPECT_FALSE(card("x", QString()).captionUsesAsset());
    EXPECT_FALSE(card("x").captionUsesAsset());
    // Two cards with equal contents still get different ids, so an id can't be derived from the
    // contents.
    EXPECT_NE(card("x").id, card("x").id);
}

TEST(WhatsNewCardView, ShowsOurPictureOrTheFallback) {
    // Our artwork exists for this name; the mock is then never made.
    WhatsNewCardView pictured(card("WhatsNewSample", std::nullopt, true));
    EXPECT_EQ(pictured.shownPicture(), WhatsNewCard::Picture::image);
    EXPECT_FALSE(pictured.mockView());
    WhatsNewCardView mocked(card("NoSuchPicture", std::nullopt, true));
    EXPECT_EQ(mocked.shownPicture(), WhatsNewCard::Picture::mock);
    ASSERT_TRUE(mocked.mockView());
    // As a child of the view, the mock is deleted together with it by Qt's ownership rules.
    EXPECT_EQ(mocked.mockView()->parentWidget(), &mocked);
    WhatsNewCardView plain(card("NoSuchPicture"));
    EXPECT_EQ(plain.shownPicture(), WhatsNewCard::Picture::symbol);
    // The caption's template asset is tinted with the card's colour.
    WhatsNewCardView asset(card("NoSuchPicture", QString("QuandorCloudIcon")));
    const QImage icon = asset.captionIcon().toImage();
    ASSERT_FALSE(icon.isNull());
    // One fully opaque pixel in the accent colour is enough. Partly transparent edge pixels are
    // passed over, since their colour can be rounded.
    bool tinted = false;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            tinted =
                tinted || (qAlpha(icon.pixel(x, y)) == 255 && QColor(icon.pixel(x, y)).rgb() == onboardingAccent.rgb());
    EXPECT_TRUE(tinted);
}

TEST(WhatsNewCardsView, SharesTheRowBetweenItsCards) {
    WhatsNewCardsView page("Studio", "Build with agents", "Text.", card("NoSuchPicture"), {card("A"), card("B")},
                           [] { return new QLabel("accessory"); });
    page.resize(1280, 760);
    page.show();
    // The layout settles the sizes when the page is shown, so they are read after this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const auto row = page.rowCards();
    ASSERT_EQ(row.size(), 2);
    EXPECT_EQ(row[0]->height(), 190);
    EXPECT_EQ(row[1]->height(), 190);
    // One pixel of difference is allowed because an odd width can't be split evenly.
    EXPECT_NEAR(row[0]->width(), row[1]->width(), 1);
    // The cards and the 18 pixel gap fill the row with no margin left over. At the limit of 620
    // that gives 301 + 18 + 301.
    EXPECT_EQ(row[0]->width() + 18 + row[1]->width(), row[0]->parentWidget()->width());
    EXPECT_LE(row[0]->parentWidget()->width(), 620);
    EXPECT_TRUE(page.findChild<QLabel*>()->isVisible());
}

TEST(WhatsNewStepHeader, WrapsLongTextsWithinItsWidth) {
    const QString longTitle = QString("A very long title that cannot fit ").repeated(3);
    WhatsNewStepHeader shortHeader("New", "Short", "One line.", 360);
    WhatsNewStepHeader longHeader("New", longTitle, QString("Words and more words. ").repeated(20), 360);
    shortHeader.adjustSize();
    longHeader.adjustSize();
    EXPECT_EQ(longHeader.width(), 360);
    // Both headers have the same width, so the extra text can show up only as height.
    EXPECT_GT(longHeader.height(), shortHeader.height() + 100);
}

TEST(WhatsNewTogglePanel, WritesThroughItsBindingAndKeepsNothing) {
    bool flag = false;
    int writes = 0;
    // The binding is a getter and a setter over locals captured by reference; they are declared
    // first so that they outlive the panel.
    WhatsNewTogglePanel panel("Enable", "Sub", {[&] { return flag; }, [&](bool on) { flag = on, ++writes; }});
    EXPECT_FALSE(panel.toggle()->isChecked());
    QTest::mouseClick(panel.toggle(), Qt::LeftButton);
    EXPECT_TRUE(flag);
    // A count of one also rules out a second write when the toggle is set again from the getter.
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(panel.toggle()->isChecked());
    // The owner changes its flag: the panel shows it on refresh; an owner that refuses a write wins.
    flag = false;
    panel.refresh();
    EXPECT_FALSE(panel.toggle()->isChecked());
    // This getter stays true and the setter only counts. The click must still attempt the write,
    // taking the count from 1 to 2, and the toggle must then return to what the getter says.
    WhatsNewTogglePanel stubborn("Enable", "Sub", {[] { return true; }, [&](bool) { ++writes; }});
    QTest::mouseClick(stubborn.toggle(), Qt::LeftButton);
    EXPECT_EQ(writes, 2);
    EXPECT_TRUE(stubborn.toggle()->isChecked());
    EXPECT_EQ(stubborn.toggle()->accessibleName(), "Enable");
}

TEST(StudioChoicePanel, ShowsTheCallersValueFromTheStart) {
    // Both starting values are tried, so a toggle with a fixed initial state would fail one round.
    for (bool keep : {true, false}) {
        bool keepStudio = keep;
        StudioChoicePanel panel({[&] { return keepStudio; }, [&](bool on) { keepStudio = on; }});
        EXPECT_EQ(panel.panel()->toggle()->isChecked(), keep);
        QTest::mouseClick(panel.panel()->toggle(), Qt::LeftButton);
        EXPECT_EQ(keepStudio, !keep);
        QStringList texts;
        for (auto* label : panel.findChildren<QLabel*>()) texts << label->text();
        // The list is compared whole, so an additional label anywhere inside the panel, or another
        // order, fails here.
        EXPECT_EQ(texts, (QStringList{"Enable Plix Studio",
                                      "Recommended \u2013 even if you are already using coding agents."}));
    }
}

}  // namespace
}  // namespace plix
