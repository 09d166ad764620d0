// The terminal output views offscreen in the light and the dark appearance: the palette, run formats, the text of
// the rows, following the newest line, and the key-value rows' alignment, break characters, copying, the "Copied"
// badge and the cursor stack. Screenshots of both appearances go to the build's "terminal-views-screenshots".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/terminal/views/FollowNewestOutput.h"
#include "app/terminal/views/TerminalKeyValueView.h"
#include "app/terminal/views/TerminalOutputView.h"
#include "app/terminal/views/TerminalPalette.h"
#include "platform/ui/NamedColor.h"

namespace plix {
namespace {

using Color = TerminalScreen::Color;
using Style = TerminalScreen::Style;
using Row = TerminalKeyValueView::Row;

// The style's standard palette serves as the light appearance; the dark one replaces six roles in
// it. All three colour groups are set, since a window that is not active or a disabled widget
// draws from another group and would otherwise stay light.
QPalette appearance(bool dark) {
    QPalette palette = QApplication::style()->standardPalette();
    if (!dark) return palette;
    const QColor window(0x2b, 0x2b, 0x2b), text(0xe6, 0xe6, 0xe6), base(0x1e, 0x1e, 0x1e);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    return palette;
}

QColor grey(int level) { return QColor(level, level, level); }

// The cases take the edges of the index ranges: 16 and 231 are the ends of the colour cube, 232
// and 255 those of the grey ramp, where 255 gives 8 + 10 * 23 = 238. Index 21 has n = 5 and so
// only the blue step at 5, which is 255.
TEST(TerminalPalette, IndexedAndRgbColoursInBothAppearances) {
    for (const bool dark : {false, true}) {
        // The expected greys are written out instead of read from terminalAppearanceColors, so a
        // change there is noticed here.
        const QColor text = dark ? QColor::fromRgbF(0.88f, 0.88f, 0.88f) : QColor::fromRgbF(0.16f, 0.16f, 0.16f);
        const struct {
            Color color;
            bool partner;
            QColor expected;
        } cases[] = {
            {Color::indexed(0), false, text},
            {Color::indexed(0), true, Qt::black},
            {Color::indexed(7), false, text},
            {Color::indexed(7), true, Qt::white},
            {Color::indexed(15), true, Qt::white},
            {Color::indexed(1), false, *platform::ui::systemColor("red", dark)},
            {Color::indexed(10), false, *platform::ui::systemColor("green", dark)},
            {Color::indexed(3), false,
             dark ? *platform::ui::systemColor("yellow", true) : QColor::fromRgbF(0.68f, 0.5f, 0.0f)},
            {Color::indexed(12), false, *platform::ui::systemColor("blue", dark)},
            {Color::indexed(5), false, *platform::ui::systemColor("purple", dark)},
            {Color::indexed(14), false, *platform::ui::systemColor("cyan", dark)},
            {Color::indexed(8), false,
             dark ? QColor::fromRgbF(0.6f, 0.6f, 0.6f) : QColor::fromRgbF(0.45f, 0.45f, 0.45f)},
            {Color::indexed(16), false, Qt::black},
            {Color::indexed(21), false, QColor(0, 0, 255)},
            {Color::indexed(196), false, QColor(255, 0, 0)},
            {Color::indexed(208), false, QColor(255, 135, 0)},
            {Color::indexed(231), false, QColor(255, 255, 255)},
            {Color::indexed(232), false, grey(8)},
            {Color::indexed(255), false, grey(238)},
            {Color::rgb(1, 2, 3), false, QColor(1, 2, 3)},
        };
        for (const auto& c : cases)
            EXPECT_EQ(terminalColor(c.color, c.partner, dark), c.expected)
                << "index " << int(c.color.index) << (dark ? " dark" : " light");
    }
    EXPECT_FALSE(isDarkAppearance(appearance(false)));
    EXPECT_TRUE(isDarkAppearance(appearance(true)));
}

TEST(TerminalPalette, RunFormatsApplyInverseDimAndLines) {
    const QFont font = terminalFont(11);
    const QColor textBackground(Qt::white);
    const QColor text = terminalAppearanceColors(false).defaultText;
    // Each call starts from a default Style, so a case shows the effect of the attributes it sets
    // and nothing left from the one before.
    auto format = [&](auto change) {
        Style style;
        change(style);
        return terminalRunFormat(style, font, false, textBackground);
    };

    const QTextCharFormat plain = format([](Style&) {});
    EXPECT_EQ(plain.foreground().color(), text);
    EXPECT_FALSE(plain.hasProperty(QTextFormat::BackgroundBrush)) << "no background unless the run has one";
    EXPECT_EQ(plain.font().family(), font.family());
    EXPECT_EQ(plain.font().pointSizeF(), 11);

    const QTextCharFormat inverse = format([](Style& s) { s.inverse = true; });
    EXPECT_EQ(inverse.foreground().color(), textBackground);
    EXPECT_EQ(inverse.background().color(), text);

    const QTextCharFormat inverseDim = format([](Style& s) { s.inverse = s.dim = true; });
    // rgb() leaves the alpha out, so the colour is compared here and the dimming on its own below,
    // where 0.55 is allowed a little rounding.
    EXPECT_EQ(inverseDim.foreground().color().rgb(), textBackground.rgb());
    EXPECT_NEAR(inverseDim.foreground().color().alphaF(), 0.55, 0.01);

    // Red on blue turns into blue on red. Both colours are set, so they are swapped and
    // textBackground plays no part.
    const QTextCharFormat swapped = format([](Style& s) {
        s.inverse = true;
        s.foreground = Color::indexed(1);
        s.background = Color::indexed(4);
    });
    EXPECT_EQ(swapped.foreground().color(), *platform::ui::systemColor("blue", false));
    EXPECT_EQ(swapped.background().color(), *platform::ui::systemColor("red", false));

    // Black on blue is black; as a background, black has no partner and is the default text colour.
    EXPECT_EQ(format([](Style& s) {
                  s.foreground = Color::indexed(0);
                  s.background = Color::indexed(4);
              })
                  .foreground()
                  .color(),
              QColor(Qt::black));
    EXPECT_EQ(format([](Style& s) { s.background = Color::indexed(0); }).background().color(), text);
    EXPECT_EQ(format([](Style& s) { s.background = Color::indexed(7); }).background().color(), text);

    const QTextCharFormat decorated =
        format([](Style& s) { s.bold = s.italic = s.underline = s.strikethrough = true; });
    EXPECT_EQ(decorated.font().weight(), QFont::Bold);
    EXPECT_TRUE(decorated.font().italic());
    EXPECT_TRUE(decorated.fontUnderline());
    EXPECT_TRUE(decorated.fontStrikeOut());
    EXPECT_EQ(plain.font().weight(), QFont::Normal);
}

TEST(TerminalOutputView, OneLinePerRowWithTheRunsFormats) {
    TerminalOutputView view(11);
    view.setLines({});
    EXPECT_EQ(view.toPlainText(), "");
    Style red;
    red.foreground = Color::indexed(1);
    // The middle row has no runs but still takes its line, hence the two line ends in a row and
    // the three blocks.
    view.setLines({{{"a", {}}, {"red", red}}, {}, {{"c", {}}}});
    EXPECT_EQ(view.toPlainText(), "ared\n\nc");
    ASSERT_EQ(view.document()->blockCount(), 3);
    const QTextBlock first = view.document()->firstBlock();
    // Qt joins neighbouring text of equal format into one fragment; the two runs differ in colour,
    // so they stay apart and can be read in order.
    QTextBlock::iterator fragments = first.begin();
    EXPECT_EQ(fragments.fragment().text(), "a");
    ++fragments;
    EXPECT_EQ(fragments.fragment().text(), "red");
    EXPECT_EQ(fragments.fragment().charFormat().foreground().color(), terminalColor(Color::indexed(1), false, false));
    // The distance is logicalDpiY() / 72 pixels, about 1.33 at 96 dpi, so the test asks only for
    // more than 0.
    EXPECT_GT(first.blockFormat().lineHeight(), 0) << "one point more between lines";
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);

