// The warning that names under ".test" will not resolve: shown once, only for a plain /etc/resolv.conf, through
// a notification sink that records what the desktop would show.
#include <gtest/gtest.h>

#include <QDir>

#include "app/foundation/ResolverWarning.h"
#include "helper/messages/SystemRoot.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DBusNotificationSink.h"
#include "platform/notify/UserNotificationCenter.h"
#include "tests/support/TempHome.h"

using namespace plix;

TEST(ResolverWarning, APlainResolvConfIsToldOnceAndAResolverThatRoutesTheDomainNever) {
    auto sink = std::make_unique<platform::notify::RecordingNotificationSink>();
    auto* recorded = sink.get();
    platform::notify::UserNotificationCenter center(std::move(sink));
    auto& defaults = platform::UserDefaults::standard();
    defaults.remove(resolverWarningShownKey);
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sys"));
    const helper::SystemRoot system(root);

    // No notification server: nothing is marked, the next start tries again.
    recorded->available = false;
    EXPECT_FALSE(warnWhenTestNamesCannotResolve(defaults, center, system));
    EXPECT_FALSE(defaults.boolean(resolverWarningShownKey));
    recorded->available = true;

    EXPECT_TRUE(warnWhenTestNamesCannotResolve(defaults, center, system));
    ASSERT_EQ(recorded->shown.size(), 1);
    const auto shown = recorded->shown.first();
    EXPECT_EQ(shown.summary, ".test names will not resolve");
    EXPECT_TRUE(shown.body.contains("/etc/resolv.conf")) << shown.body.toStdString();
    EXPECT_TRUE(shown.body.contains("systemd-resolved")) << shown.body.toStdString();
    EXPECT_TRUE(shown.body.contains("README")) << shown.body.toStdString();
    // Once: the next start says nothing, also after the user closed it.
    recorded->dismiss(recorded->shown.firstKey());
    EXPECT_FALSE(warnWhenTestNamesCannotResolve(defaults, center, system));
    EXPECT_EQ(recorded->shown.size(), 1);

    // systemd-resolved, then NetworkManager's dnsmasq, route the domain: no warning, and the flag goes, so that a
    // change back to the plain file is told again.
    struct Case {
        QString folder, file, contents;
    };
    for (const Case& c :
         {Case{"/run/systemd/resolve", {}, {}},
          Case{"/etc/NetworkManager/conf.d", "/etc/NetworkManager/conf.d/dns.conf", "[main]\ndns=dnsmasq\n"}}) {
        const QString other = QString::fromStdString(plix::testing::makeTempDir("sys"));
        QDir().mkpath(other + c.folder);
        if (!c.file.isEmpty()) plix::testing::writeFile((other + c.file).toStdString(), c.contents.toStdString());
        EXPECT_FALSE(warnWhenTestNamesCannotResolve(defaults, center, helper::SystemRoot(other)))
            << c.folder.toStdString();
        EXPECT_FALSE(defaults.contains(resolverWarningShownKey));
    }
    EXPECT_EQ(recorded->shown.size(), 1);
    EXPECT_TRUE(warnWhenTestNamesCannotResolve(defaults, center, system));
    EXPECT_EQ(recorded->shown.size(), 2);
}
