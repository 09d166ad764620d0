// The body of a caught mail: what its page may load and run, where clicked links go, bodies past the data-URL
// limit, the context menu and the source windows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineScript>

#include <memory>
#include <optional>

#include "app/mail/PersistenceController.h"
#include "app/mail/views/tests/UrlRecorder.h"
#include "app/mail/views/web/MailContentView.h"
#include "app/mail/views/tests/WebEngineReady.h"

namespace plix {

namespace {

// Inserts the record into the shared view context, which the tests in this process have in common,
// and nothing here removes it again. An argument left out stays std::nullopt, meaning the mail has
// no such part, which is not the same as a part holding an empty string.
std::shared_ptr<CDMail> makeMail(std::optional<QString> html, std::optional<QString> raw = {},
                                 std::optional<QString> text = {}) {
    auto mail = PersistenceController::shared().container.viewContext().insert<CDMail>();
    mail->setHtml(html);
    mail->setRaw(raw);
    mail->setText(text);
    return mail;
}

// The spy hears only signals sent after it is made, so call this once a load has been started and
// before its end is delivered; otherwise the wait runs its full two minutes and gives false. The
// signal's argument tells whether the load succeeded, so a failed load gives false too.
bool waitForLoad(QWebEngineView* view) {
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    return loaded.wait(120000) && loaded.first().first().toBool();
}

// The answers go to a shared record: one may come after the wait gave up, when the caller's variables are gone.
QString plainText(QWebEngineView* view) {
    // The optional tells "no answer yet" from the answer of an empty page, which is an empty
    // string and must end the wait as well.
    auto text = std::make_shared<std::optional<QString>>();
    view->page()->toPlainText([text](const QString& value) { *text = value; });
    (void)QTest::qWaitFor([&] { return text->has_value(); }, 120000);
    // With no answer in time the result is an empty text, the same as for an empty page.
    return text->value_or(QString());
}

// Runs in the application's own world, which the page's settings do not switch off.
QVariant evaluate(QWebEngineView* view, const QString& script) {
    auto result = std::make_shared<std::optional<QVariant>>();
    // A separate world shares the document with the page but not its JavaScript variables. Scripts
    // run here can therefore see what the page did to its document, such as a changed title, but
    // no globals it set.
    view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                [result](const QVariant& value) { *result = value; });
    (void)QTest::qWaitFor([&] { return result->has_value(); }, 120000);
    // A timeout gives an invalid QVariant, which the callers' conversions turn into 0, false or an
    // empty string.
    return result->value_or(QVariant());
}

// A loopback server that counts the connections it is asked for.
struct Listener {
    QTcpServer server;
    // Counts TCP connections, not requests: the listener never reads or answers, as one connection
    // is enough to show that the page reached out.
    int connections = 0;
    Listener() {
        // No port is given, so the system picks a free one and url() asks the server for it. Only
        // the loopback address is bound.
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        // The lambda keeps a pointer to this object. That holds because the sender is a member and
        // ends together with it.
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // Several connections may be waiting when one signal is handled, so the queue is
            // emptied each time.
            while (auto* socket = server.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
};

// A link over the whole page, so a click anywhere follows it.
QString wholePageLink(const QString& href) {
    // The address goes into the attribute as it is, so it must hold no double quote.
    return QStringLiteral("<a href=\"%1\" style=\"position:fixed;inset:0;display:block\">link</a>").arg(href);
}

void clickPage(ContentWebView& view) {
    // The page is drawn by an inner widget that the web view names as its focus proxy; mouse
    // events sent to the outer view would not reach the page. The point (40, 40) lies inside each
    // view size the callers use.
    QWidget* target = view.focusProxy() ? view.focusProxy() : &view;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(40, 40));
}

}  // namespace

TEST(MailContentViewTest, OnlyOwnSchemeAndDataMayLoad) {
    // The rule is a list of what is allowed, so local files, Qt resources and about:blank are
    // refused along with the network. The upper-case row passes because QUrl turns a scheme into
    // lower case when parsing.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"plix-mail:1", true},
        {"PLIX-MAIL:7", true},
        {"data:image/png;base64,AA==", true},
        {"http://127.0.0.1:1/api", false},
        {"https://example.test/i.png", false},
        {"file:///etc/passwd", false},
        {"ws://127.0.0.1:1/", false},
        {"qrc:/x", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mailContentMayLoad(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST(MailContentViewTest, AMailsPageRunsNothingAndReachesNoServer) {
    ASSERT_TRUE(webEngineReady);
    Listener listener;
    // Each way a page can ask for something gets an address at the listener: stylesheet, image,
    // frame, script and form. The data image is the second one in the document, hence images[1]
    // below, and is one pixel wide, so its naturalWidth of 1 shows that it was decoded.
    const QString html = QStringLiteral(
                             "<html><head><link rel=stylesheet href=\"%1\"></head><body>"
                             "<p>Hello &amp; welcome</p><img src=\"%2\"><img src=\"data:image/gif;base64,"
                             "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\"><iframe src=\"%3\"></iframe>"
                             "<script>document.title = 'ran'; fetch('%4');</script>"
                             "<form id=f method=post action=\"%5\"><input name=a value=b></form></body></html>")
                             .arg(listener.url("/style.css"), listener.url("/image.png"), listener.url("/frame"),
                                  listener.url("/api/mail"), listener.url("/post"));
    ContentWebView view(makeMail(html));
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(waitForLoad(&view));

    EXPECT_EQ(view.url().scheme(), QStringLiteral("plix-mail"));
    // The entity comes back as a plain "&", so the body was parsed as HTML and not shown as
    // source.
    EXPECT_TRUE(plainText(&view).contains(QStringLiteral("Hello & welcome")));
    // Had the page's script run, it would have changed the title before the load ended. The title
    // belongs to the document, so it can be read from the other world.
    EXPECT_NE(evaluate(&view, "document.title").toString(), QStringLiteral("ran"));
    // The inline image of the page itself did load.
    EXPECT_EQ(evaluate(&view, "document.images[1].complete && document.images[1].naturalWidth").toInt(), 1);
    // A form sent from the page goes nowhere either.
    evaluate(&view, "document.getElementById('f').submit()");
    // A second page after it: what the first asked for has been asked by the time this one is in.
    view.setMail(makeMail(QStringLiteral("<p>next</p>")));
    ASSERT_TRUE(waitForLoad(&view));
    // Handles events still queued, so that a connection already reported to the server is counted
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(listener.connections, 0);
}

TEST(MailContentViewTest, ClickedLinksGoToTheDesktopAndThePaneKeepsTheMail) {
    ASSERT_TRUE(webEngineReady);
    UrlRecorder recorder;
    // openUrl() now calls the recorder's slot for these schemes instead of starting a browser or
    // mail program.
    for (const char* scheme : {"http", "mailto"}) QDesktopServices::setUrlHandler(scheme, &recorder, "record");
    const struct {
        QString href;
        QString target;
    } cases[] = {
        {QStringLiteral("http://example.test/offer?x=1"), {}},
        {QStringLiteral("mailto:someone@example.test"), {}},
        {QStringLiteral("http://example.test/new-window"), QStringLiteral("_blank")},
    };
    for (const auto& c : cases) {
        QString link = wholePageLink(c.href);
        // The link holds "<a " just once, so the replacement adds the target to that tag alone.
        if (!c.target.isEmpty()) link.replace("<a ", QStringLiteral("<a target=\"%1\" ").arg(c.target));
        ContentWebView view(makeMail(QStringLiteral("<body>%1</body>").arg(link)));
        view.resize(400, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_TRUE(waitForLoad(&view));
        // Leaves only what this click causes, so first() below cannot be an address of an earlier
        // case.
        recorder.urls.clear();
        clickPage(view);
        // The click passes through the web engine and comes back later, so the address is not
        // there yet when clickPage() returns.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.urls.isEmpty(); }, 30000)) << c.href.toStdString();
        EXPECT_EQ(recorder.urls.first(), QUrl(c.href));
        EXPECT_EQ(view.url().scheme(), QStringLiteral("plix-mail"));
        EXPECT_TRUE(plainText(&view).contains(QStringLiteral("link")));
    }
    // Handlers are set for the whole process, so they are taken back before the recorder goes out
    // of scope.
    for (const char* scheme : {"http", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
}

TEST(MailContentViewTest, ABodyPastTheDataUrlLimitLoadsWhole) {
    ASSERT_TRUE(webEngineReady);
    // 3 * 1024 * 1024 is 3145728 characters, more than the 2 MB that QWebEngineView::setHtml() can
    // take. The words before and after the filler show that neither end was cut off.
    const QString filler(3 * 1024 * 1024, QLatin1Char('x'));
    ContentWebView view(makeMail(QStringLiteral("<p>start</p><p>%1</p><p>end</p>").arg(filler)));
    view.show();
    ASSERT_TRUE(waitForLoad(&view));
    const QString text = plainText(&view);
    EXPECT_TRUE(text.startsWith(QStringLiteral("start")));
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("end")));
}

TEST(MailContentViewTest, AMailWithoutHtmlShowsAnEmptyPage) {
    ASSERT_TRUE(webEngineReady);
    // Only the raw message is set. The page must not fall back to it, and the load must still end
    // as a success.
    ContentWebView view(makeMail(std::nullopt, QStringLiteral("Subject: x\r\n\r\nplain")));
    view.show();
    ASSERT_TRUE(waitForLoad(&view));
    EXPECT_EQ(plainText(&view).trimmed(), QString());
}

TEST(MailContentViewTest, TextPagesAreEscapedWithTheirAddressesAsLinks) {
    const struct {
        QString text, expected;
    } cases[] = {
        {"a <b>bold</b> & \"q\"", "a &lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;"},
        {"see https://example.test/a?b=1&c=2.",
         "see <a href=\"https://example.test/a?b=1&amp;c=2\">https://example.test/a?b=1&amp;c=2</a>."},
        {"(www.example.test)", "(<a href=\"http://www.example.test\">www.example.test</a>)"},
        {"write to ann.lee+shop@example.test, today",
         "write to <a href=\"mailto:ann.lee+shop@example.test\">ann.lee+shop@example.test</a>, today"},
        {"mailto:b@x.test", "<a href=\"mailto:b@x.test\">mailto:b@x.test</a>"},
        {"http://x.test/\"><script>alert(1)</script>",
         "<a href=\"http://x.test/\">http://x.test/</a>&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"line one\n\n  indented", "line one\n\n  indented"},
    };
    for (const auto& c : cases) {
        const QString page = mailTextPage(c.text);
        EXPECT_TRUE(page.contains("<pre>" + c.expected + "</pre>")) << page.toStdString();
    }
}

TEST(MailContentViewTest, AMailWithoutHtmlShowsItsTextWrappedAndAMailWithBothOffersBoth) {
    ASSERT_TRUE(webEngineReady);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("https", &recorder, "record");
    // 321 characters without a space, far wider than the 400 pixel pane, so the page has to break
    // inside the word to avoid scrolling sideways.
    const QString longLine = "https://example.test/" + QString(300, QLatin1Char('x'));
    ContentView view(makeMail(std::nullopt, QStringLiteral("Subject: x\r\n\r\nplain"),
                              "Hello <Ann>,\nyour order shipped: " + longLine + "\nBye"));
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitForLoad(view.webView()));
    // The raw message is set as well but does not count as a body to choose.
    EXPECT_EQ(view.webView()->bodies(), QList<MailBody>{MailBody::text});
    // isVisibleTo() asks whether the widget itself was hidden, whatever the state of the window
    // around it.
    EXPECT_FALSE(view.bodyChoice()->isVisibleTo(&view));
    EXPECT_EQ(plainText(view.webView()).trimmed(), "Hello <Ann>,\nyour order shipped: " + longLine + "\nBye");
    EXPECT_EQ(evaluate(view.webView(), "document.querySelector('a').href").toString(), longLine);
    // Wrapped at the pane's width: nothing to scroll sideways.
    EXPECT_TRUE(evaluate(view.webView(), "document.documentElement.scrollWidth <= window.innerWidth").toBool());
    // The link is followed by the desktop, not in the pane.
    evaluate(view.webView(),
             "var a = document.querySelector('a'); a.style.position = 'fixed'; a.style.inset = '0'; "
             "a.style.display = 'block'; true");
    clickPage(*view.webView());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.urls.isEmpty(); }, 30000));
    EXPECT_EQ(recorder.urls.first(), QUrl(longLine));
    QDesktopServices::unsetUrlHandler("https");

    // The same view takes a second mail, now with both bodies, so the choice has to appear and
    // start at HTML.
    view.setMail(makeMail(QStringLiteral("<p>rich</p>"), std::nullopt, QStringLiteral("plain one")));
    ASSERT_TRUE(waitForLoad(view.webView()));
    EXPECT_EQ(plainText(view.webView()).trimmed(), "rich");
    EXPECT_TRUE(view.bodyChoice()->isVisibleTo(&view));
    ASSERT_TRUE(view.bodyButtons()->button(int(MailBody::html))->isChecked());
    // The button ids are the MailBody values. Each click loads a new page, so the load is awaited
    // before the text is read; otherwise the old page could answer.
    view.bodyButtons()->button(int(MailBody::text))->click();
    ASSERT_TRUE(waitForLoad(view.webView()));
    EXPECT_EQ(plainText(view.webView()).trimmed(), "plain one");
    EXPECT_EQ(view.webView()->shownBody(), MailBody::text);
    view.bodyButtons()->button(int(MailBody::html))->click();
    ASSERT_TRUE(waitForLoad(view.webView()));
    EXPECT_EQ(plainText(view.webView()).trimmed(), "rich");
}

TEST(MailContentViewTest, ContextMenuStartsWithTheSourceEntries) {
    ASSERT_TRUE(webEngineReady);
    ContentWebView view(makeMail(QStringLiteral("<p>x</p>")));
    QMenu menu;
    menu.addAction(QStringLiteral("Back"));
    menu.addAction(QStringLiteral("Copy"));
    menu.addAction(QStringLiteral("Inspect"));
    view.adjustContextMenu(&menu);
    const auto actions = menu.actions();
    // Three entries, less "Back", plus two source entries and a separator, make five.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("HTML source"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Raw content"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Copy"));
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Inspect"));
    for (auto* action : actions) EXPECT_TRUE(action->shortcut().isEmpty());

    // An empty menu gets the entries too.
    QMenu empty;
    view.adjustContextMenu(&empty);
    // Two entries and the separator, which is added even with nothing after it.
    EXPECT_EQ(empty.actions().size(), 3);
}

TEST(MailContentViewTest, SourceWindowsShowTheTextAsText) {
    ASSERT_TRUE(webEngineReady);
    const QString html = QStringLiteral("<p>caf&eacute; &amp; <b>bold</b></p>");
    const QString raw = QStringLiteral("Subject: hi\r\n\r\n") + html;
    ContentWebView view(makeMail(html, raw));
    QMenu menu;
    view.adjustContextMenu(&menu);

    // The window must hold a QPlainTextEdit, as the result of findChild() is used without a check.
    auto textOf = [](QWidget* window) { return window->findChild<QPlainTextEdit*>()->toPlainText(); };
    QList<QWidget*> opened;
    // Finds the new window by comparing the top-level widgets before and after, so the action has
    // to open it before trigger() returns. Index 0 is the HTML source and 1 the raw content.
    auto trigger = [&](int index) {
        const auto before = QApplication::topLevelWidgets();
        menu.actions()[index]->trigger();
        for (auto* widget : QApplication::topLevelWidgets())
            if (!before.contains(widget)) opened.append(widget);
    };
    trigger(1);
    // The same entry again must open a second window rather than reuse the first, which gives
    // three in all.
    trigger(1);
    trigger(0);
    ASSERT_EQ(opened.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(opened[i]->windowTitle(), i < 2 ? QStringLiteral("Raw content") : QStringLiteral("HTML source"));
        EXPECT_GE(opened[i]->width(), 1000);
        EXPECT_GE(opened[i]->height(), 600);
        EXPECT_TRUE(opened[i]->isVisible());
        EXPECT_TRUE(opened[i]->findChild<QPlainTextEdit*>()->isReadOnly());
    }
    // Line ends show as the editor's own.
    const QString rawShown = QString(raw).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(textOf(opened[0]), rawShown);
    EXPECT_EQ(textOf(opened[2]), html);  // entities and tags as they stand
    // A title that is not a source entry opens nothing and gives null.
    EXPECT_EQ(view.openSource(QStringLiteral("Copy")), nullptr);

    // Without an HTML part the source is empty and the raw message is still there.
    ContentWebView textOnly(makeMail(std::nullopt, raw));
    QWidget* emptySource = textOnly.openSource(QStringLiteral("HTML source"));
    QWidget* rawSource = textOnly.openSource(QStringLiteral("Raw content"));
    // The missing part still gets its window, only with no text in it.
    EXPECT_EQ(textOf(emptySource), QString());
    EXPECT_EQ(textOf(rawSource), rawShown);
    // The windows are closed by hand so that they do not stay on screen during later tests.
    for (auto* window : opened + QList<QWidget*>{emptySource, rawSource}) window->close();
}

}  // namespace plix