    // In the dark the default text colour is light.
    QWidget window;
    // The palette is set before the child is made, so the view inherits it and setLines already
    // builds with the dark colours.
    window.setPalette(appearance(true));
    auto* dark = new TerminalOutputView(11, &window);
    dark->setLines({{{"x", {}}}});
    EXPECT_EQ(dark->document()->firstBlock().begin().fragment().charFormat().foreground().color(),
              terminalAppearanceColors(true).defaultText);
}

// Takes one view through the whole cycle: top, following, scrolled away, following again. The
// steps build on each other, so their order matters.
TEST(FollowNewestOutput, OpensAtTheBottomAndFollowsUntilScrolledUp) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new TerminalOutputView(11);
    layout->addWidget(view);
    window.resize(300, 160);
    auto rows = [](int count) {
        TerminalOutputView::Lines lines;
        for (int i = 0; i < count; ++i) lines.append({{QStringLiteral("line %1").arg(i), {}}});
        return lines;
    };
    view->setLines(rows(60));
    window.show();
    QScrollBar* bar = view->verticalScrollBar();
    // The range is known only once the shown view has laid out its text; with a range of 0,
    // comparing the value with the maximum would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }));
    EXPECT_EQ(bar->value(), 0) << "without the modifier the view opens at the top";
    FollowNewestOutput* follow = FollowNewestOutput::apply(view);
    EXPECT_EQ(bar->value(), bar->maximum());

