// The headers inspector: the order of the lines and how they are shown.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include "app/mail/PersistenceController.h"
#include "app/mail/views/MailHeadersView.h"

namespace plix {
namespace {

std::shared_ptr<CDMail> mailWithHeaders(const QList<std::pair<std::optional<QString>, QString>>& headers) {
    auto& context = PersistenceController::shared().container.viewContext();
    auto mail = context.insert<CDMail>();
    for (const auto& [key, line] : headers) {
        auto header = context.insert<CDMailHeader>();
        header->setKey(key);
        header->setLine(line);
        header->setMail(mail);
    }
    return mail;
}

QStringList shownLines(HeadersView& view) {
    QStringList lines;
    for (int row = 0; row < view.table()->rowCount(); ++row)
        lines << qobject_cast<HeaderLineView*>(view.table()->cellWidget(row, 0))->text();
    return lines;
}

}  // namespace

TEST(MailHeadersViewTest, HeadersAreListedByNameByScalarValue) {
    const struct {
        QList<std::pair<std::optional<QString>, QString>> headers;
        QStringList lines;
    } cases[] = {
        {{{"Subject", "Subject: s"}, {"Date", "Date: d"}, {"content-type", "content-type: c"}},
         {"Date: d", "Subject: s", "content-type: c"}},
        // A missing name sorts first; names of one kind keep their stored order.
        {{{"Received", "Received: 1"}, {std::nullopt, "odd"}, {"Received", "Received: 2"}, {"A", "A: a"}},
         {"odd", "A: a", "Received: 1", "Received: 2"}},
        // By scalar value: U+FF21 comes before U+1F600, which UTF-16 units would put first.
        {{{QString::fromUcs4(U"\U0001F600"), QString::fromUcs4(U"\U0001F600: emoji")},
          {QString::fromUcs4(U"\uFF21"), QString::fromUcs4(U"\uFF21: wide")}},
         {QString::fromUcs4(U"\uFF21: wide"), QString::fromUcs4(U"\U0001F600: emoji")}},
        {{}, {}},
        // Records of older mail servers hold only the value: the row shows the name before it.
        {{{"MIME-Version", "1.0"},
          {"Content-Transfer-Encoding", "7bit"},
          {"subject", "Subject: Hi"},
          {"X-A", "X-AB: c"}},
         {"Content-Transfer-Encoding: 7bit", "MIME-Version: 1.0", "X-A: X-AB: c", "Subject: Hi"}},
    };
    for (const auto& c : cases) {
        HeadersView view(mailWithHeaders(c.headers));
        EXPECT_EQ(shownLines(view), c.lines);
    }
}

TEST(MailHeadersViewTest, TheTableHasOneHeaderColumnAndShowsLinesWhole) {
    const QString folded = QStringLiteral("Received: from a\r\n\tby b\r\n\tfor <c@x.test>; a long trace ") +
                           QString(200, QLatin1Char('z'));
    // A word longer than the row (a Message-ID) wraps inside itself instead of running out of the pane.
    const QString messageId =
        QStringLiteral("Message-ID: <") + QString(120, QLatin1Char('m')) + QStringLiteral("@wp.test>");
    MailInspectorView inspector(
        mailWithHeaders({{"Received", folded}, {"X-Tag", "X-Tag: <b>&amp;</b>"}, {"Message-ID", messageId}}));
    inspector.resize(300, 400);
    inspector.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
    auto* table = inspector.headersView()->table();
    ASSERT_EQ(table->columnCount(), 1);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Header"));
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);

    // Sorted: Message-ID, Received, X-Tag.
    auto* line = qobject_cast<HeaderLineView*>(table->cellWidget(1, 0));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), folded);
    EXPECT_EQ(line->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_TRUE(line->isReadOnly());
    EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(line->font().pointSize(), 12);
    EXPECT_TRUE(line->font().fixedPitch() || QFontInfo(line->font()).fixedPitch());
    // Markup is shown as it stands.
    EXPECT_EQ(qobject_cast<HeaderLineView*>(table->cellWidget(2, 0))->text(), QStringLiteral("X-Tag: <b>&amp;</b>"));
    // The long, folded line takes several text lines of its row; the short one fits one; the long word several.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowHeight(1) > 3 * table->rowHeight(2); }, 5000));
    EXPECT_GT(table->rowHeight(0), 2 * table->rowHeight(2));
    // Each line fits its row: nothing runs out of the pane, or under the next row.
    for (int row = 0; row < table->rowCount(); ++row) {
        auto* shown = qobject_cast<HeaderLineView*>(table->cellWidget(row, 0));
        EXPECT_LE(shown->document()->size().width(), table->columnWidth(0) + 1) << row;
        EXPECT_LE(shown->document()->size().height(), table->rowHeight(row) + 1) << row;
    }

    // Narrower, the rows grow again.
    const int before = table->rowHeight(1);
    inspector.resize(200, 400);
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->rowHeight(1) > before; }, 5000));
}

// A line that only just fits the pane: at some width the cell, a pixel narrower than the column for the grid line,
// wraps it, and then its row must have room for the second line (an address under "To:" was hidden so).
TEST(MailHeadersViewTest, ALineThatJustFitsThePaneKeepsEachOfItsLinesInSightAtEveryWidth) {
    MailInspectorView inspector(mailWithHeaders(
        {{"Subject", "Subject: Order #500"}, {"To", "To: customer500@example.com"}, {"From", "From: shop@shop.test"}}));
    inspector.resize(400, 300);
    inspector.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
    auto* table = inspector.headersView()->table();
    auto* to = qobject_cast<HeaderLineView*>(table->cellWidget(2, 0));
    ASSERT_NE(to, nullptr);
    ASSERT_EQ(to->text(), QStringLiteral("To: customer500@example.com"));
    // The widths around the one where the line starts to wrap, a pixel at a time.
    const int oneLine = to->heightForWidth(1000);
    int wrapsBelow = 0;
    for (int width = 400; width > 50 && !wrapsBelow; --width)
        if (to->heightForWidth(width) > oneLine) wrapsBelow = width + 1;
    ASSERT_GT(wrapsBelow, 0);
    const int chrome = inspector.width() - table->columnWidth(0);
    for (int column = wrapsBelow - 3; column <= wrapsBelow + 3; ++column) {
        inspector.resize(column + chrome, 300);
        // Settled: the cell laid out at its new width, and the rows fitted after it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return table->columnWidth(0) == column && to->document()->textWidth() == to->viewport()->width() &&
                       to->width() == table->visualRect(table->model()->index(2, 0)).width();
            },
            5000))
            << column;
        QCoreApplication::processEvents();
        for (int row = 0; row < table->rowCount(); ++row) {
            auto* shown = qobject_cast<HeaderLineView*>(table->cellWidget(row, 0));
            EXPECT_LE(shown->document()->size().height(), table->rowHeight(row) + 1)
                << shown->text().toStdString() << " in a column of " << column;
        }
    }
}

}  // namespace plix
