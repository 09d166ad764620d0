// The web views stay out of the application until one is made: Plix links no web engine, the module does, and
// without the module the views that need it say why instead of showing nothing.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

#include "app/mail/views/MailBodyPane.h"
#include "app/sites/previews/SitePreviewBrowser.h"
#include "app/webviews/WebViews.h"

namespace plix {
namespace {

// The shared libraries a program or module names as needed.
QStringList neededLibraries(const QString& file) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
    EXPECT_TRUE(readelf.waitForFinished(30000));
    EXPECT_EQ(readelf.exitCode(), 0) << readelf.readAllStandardError().toStdString();
    QStringList needed;
    static const QRegularExpression line(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    for (auto match = line.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput())); match.hasNext();)
        needed << match.next().captured(1);
    return needed;
}

TEST(WebViews, PlixLinksNoWebEngineNorQuickAndTheModuleBesideItDoes) {
    const QStringList application = neededLibraries(QStringLiteral(PLIX_APP_BINARY));
    ASSERT_FALSE(application.isEmpty());
    EXPECT_FALSE(application.filter(QStringLiteral("Qt6Widgets")).isEmpty()) << application.join(' ').toStdString();
    for (const char* heavy : {"WebEngine", "Quick", "Qml", "WebChannel", "Positioning"})
        EXPECT_TRUE(application.filter(QLatin1String(heavy)).isEmpty())
            << heavy << ": " << application.join(' ').toStdString();
    const QStringList module = neededLibraries(QStringLiteral(PLIX_WEBVIEWS_MODULE));
    EXPECT_FALSE(module.filter(QStringLiteral("Qt6WebEngineWidgets")).isEmpty()) << module.join(' ').toStdString();
    EXPECT_FALSE(module.filter(QStringLiteral("Qt6WebChannel")).isEmpty()) << module.join(' ').toStdString();
}

// This test program has no module beside it: the first view that needs one finds none, says so, and every later
// one gives the same answer without trying again.
TEST(WebViews, WithoutTheModuleAMailBodyAndTheCaptureWindowSayWhy) {
    const auto loaded = loadWebViews();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().contains(QStringLiteral("plix-webviews.so"))) << loaded.error().toStdString();
    EXPECT_TRUE(webViewsModulePath().endsWith(QStringLiteral("/../lib/plix/plix-webviews.so")));

    std::unique_ptr<MailBodyPane> body(MailBodyPane::make(nullptr));
    ASSERT_TRUE(body);
    body->setMail(nullptr);
    const auto* label = body->findChild<QLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("The mail's body cannot be shown: ") + loaded.error());

    QString error;
    EXPECT_FALSE(SitePreviewBrowser::make(QSize(1280, 720), &error));
    EXPECT_EQ(error, loaded.error());
}

}  // namespace
}  // namespace plix