    // setLines puts the old scroll value back, which may now lie above the new end;
    // FollowNewestOutput has to pull it down again, possibly after a later layout, hence the wait.
    for (int count : {80, 120}) {
        view->setLines(rows(count));
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }));
        EXPECT_TRUE(follow->isFollowing());
    }
    // The user scrolls up a page: the place is kept while lines arrive.
    const int maximumBefore = bar->maximum();
    // triggerAction emits actionTriggered as the wheel and the keys do; a plain setValue would not
    // count as the user's scrolling and would be taken back.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int place = bar->value();
    EXPECT_LT(place, maximumBefore);
    EXPECT_FALSE(follow->isFollowing());
    view->setLines(rows(160));
    // Lets a pending layout finish, so a jump to the end that comes late would still be caught.
    QApplication::processEvents();
    // Shows that the content did grow; with an unchanged range the kept place would prove nothing.
    EXPECT_GT(bar->maximum(), maximumBefore);
    EXPECT_EQ(bar->value(), place) << "a user who scrolled up keeps the place";
    // Back at the bottom it follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // The action is reported with the slider already at the maximum, so following resumes before
    // the value changes.
    EXPECT_TRUE(follow->isFollowing());
    view->setLines(rows(200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }));

    // Applied before the view is first shown, it opens at the bottom too.
    QWidget second;
    auto* secondLayout = new QVBoxLayout(&second);
    auto* fresh = new TerminalOutputView(11);
    secondLayout->addWidget(fresh);
    second.resize(300, 160);
    fresh->setLines(rows(60));
    // The range may still be short of its final size here; following is on from the start, so a
    // range change at showing carries the view to the end.
    FollowNewestOutput::apply(fresh);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    // Rules out an empty range, where value and maximum would both be 0.
    EXPECT_GT(fresh->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return fresh->verticalScrollBar()->value() == fresh->verticalScrollBar()->maximum(); }));
}

TEST(TerminalKeyValueView, KeysAlignAndValuesBreakOnlyAfterSlashes) {
    EXPECT_EQ(TerminalKeyValueView::keyColumnWidth({}), 2);
    const QList<Row> rows{{"a", "1", std::nullopt, false}, {"abc", "2", std::nullopt, false}};
    // "abc" has 3 characters and 2 are added, so "a" gets 4 spaces and "abc" 2.
    EXPECT_EQ(TerminalKeyValueView::keyColumnWidth(rows), 5);
    EXPECT_EQ(TerminalKeyValueView::paddedKey("a", 5), "a    ");
    EXPECT_EQ(TerminalKeyValueView::paddedKey("abc", 5), "abc  ");
    // A key counts its user-perceived characters: e and a combining accent are one.
    EXPECT_EQ(TerminalKeyValueView::keyColumnWidth({{"e\u0301", "", std::nullopt, false}}), 3);
    EXPECT_EQ(TerminalKeyValueView::displayedValue("/usr/local/bin"), "/\u200Busr/\u200Blocal/\u200Bbin");
    // Both dots and the hyphen are followed by U+2060, which has no width, so the text looks the
    // same but stays together.
    EXPECT_EQ(TerminalKeyValueView::displayedValue("1.2.3-beta"), "1.\u20602.\u20603-\u2060beta");

    TerminalKeyValueView empty({}, 11);
    EXPECT_TRUE(empty.findChildren<QLabel*>().isEmpty());

    TerminalKeyValueView view(rows, 11);
    EXPECT_EQ(view.keyLabel("a")->text(), "a    ");
    EXPECT_EQ(view.keyLabel("abc")->text(), "abc  ");
    EXPECT_EQ(view.valueLabel("abc")->text(), "2");
    EXPECT_TRUE(view.valueLabel("a")->wordWrap());
}

