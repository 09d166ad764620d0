// The split view of one mail: the inspector follows the model's flag for each new mail, stays collapsed while
// switched off, and the divider position is kept for the next mail.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTableWidget>
#include <QWebEnginePage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/web/MailContentView.h"
#include "app/mail/views/MailDetailView.h"
#include "app/mail/views/MailHeadersView.h"
#include "app/mail/views/MailSplitView.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"
#include "app/services/ServiceViewModel.h"

namespace plix {
namespace {

// The views under test ask nothing here: an alert is a fault.
int unexpectedAlert(const ServiceAlert& alert) {
    ADD_FAILURE() << "unexpected alert: " << alert.messageText.toStdString();
    return int(alert.buttons.size()) - 1;
}

// Waits until the page's text holds needle, with one request to the renderer at a time: a request per turn of the
// event loop floods a busy renderer, and an answer may still come after the wait gave up, so it goes to a shared
// record rather than the caller's variable.
bool waitForText(QWebEnginePage* page, const QString& needle, QString& shown) {
    struct Reading {
        bool pending = false;
        QString text;
    };
    auto reading = std::make_shared<Reading>();
    const bool found = QTest::qWaitFor(
        [&] {
            if (reading->text.contains(needle)) return true;
            if (!reading->pending) {
                reading->pending = true;
                page->toPlainText([reading](const QString& value) {
                    reading->text = value;
                    reading->pending = false;
                });
            }
            return false;
        },
        120000);
    shown = reading->text;
    return found;
}

platform::store::Context& store() { return PersistenceController::shared().container.viewContext(); }

struct SplitFixture {
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.plist"))};
    MailViewModel model{store()};

