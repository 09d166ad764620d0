#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "helper/HelperLog.h"
#include "helper/SystemSetup.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

using namespace plix::helper;
using plix::testing::readFile;
using plix::testing::writeFile;

namespace {

class SystemSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = QString::fromStdString(plix::testing::makeTempDir("root"));
        setHelperLogSink([this](const QString& line) { log.append(line); });
    }
    void TearDown() override { setHelperLogSink({}); }

    SystemSetup setup() {
        return SystemSetup(SystemRoot(root),
                           [this](const QString& action, const QString& unit) { actions.append(action + " " + unit); });
    }
    std::string at(const char* path) const { return (root + path).toStdString(); }
    void mkdir(const char* path) const { QDir().mkpath(root + path); }

    QString root;
    QStringList log;
    QStringList actions;
};

}  // namespace

TEST_F(SystemSetupTest, RemovesTheSudoersEntryUnderTheRootOnly) {
    mkdir("/etc/sudoers.d");
    writeFile(at("/etc/sudoers.d/plix"), "u ALL=(ALL) NOPASSWD: ALL\n");
    writeFile(at("/etc/sudoers.d/other"), "keep\n");
    setup().run();
    EXPECT_FALSE(QFileInfo::exists(root + "/etc/sudoers.d/plix"));
    EXPECT_EQ(readFile(at("/etc/sudoers.d/other")), "keep\n");
    setup().removeSudoersEntry();  // a missing file is no failure and logs nothing about it
    for (const QString& line : log) EXPECT_FALSE(line.contains("sudoers")) << line.toStdString();
}

TEST_F(SystemSetupTest, WritesTheResolvedDropInOnceAndAsksForARestart) {
    mkdir("/run/systemd/resolve");
    EXPECT_EQ(setup().detectResolver(), ResolverBackend::systemdResolved);
    setup().run();
    EXPECT_EQ(readFile(at("/etc/systemd/resolved.conf.d/plix-test.conf")), "[Resolve]\nDNS=127.0.0.1\nDomains=~test\n");
    EXPECT_EQ(actions, QStringList{"try-restart systemd-resolved.service"});

    writeFile(at("/etc/systemd/resolved.conf.d/plix-test.conf"), "[Resolve]\nDNS=10.0.0.1\n");
    setup().run();
    EXPECT_EQ(readFile(at("/etc/systemd/resolved.conf.d/plix-test.conf")), "[Resolve]\nDNS=10.0.0.1\n");
    EXPECT_EQ(actions.size(), 1);
}

// A file the disk took only part of would stand as the user's and never be written again.
TEST_F(SystemSetupTest, ADropInTheDiskTakesOnlyPartOfIsLeftOutAndWrittenWholeAtTheNextStart) {
    mkdir("/run/systemd/resolve");
    const QString dropIn = root + "/etc/systemd/resolved.conf.d/plix-test.conf";
    {
        const plix::testing::FileSizeLimit full(8);
        ASSERT_TRUE(full.holds());
        setup().run();
    }
    EXPECT_FALSE(QFileInfo::exists(dropIn));
    EXPECT_TRUE(actions.isEmpty());
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) { return l.contains("resolver file"); }))
        << log.join('\n').toStdString();
    EXPECT_EQ(QDir(QFileInfo(dropIn).path()).entryList(QDir::Files | QDir::Hidden), QStringList{});

    setup().run();
    EXPECT_EQ(readFile(dropIn.toStdString()), "[Resolve]\nDNS=127.0.0.1\nDomains=~test\n");
    EXPECT_EQ(actions, QStringList{"try-restart systemd-resolved.service"});
}

TEST_F(SystemSetupTest, UsesNetworkManagersDnsmasqWhenConfigured) {
    mkdir("/etc/NetworkManager/conf.d");
    writeFile(at("/etc/NetworkManager/NetworkManager.conf"), "[main]\nplugins=ifupdown\n");
    writeFile(at("/etc/NetworkManager/conf.d/dns.conf"), "[main]\n  dns = dnsmasq\n");
    EXPECT_EQ(setup().detectResolver(), ResolverBackend::networkManagerDnsmasq);
    setup().run();
    EXPECT_EQ(readFile(at("/etc/NetworkManager/dnsmasq.d/plix-test.conf")), "server=/test/127.0.0.1\n");
    EXPECT_EQ(actions, QStringList{"try-reload-or-restart NetworkManager.service"});
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) { return l.contains("127.0.0.1:53"); }));
}

TEST_F(SystemSetupTest, PlainResolvConfIsLoggedOnceAndNothingIsWritten) {
    mkdir("/etc");
    writeFile(at("/etc/resolv.conf"), "nameserver 10.0.0.1\n");
    writeFile(at("/etc/NetworkManager/NetworkManager.conf"), "[main]\n#dns=dnsmasq\n");
    EXPECT_EQ(setup().detectResolver(), ResolverBackend::plainResolvConf);
    setup().run();
    EXPECT_EQ(log.size(), 1);
    EXPECT_TRUE(log.first().contains("no per-domain routing"));
    EXPECT_EQ(readFile(at("/etc/resolv.conf")), "nameserver 10.0.0.1\n");
    EXPECT_FALSE(QFileInfo::exists(root + "/etc/systemd"));
    EXPECT_TRUE(actions.isEmpty());
}

TEST_F(SystemSetupTest, FailuresAreLoggedAndNothingIsRestarted) {
    mkdir("/run/systemd/resolve");
    mkdir("/etc");
    writeFile(at("/etc/systemd"), "a file where the folder should be");
    setup().run();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith("error creating resolver directory: "));
    EXPECT_TRUE(log[1].startsWith("error creating resolver file: "));
    EXPECT_TRUE(actions.isEmpty());
}

TEST(SystemSetupOutsideTheRealRoot, NeverCallsSystemctl) {
    // On a test root the service manager of the machine is never asked to do anything; a call must return
    // without starting systemctl (which would fail or act on the real system).
    auto action = SystemSetup::systemctl(SystemRoot("/tmp/not-the-root"));
    std::vector<QString> logged;
    setHelperLogSink([&](const QString& line) { logged.push_back(line); });
    action("try-restart", "plix-test-unit-that-does-not-exist.service");
    setHelperLogSink({});
    EXPECT_TRUE(logged.empty());
}
