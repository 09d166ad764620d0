#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>
#include <cstdlib>

#include "app/foundation/views/SimpleWebView.h"
#include "app/foundation/views/SourceView.h"

// The web engine's own code frees some objects with a mismatched size and keeps device monitors until exit; that
// is none of ours, so the sanitized build of these tests does not stop on it.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }

namespace {

// The web engine wants shared GL contexts before the application object exists, and no sandbox as root.
const bool webEngineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    return true;
}();

bool waitForLoad(QWebEngineView* view) {
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    return loaded.wait(30000) && loaded.first().first().toBool();
}

QVariant evaluate(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, 30000);
    return result;
}

}  // namespace

TEST(SourceViewTest, EscapesOnlyAngleBrackets) {
    struct Case {
        QString source, html;
    } cases[] = {
        {"", "<pre></pre>"},
        {"<a>", "<pre>&lt;a&gt;</pre>"},
        {"if (a < b && c > d)", "<pre>if (a &lt; b && c &gt; d)</pre>"},
        {"&amp; <br/>", "<pre>&amp; &lt;br/&gt;</pre>"},
    };
    for (const auto& c : cases) EXPECT_EQ(plix::sourceViewHtml(c.source), c.html) << c.source.toStdString();
}

TEST(SourceViewTest, ShowsTagCharactersLiterallyInAMonospacedBlock) {
    ASSERT_TRUE(webEngineReady);
    plix::SourceView view(QStringLiteral("<b>x</b> &amp;"));
    view.resize(900, 400);
    view.show();
    auto* web = view.webView()->webView();
    ASSERT_TRUE(waitForLoad(web));

    EXPECT_EQ(evaluate(web, "document.querySelectorAll('pre').length").toInt(), 1);
    EXPECT_EQ(evaluate(web, "document.querySelectorAll('b').length").toInt(), 0);
    // The ampersand is not escaped, so the entity shows as its character.
    EXPECT_EQ(evaluate(web, "document.querySelector('pre').textContent").toString(), QStringLiteral("<b>x</b> &"));
    EXPECT_EQ(evaluate(web, "getComputedStyle(document.querySelector('pre')).fontFamily").toString(),
              QStringLiteral("monospace"));

    // Capped at 600 pixels and centred in the wider view.
    EXPECT_EQ(view.webView()->width(), 600);
    const int left = view.webView()->geometry().left();
    const int right = view.width() - view.webView()->geometry().right() - 1;
    EXPECT_LE(std::abs(left - right), 1);

    // Changing the text loads it again.
    view.setSourceCode(QStringLiteral("<?php echo 1;"));
    ASSERT_TRUE(waitForLoad(web));
    EXPECT_EQ(evaluate(web, "document.querySelector('pre').textContent").toString(), QStringLiteral("<?php echo 1;"));
}

TEST(SourceViewTest, EmptySourceShowsTheTextBackground) {
    ASSERT_TRUE(webEngineReady);
    // A text background unlike the web engine's white, so that the page's own colour would show.
    const QPalette original = QApplication::palette();
    QPalette tinted = original;
    tinted.setColor(QPalette::Base, QColor(0x20, 0x60, 0x30));
    QApplication::setPalette(tinted);
    plix::SourceView view;
    QApplication::setPalette(original);
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(waitForLoad(view.webView()->webView()));
    EXPECT_EQ(evaluate(view.webView()->webView(), "document.querySelector('pre').textContent").toString(), QString());

    const QColor textBackground(0x20, 0x60, 0x30);
    const QPoint inside = view.webView()->geometry().center();
    const QPoint margin(2, 2);
    QImage image;
    // The page reaches the grab a little after its load.
    (void)QTest::qWaitFor(
        [&] {
            image = view.grab().toImage();
            return QColor(image.pixel(inside)) == textBackground;
        },
        10000);
    EXPECT_EQ(QColor(image.pixel(margin)), textBackground);
    EXPECT_EQ(QColor(image.pixel(inside)), textBackground);
}

TEST(SimpleWebViewTest, LoadsTheHtmlStringAndReloadsOnChange) {
    ASSERT_TRUE(webEngineReady);
    plix::SimpleWebView view(QStringLiteral("<h1 id=t>Hello</h1>"));
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(waitForLoad(view.webView()));
    EXPECT_EQ(evaluate(view.webView(), "document.getElementById('t').textContent").toString(), QStringLiteral("Hello"));
    // No base URL: the page is its own data address, so relative links lead nowhere on disk or the network.
    EXPECT_EQ(evaluate(view.webView(), "location.protocol").toString(), QStringLiteral("data:"));

    view.setHtmlString(QStringLiteral("<p id=t>Bye</p>"));
    ASSERT_TRUE(waitForLoad(view.webView()));
    EXPECT_EQ(evaluate(view.webView(), "document.getElementById('t').tagName").toString(), QStringLiteral("P"));
    EXPECT_EQ(view.htmlString(), QStringLiteral("<p id=t>Bye</p>"));
}

TEST(SimpleWebViewTest, ShowsAPageLargerThanADataAddressHolds) {
    ASSERT_TRUE(webEngineReady);
    QString source;
    for (int line = 0; line < 90000; ++line)
        source += QStringLiteral("<?php echo 'line %1'; ?>\n").arg(line, 6, 10, QLatin1Char('0'));
    ASSERT_GT(source.toUtf8().size(), 2 * 1024 * 1024);
    plix::SourceView view(source);
    view.resize(800, 400);
    view.show();
    ASSERT_TRUE(waitForLoad(view.webView()->webView()));
    EXPECT_EQ(evaluate(view.webView()->webView(), "document.querySelector('pre').textContent.length").toInt(),
              source.size());
    EXPECT_TRUE(evaluate(view.webView()->webView(),
                         "document.querySelector('pre').textContent.endsWith(\"line 089999'; ?>\\n\")")
                    .toBool());
}