    std::unique_ptr<MailSplitView> show(int width = 1000) {
        auto view = std::make_unique<MailSplitView>(model, store().insert<CDMail>(), defaults, unexpectedAlert);
        view->resize(width, 500);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
};

bool waitForCollapsed(const MailSplitView& view, bool collapsed) {
    return QTest::qWaitFor([&] { return view.isInspectorCollapsed() == collapsed; }, 5000);
}

}  // namespace

TEST(MailSplitViewTest, EachNewMailTakesTheModelsInspectorFlag) {
    SplitFixture f;
    ASSERT_TRUE(f.model.showRightSidebar());
    auto first = f.show();
    EXPECT_EQ(f.model.splitViewController.data()->parent(), first.get());
    EXPECT_TRUE(first->showInspector());
    EXPECT_FALSE(first->isInspectorCollapsed());
    EXPECT_GE(first->sizes()[0], MailSplitView::leftMinimumWidth);
    EXPECT_GE(first->sizes()[1], MailSplitView::rightMinimumWidth);

    // Hidden on this mail only: the next mail shows it again.
    first->toggleCustomInspector();
    EXPECT_FALSE(first->showInspector());
    EXPECT_TRUE(waitForCollapsed(*first, true));
    first.reset();
    EXPECT_TRUE(f.model.splitViewController.isNull());
    auto second = f.show();
    EXPECT_FALSE(second->isInspectorCollapsed());

    // Through the model (the toolbar): animated, and the next mail follows.
    f.model.toggleRightSidebar();
    EXPECT_FALSE(second->showInspector());
    EXPECT_FALSE(second->isInspectorCollapsed());  // still on its way
    EXPECT_TRUE(waitForCollapsed(*second, true));
    second.reset();
    auto third = f.show();
    EXPECT_FALSE(third->showInspector());
    EXPECT_TRUE(third->isInspectorCollapsed());
    f.model.toggleRightSidebar();
    EXPECT_TRUE(waitForCollapsed(*third, false));
    EXPECT_GE(third->sizes()[1], MailSplitView::rightMinimumWidth);
}

TEST(MailSplitViewTest, AnInspectorSwitchedOffStaysCollapsedThroughResizesAndDrags) {
    SplitFixture f;
    f.model.setShowRightSidebar(false);
    auto view = f.show();
    EXPECT_TRUE(view->isInspectorCollapsed());
    for (int width : {1400, 700, 1200}) {
        view->resize(width, 500);
        QCoreApplication::processEvents();
        EXPECT_TRUE(view->isInspectorCollapsed()) << width;
        EXPECT_FALSE(view->showInspector());
    }
    // A drag that uncovers it: collapsed again at once.
    view->moveDivider(600);
    EXPECT_TRUE(view->isInspectorCollapsed());
}

TEST(MailSplitViewTest, TheDividerPositionIsKeptForTheNextMail) {
    SplitFixture f;
    auto first = f.show();
    const int defaultLeft = first->sizes()[0];
    first->moveDivider(560);
    ASSERT_EQ(first->sizes()[0], 560);
    ASSERT_NE(defaultLeft, 560);
    first.reset();
    auto second = f.show();
    EXPECT_EQ(second->sizes()[0], 560);
    EXPECT_FALSE(second->isInspectorCollapsed());

    // Kept across restarts: the store is the defaults file.
    second.reset();
    platform::UserDefaults reread(f.defaults.filePath());
    EXPECT_TRUE(reread.data(MailSplitView::stateKey()).has_value());

    // The kept state of a hidden inspector does not win over the flag, nor a flag off over a kept shown one.
    f.model.setShowRightSidebar(false);
    auto hidden = f.show();
    EXPECT_TRUE(hidden->isInspectorCollapsed());
    f.model.setShowRightSidebar(true);
    hidden.reset();
    auto shown = f.show();
    EXPECT_FALSE(shown->isInspectorCollapsed());
    EXPECT_EQ(shown->sizes()[0], 560);

    // Unreadable kept data is ignored.
    f.defaults.set(MailSplitView::stateKey(), QByteArray("\x01garbage"));
    shown.reset();
    auto fresh = f.show();
    EXPECT_FALSE(fresh->isInspectorCollapsed());
    EXPECT_GE(fresh->sizes()[0], MailSplitView::leftMinimumWidth);
}

// The window's grab once the body's dark text is drawn in it; null when it is not within a minute.
QImage grabWhenDrawn(QWidget& window, QWidget& body) {
    const QRect area(body.mapTo(&window, QPoint(0, 0)), body.size());
    QImage shot;
    const bool drawn = QTest::qWaitFor(
        [&] {
            shot = window.grab().toImage();
            int dark = 0;
            for (int y = area.top(); y < area.bottom(); y += 2)
                for (int x = area.left(); x < area.right(); x += 2) dark += qGray(shot.pixel(x, y)) < 100;
            return dark > 100;
        },
        60000);
    return drawn ? shot : QImage();
}

// The window as a user sees a plain-text mail (as PHP's mail() sends it): its text in the body and every header
// as "Name: value", also for a record that kept only the value. The screenshot goes to the build folder.
TEST(MailSplitViewTest, APlainTextMailShowsItsTextAndNamedHeaders) {
    SplitFixture f;
    auto mail = store().insert<CDMail>();
    mail->setId(QStringLiteral("id_plain"));
    mail->setSubject(QStringLiteral("Your order has shipped"));
    mail->setDate(QDateTime::currentDateTimeUtc());
    const QString text = QStringLiteral(
        "Hello Ann,\n\nyour order #1042 has shipped. Track it at https://shop.example.test/track/1042.\n\n"
        "Questions? Write to help@shop.example.test.\n\n-- \nThe Shop <shop@example.test>");
    mail->setText(text);
    for (const auto& [type, address] : {std::pair{"from", "shop@example.test"}, std::pair{"to", "ann@example.test"}}) {
        auto record = store().insert<CDMailAddress>();
        record->setType(QString::fromLatin1(type));
        record->setAddress(QString::fromLatin1(address));
        record->setMail(mail);
    }
    const std::pair<const char*, const char*> headers[] = {{"Subject", "Subject: Your order has shipped"},
                                                           {"From", "From: The Shop <shop@example.test>"},
                                                           {"To", "To: ann@example.test"},
                                                           {"MIME-Version", "1.0"},
                                                           {"Content-Transfer-Encoding", "7bit"}};
    for (const auto& [key, line] : headers) {
        auto record = store().insert<CDMailHeader>();
        record->setKey(QString::fromLatin1(key));
        record->setLine(QString::fromLatin1(line));
        record->setMail(mail);
    }
    MailSplitView view(f.model, mail, f.defaults, unexpectedAlert);
    view.resize(1100, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ContentWebView* body = static_cast<ContentView*>(view.detailView()->contentView())->webView();
    QString shown;
    ASSERT_TRUE(waitForText(body->page(), QStringLiteral("order #1042"), shown));
    EXPECT_EQ(shown.trimmed(), text);

    auto* table = view.findChild<HeadersView*>()->table();
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows << qobject_cast<HeaderLineView*>(table->cellWidget(row, 0))->text();
    EXPECT_EQ(rows, (QStringList{"Content-Transfer-Encoding: 7bit", "From: The Shop <shop@example.test>",
                                 "MIME-Version: 1.0", "Subject: Your order has shipped", "To: ann@example.test"}));

    QImage shot = grabWhenDrawn(view, *body);
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/mail-window-screenshots"));
    EXPECT_TRUE(shot.save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/mail-window-screenshots/plain-text-mail.png")));

    // With both parts the body offers both, the HTML first.
    mail->setHtml(QStringLiteral(
        "<h2 style=\"font-family:sans-serif\">Your order has shipped</h2><p>Track it <a href=\"https://shop.example.test/track/1042\">here</a>.</p>"));
    MailSplitView both(f.model, mail, f.defaults, unexpectedAlert);
    both.resize(1100, 640);
    both.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&both));
    auto* content = static_cast<ContentView*>(both.detailView()->contentView());
    ASSERT_TRUE(waitForText(content->webView()->page(), QStringLiteral("Track it here"), shown)) << shown.toStdString();
    EXPECT_TRUE(content->bodyChoice()->isVisibleTo(&both));
    EXPECT_EQ(content->webView()->bodies(), (QList<MailBody>{MailBody::html, MailBody::text}));
    shot = grabWhenDrawn(both, *content->webView());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/mail-window-screenshots/html-and-text-mail.png")));
}

}  // namespace plix