// A shown window with three rows: one in the default colour, one in a colour of its own and one
// that is not copyable. The clipboard and the override cursor belong to the application, so SetUp
// gives the first a known text and TearDown empties the stack of the second.
class KeyValueCopying : public ::testing::Test {
protected:
    void SetUp() override {
        window.setPalette(appearance(false));
        auto* layout = new QVBoxLayout(&window);
        view = new TerminalKeyValueView({{"path", "/usr/local/bin", std::nullopt, true},
                                         {"version", "1.2.3-beta", QColor(Qt::darkGreen), true},
                                         {"php", "8.3", std::nullopt, false}},
                                        11);
        layout->addWidget(view);
        window.resize(400, 120);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::clipboard()->setText("before");
    }
    void TearDown() override {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    }
    // Sends the event straight to the widget, so the tests choose the order of enters and leaves
    // and do not depend on where the pointer is.
    static void enter(QWidget* widget) {
        QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(widget, &event);
    }
    static void leave(QWidget* widget) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    }
    static int cursorStackDepth() {
        // Popping every entry tells the depth; the entries are put back.
        QList<Qt::CursorShape> shapes;
        while (const QCursor* cursor = QGuiApplication::overrideCursor()) {
            // The top comes off first; prepending leaves the list from bottom to top, the order in
            // which it has to be pushed back.
            shapes.prepend(cursor->shape());
            QGuiApplication::restoreOverrideCursor();
        }
        for (Qt::CursorShape shape : shapes) QGuiApplication::setOverrideCursor(shape);
        return int(shapes.size());
    }
    QWidget window;
    TerminalKeyValueView* view = nullptr;
};

TEST_F(KeyValueCopying, AClickCopiesTheValueUnchangedAndShowsCopiedFor1500ms) {
    QAbstractButton* path = view->copyButton("path");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->accessibleName(), "Copy path");
    EXPECT_EQ(path->accessibleDescription(), "/usr/local/bin");
    QTest::mouseClick(path, Qt::LeftButton);
    // The shown text has break characters after its slashes; the clipboard gets the value without
    // them.
    EXPECT_EQ(QApplication::clipboard()->text(), "/usr/local/bin");
    EXPECT_TRUE(view->showsCopied("path"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->badge("path")->isVisible(); }));

    // A second copy moves the badge at once and restarts its time.
    QTest::qWait(700);
    // Started before the copy, so the measured time cannot come out shorter than the badge's own
    // wait.
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    view->copy("version");
    EXPECT_EQ(QApplication::clipboard()->text(), "1.2.3-beta");
    EXPECT_TRUE(view->showsCopied("version"));
    EXPECT_FALSE(view->showsCopied("path"));
    // Without a restart the first wait would end about 1500 - 700 = 800 ms after the second copy,
    // well under the 1450 asked for below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->copiedKey(); }, 5000));
    EXPECT_GE(sinceSecond.elapsed(), TerminalKeyValueView::copiedShownMs - 50);
    // The key is cleared first; the badge itself goes only after its fade out of 200 ms, hence the
    // second wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->badge("version")->isVisible(); }));
}

TEST_F(KeyValueCopying, ARowThatIsNotCopyableNeitherCopiesNorChangesTheCursor) {
    EXPECT_EQ(view->copyButton("php"), nullptr);
    QWidget* row = view->valueLabel("php")->parentWidget();
    enter(row);
    QTest::mouseClick(row, Qt::LeftButton);
    view->copy("php");
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_FALSE(view->copiedKey());
    EXPECT_EQ(cursorStackDepth(), 0);
    EXPECT_EQ(view->valueLabel("php")->text(), "8.\u20603");
}

TEST_F(KeyValueCopying, HoverPushesThePointingHandOnceAndLeavingRestoresTheStack) {
    QAbstractButton* path = view->copyButton("path");
    QAbstractButton* version = view->copyButton("version");
    enter(path);
    // An ASSERT because the next line dereferences the override cursor, which is null on an empty
    // stack.
    ASSERT_EQ(cursorStackDepth(), 1);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    EXPECT_EQ(view->hoveredKey(), "path");
    enter(version);  // straight onto the next row
    EXPECT_EQ(cursorStackDepth(), 1);
    EXPECT_EQ(view->hoveredKey(), "version");
    leave(path);  // the late leave of the first row changes nothing
    EXPECT_EQ(cursorStackDepth(), 1);
    leave(version);
    EXPECT_EQ(cursorStackDepth(), 0);
    EXPECT_FALSE(view->hoveredKey());

    // Going away while hovered gives the cursor back.
    enter(path);
    // The test sends no leave: hiding the window hides the view, whose hideEvent has to restore
    // the cursor.
    window.hide();
    EXPECT_EQ(cursorStackDepth(), 0);
    EXPECT_FALSE(view->hoveredKey());
}

