/*
 * Checks how references to PHP files are found in log text and how the text view turns them into
 * links that a double click opens. findLogFileLinks yields offsets, a path and a line; the view
 * keeps them with an editor address and looks them up by character position. The address depends
 * on the process-wide default_ide setting, which the fixture sets and removes around the view
 * tests. Selection changes are announced only from the event loop, so that test waits for the
 * signal.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>

#include "app/logs/views/LogTextView.h"
#include "app/logs/views/LogViewStyle.h"
#include "app/logs/views/tests/ViewFixtures.h"
#include "app/sites/IDEHelper.h"

using namespace plix;
using namespace plix::testing;

namespace {

// One link as a reader sees it. The defaulted comparison lets whole lists be compared with
// EXPECT_EQ.
struct Found {
    QString linked, path, line;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Found.
// Without it a failure would print raw bytes.
void PrintTo(const Found& f, std::ostream* os) {
    *os << f.linked.toStdString() << " → " << f.path.toStdString() << ":" << f.line.toStdString();
}

// Cuts the linked text out by start and length, so a wrong offset shows up as wrong text and the
// cases need no numbers.
QList<Found> found(const QString& text) {
    QList<Found> all;
    for (const LogFileLink& link : findLogFileLinks(text))
        all.append({text.mid(link.start, link.length), link.path, link.line});
    return all;
}

TEST(LogFileLinks, OnlyAbsolutePhpReferencesWithALineInParenthesesLink) {
    struct Case {
        QString text;
        QList<Found> links;
    };
    // A path holds no space. In these cases a slash inside a word starts a link only if an earlier
    // word on the same line began an absolute path that has not yet ended in a reference:
    // "/Users/dev/My Site/app/x.php(3)" links "/app/x.php(3)". After the finished "/a.php(1)",
    // "b/c.php(2)" links nothing, and a line break ends the search in the same way. A digit in the
    // parentheses and a name before ".php" are required too.
    const QList<Case> cases{
        {"#0 /Users/dev/Sites/shop/app/Models/Order.php(48): save()",
         {{"/Users/dev/Sites/shop/app/Models/Order.php(48)", "/Users/dev/Sites/shop/app/Models/Order.php", "48"}}},
        {"app/Order.php(48)", {}},
        {"#1 vendor/x/Y.php(3): f()", {}},
        {"/app/Order.php:48", {}},
        {"/app/Order.php()", {}},
        {"/.php(1)", {}},
        {"/Users/dev/My Site/app/x.php(3)", {{"/app/x.php(3)", "/app/x.php", "3"}}},
        {"/a/My Big Site/b.php(7) done", {{"/b.php(7)", "/b.php", "7"}}},
        {"/a.php(1) b/c.php(2)", {{"/a.php(1)", "/a.php", "1"}}},
        {"/srv/a.php(1) /srv/b.php(22) and /srv/c.php(333)",
         {{"/srv/a.php(1)", "/srv/a.php", "1"},
          {"/srv/b.php(22)", "/srv/b.php", "22"},
          {"/srv/c.php(333)", "/srv/c.php", "333"}}},
        // Greedy within a word: the last reference of the word ends the path.
        {"/a.php(1)/b.php(2)", {{"/a.php(1)/b.php(2)", "/a.php(1)/b.php", "2"}}},
        {"/old/dir\nSite/x.php(3)", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.text), c.links) << c.text.toStdString();
}

class LogTextViewTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UserDefaults::standard().set("default_ide", QString("vscode")); }
    // The defaults are shared by the whole process, so the editor choice must not reach later
    // tests.
    void TearDown() override { platform::UserDefaults::standard().remove("default_ide"); }
};

TEST_F(LogTextViewTest, LinksCarryTheEditorAddressAndAreRebuiltOnlyForANewText) {
    const QString text = "#0 /Users/dev/Sites/shop/app/Models/Order.php(48): save()\n#1 /srv/a.php(1) /srv/b.php(2)";
    LogTextView view(text);
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_EQ(view.font().family(), logstyle::monospacedFont(14).family());
    EXPECT_EQ(view.linkPasses(), 1);
    // The address is built by the same helper the view should use, so this test does not depend on
    // its format beyond the scheme.
    const QString expected = IDEHelper::editorURL("/Users/dev/Sites/shop/app/Models/Order.php", QString("48"));
    EXPECT_TRUE(expected.startsWith("vscode://"));
    // "#0 " fills positions 0 to 2, so the path starts at 3.
    EXPECT_EQ(view.linkAt(2), std::nullopt);
    EXPECT_EQ(view.linkAt(3), expected) << "the link starts at the path";
    // One past the closing parenthesis: the range is half open, with end - 1 inside and end
    // outside.
    const int end = int(text.indexOf("(48)")) + 4;
    EXPECT_EQ(view.linkAt(end - 1), expected) << "and covers the line in parentheses";
    EXPECT_EQ(view.linkAt(end), std::nullopt);
    // The last link ends exactly at the end of the text, and that position is already outside it.
    EXPECT_EQ(view.linkAt(int(text.size())), std::nullopt);
    EXPECT_EQ(view.linkAt(int(text.indexOf("/srv/b.php"))), IDEHelper::editorURL("/srv/b.php", QString("2")));

    // The same text again: no new pass, the selection kept.
    QTextCursor cursor = view.textCursor();
    // A selection from 5 to 9 acts as a marker: replacing the document's text would lose it.
    cursor.setPosition(5);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    view.setText(text);
    EXPECT_EQ(view.linkPasses(), 1);
    EXPECT_EQ(view.textCursor().selectionStart(), 5);
    EXPECT_EQ(view.textCursor().selectionEnd(), 9);
    view.setText("plain /x/y.php(9)");
    EXPECT_EQ(view.linkPasses(), 2);
    EXPECT_EQ(view.links().size(), 1);
    // "plain " takes six characters, so the new link starts at 6. Position 3, which began a link
    // in the old text, is now plain.
    EXPECT_EQ(view.linkAt(6), IDEHelper::editorURL("/x/y.php", QString("9")));
    EXPECT_EQ(view.linkAt(3), std::nullopt) << "the old links are gone";
}

TEST_F(LogTextViewTest, ADoubleClickOpensTheLinkUnderItAndNothingElse) {
    UrlCatcher opened({"vscode"});
    const QString text = "x /srv/shop/app/Order.php(48) y\nplain text";
    LogTextView view(text);
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Gives a point a quarter or three quarters into a character. A point in the right half
    // resolves to the position after the character, so the two halves of the same parenthesis give
    // different results.
    auto pointAt = [&](int position, bool rightHalf) {
        QTextCursor cursor(view.document());
        cursor.setPosition(position);
        const QRect caret = view.cursorRect(cursor);
        const int advance = view.fontMetrics().horizontalAdvance(text.at(position));
        return QPoint(caret.left() + (rightHalf ? advance * 3 / 4 : advance / 4), caret.center().y());
    };
    const int last = int(text.indexOf(")"));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointAt(int(text.indexOf("plain")), false));
    // The right half of ")" resolves to the position after the link, so nothing opens.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointAt(last, true));
    // Far below the two lines of text, where no character lies under the pointer.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(20, 280));
    // The misses are checked before the hits, so an address opened by mistake is not hidden among
    // the expected ones.
    EXPECT_TRUE(opened.urls.isEmpty()) << opened.urls.value(0).toString().toStdString();
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointAt(last, false));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointAt(4, false));
    ASSERT_EQ(opened.urls.size(), 2);
    // The double slash is expected: the prefix ends in a slash and the absolute path begins with
    // one.
    EXPECT_EQ(opened.urls[0].toString(), "vscode://file//srv/shop/app/Order.php:48");
}

TEST_F(LogTextViewTest, OptionsDecideRulerScrollBarsAndWrapping) {
    const QString longLine = QString("word ").repeated(400);
    LogTextView bare(longLine);
    EXPECT_EQ(bare.lineNumberArea(), nullptr);
    EXPECT_EQ(bare.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(bare.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(bare.lineWrapMode(), QPlainTextEdit::NoWrap);

    LogTextView ruled(longLine, {LogTextView::Options::highlightSelectedLine});
    ASSERT_NE(ruled.lineNumberArea(), nullptr);
    EXPECT_EQ(ruled.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_FALSE(ruled.extraSelections().isEmpty()) << "the selected line is highlighted";
    // The new options no longer contain highlightSelectedLine, yet the ruler that came with it
    // remains; only the wrapping follows.
    ruled.setOptions({LogTextView::Options::wrapLines});
    EXPECT_EQ(ruled.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_NE(ruled.lineNumberArea(), nullptr) << "the ruler stays as made";

    int given = 0;
    // The arithmetic records order and count: 0 + 1, then times 10, gives 10. The reverse order
    // gives 1, and a text not yet set when the first plug-in runs gives 1000.
    LogTextView plugged(
        "x", {}, {[&](LogTextView& v) { given += v.text() == "x" ? 1 : 100; }, [&](LogTextView&) { given *= 10; }});
    EXPECT_EQ(given, 10) << "each plug-in once, in order";
}

TEST_F(LogTextViewTest, SelectionAndFindAreWrittenBackAfterTheNotification) {
    LogTextView view("alpha beta\ngamma beta");
    view.show();
    QSignalSpy selections(&view, &LogTextView::selectionWritten);
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(6);
    cursor.setPosition(10, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    // The cursor has already moved, but the signal waits for the event loop.
    EXPECT_EQ(selections.count(), 0) << "not while the view is still notifying";
    ASSERT_TRUE(selections.wait(5000));
    // Start and length, not start and end: "beta" covers 6 to 10, so the length is 4.
    EXPECT_EQ(view.selection(), (LogTextView::Selection{6, 4}));

    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(view.findBar()->isVisible());
    QTest::keyClicks(view.findField(), "gam");
    EXPECT_EQ(view.textCursor().selectedText(), "gam");
    // "alpha beta" has 10 characters and the line break is one more, so the second line starts at
    // 11. Typing alone selects the match, without Return.
    EXPECT_EQ(view.textCursor().selectionStart(), 11);
}

}  // namespace
