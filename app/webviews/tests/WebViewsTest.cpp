// The web views stay out of the application until one is made: Plix links no web engine, the module does, and
// without the module the views that need it say why instead of showing nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <optional>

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

// Without a render node the only GL is drawn by the CPU; LIBGL_ALWAYS_SOFTWARE asks for that with one too.
TEST(WebViews, GLIsSoftwareOnlyWithoutARenderNodeOrWhenAskedFor) {
    struct Case {
        const char* name;
        QStringList nodes;
        const char* alwaysSoftware;  // nullptr: unset
        bool softwareOnly;
    };
    const Case cases[] = {
        {"no folder", {}, nullptr, true},
        {"card without a render node", {"card0"}, nullptr, true},
        {"render node", {"card0", "renderD128"}, nullptr, false},
        {"render node, software asked", {"renderD128"}, "1", true},
        {"render node, software declined", {"renderD128"}, "0", false},
        {"render node, software declined in words", {"renderD128"}, "false", false},
    };
    const QByteArray before = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    const bool wasSet = qEnvironmentVariableIsSet("LIBGL_ALWAYS_SOFTWARE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dri;
        ASSERT_TRUE(dri.isValid());
        const QString folder = c.nodes.isEmpty() ? dri.filePath(QStringLiteral("missing")) : dri.path();
        for (const QString& node : c.nodes) {
            QFile file(dri.filePath(node));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        c.alwaysSoftware ? qputenv("LIBGL_ALWAYS_SOFTWARE", c.alwaysSoftware) : qunsetenv("LIBGL_ALWAYS_SOFTWARE");
        EXPECT_EQ(glIsSoftwareOnly(folder), c.softwareOnly);
    }
    wasSet ? qputenv("LIBGL_ALWAYS_SOFTWARE", before) : qunsetenv("LIBGL_ALWAYS_SOFTWARE");
}

// The web engine is told to draw in software, without X11's GL integration (a user's own one stands), while the
// first view starts it; then the user's own values come back, unset ones unset, so that programs Plix starts later
// do not inherit them.
TEST(WebViews, SoftwareDrawingIsAskedUntilTheEventLoopTurnsAndTheUsersEnvironmentComesBack) {
    const char* names[] = {"QTWEBENGINE_CHROMIUM_FLAGS", "QT_XCB_GL_INTEGRATION"};
    using Values = std::array<std::optional<QByteArray>, 2>;  // as names; nullopt: unset
    struct Case {
        const char* name;
        Values user, during;
    };
    const Case cases[] = {
        {"nothing of the user's", {"--lang=de", std::nullopt}, {"--lang=de --disable-gpu", "none"}},
        {"the user's GL integration", {"--lang=fr", "xcb_egl"}, {"--lang=fr --disable-gpu", "xcb_egl"}},
    };
    auto current = [&] {
        Values values;
        for (size_t i = 0; i < values.size(); ++i)
            if (qEnvironmentVariableIsSet(names[i])) values[i] = qgetenv(names[i]);
        return values;
    };
    auto set = [&](const Values& values) {
        for (size_t i = 0; i < values.size(); ++i) values[i] ? qputenv(names[i], *values[i]) : qunsetenv(names[i]);
    };
    const Values before = current();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.user);
        drawWebPagesInSoftware();
        EXPECT_EQ(current(), c.during);
        QCoreApplication::processEvents();
        EXPECT_EQ(current(), c.user);
    }
    set(before);
}

}  // namespace
}  // namespace plix