// Both appearances with the views as the installer output and the deployment details show them.
QImage saveAppearance(bool dark, const QString& name) {
    QWidget window;
    window.setPalette(appearance(dark));
    window.setAutoFillBackground(true);
    window.resize(560, 420);
    auto* layout = new QVBoxLayout(&window);
    TerminalScreen screen(24, 1000);
    for (const char* file : {"ls-color.out", "grep-color.out", "git-log-color.out", "git-clone-progress.out"}) {
        QFile recorded(QStringLiteral(PLIX_TERMINAL_RECORDED "/") + QLatin1String(file));
        EXPECT_TRUE(recorded.open(QIODevice::ReadOnly)) << file;
        screen.feed(QString::fromUtf8(recorded.readAll()));
    }
    screen.feed(
        QStringLiteral("\x1b[1mbold\x1b[0m \x1b[2mdim\x1b[0m \x1b[3mitalic\x1b[0m \x1b[4munderline\x1b[0m "
                       "\x1b[9mstruck\x1b[0m \x1b[7minverse\x1b[0m \x1b[30;47m black on white \x1b[0m\r\n"));
    QString cube;
    // 16 to 250 in steps of 6 makes 40 cells. The first 36 have blue step 0 and run through the
    // pairs of red and green; the last four (232, 238, 244, 250) are greys.
    for (int i = 16; i < 256; i += 6) cube += QStringLiteral("\x1b[48;5;%1m ").arg(i);
    screen.feed(cube + "\x1b[0m\r\n");
    // Writes each number in its own colour, so a wrong entry can be told by its index in the
    // picture.
    for (int i = 0; i < 16; ++i) screen.feed(QStringLiteral("\x1b[38;5;%1m%2 ").arg(i).arg(i));
    screen.feed("\x1b[0m\r\n");
    auto* output = new TerminalOutputView(11);
    output->setLines(screen.styledLines());
    FollowNewestOutput::apply(output);
    layout->addWidget(output, 1);
    auto* details =
        new TerminalKeyValueView({{"server", "forge-1", std::nullopt, true},
                                  {"ip", "192.0.2.7", std::nullopt, true},
                                  {"php", "8.3", std::nullopt, false},
                                  {"path", "/home/forge/shop.example/releases/2026-12-28/public", std::nullopt, true},
                                  {"deployed", "never", QColor(0xd0, 0x80, 0x00), false}},
                                 11);
    layout->addWidget(details);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    details->copy("ip");
    EXPECT_TRUE(QTest::qWaitFor([&] { return details->badge("ip")->isVisible(); }));
    // The badge counts as visible while it is still nearly clear; 250 ms more let the fade of 150
    // end, well inside the 1500 ms it stays.
    QTest::qWait(TerminalKeyValueView::badgeFadeInMs + 100);
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/terminal-views-screenshots");
    QDir().mkpath(folder);
    // One fixed format without alpha, so that pixels are counted by their colour alone.
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(picture.save(folder + "/" + name + ".png"));
    return picture;
}

// The mean lightness of a picture (0 to 255) and how many colours it holds.
std::pair<double, qsizetype> lightnessAndColours(const QImage& picture) {
    double sum = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            sum += QColor(pixel).lightness();
            colours.insert(pixel);
        }
    // A null picture gives 0 instead of a division by 0 pixels.
    return {picture.isNull() ? 0 : sum / (double(picture.width()) * picture.height()), colours.size()};
}

TEST(TerminalViewsScreenshots, LightAndDark) {
    const auto [light, lightColours] = lightnessAndColours(saveAppearance(false, "light"));
    const auto [dark, darkColours] = lightnessAndColours(saveAppearance(true, "dark"));
    // The dark appearance is darker as a whole, and both show the output's colours: the 256-colour cube's row
    // alone has 40.
    EXPECT_GT(light, 150);
    // The bounds, 150 and 100, leave a gap, so two pictures of nearly the same lightness cannot
    // both pass.
    EXPECT_LT(dark, 100);
    // More than 40 needs colours beyond that row, from the text or the recorded output.
    EXPECT_GT(lightColours, 40);
    EXPECT_GT(darkColours, 40);
}

}  // namespace
}  // namespace plix
