#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "helper/ClientRequirement.h"
#include "helper/HelperBuildInfo.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

using namespace plix::helper;

namespace {

QString ownExecutable() { return QString::fromStdString(plix::testing::ownExecutable()); }
platform::xpc::PeerCredentials self() { return {getpid(), getuid(), getgid()}; }

ClientRequirement requirement(const QString& text) {
    auto parsed = ClientRequirement::parse(text);
    EXPECT_TRUE(parsed) << text.toStdString() << ": " << (parsed ? "" : parsed.error().toStdString());
    return *parsed;
}

QString writeRecord(const QString& executable, const QString& users, mode_t mode = 0644) {
    const QString path = QString::fromStdString(plix::testing::makeTempDir("rec")) + "/authorized-clients.plist";
    plix::testing::writeFile(path.toStdString(),
                             ("<plist><dict><key>ExecutablePath</key><string>" + executable +
                              "</string><key>UserIDs</key><array>" + users + "</array></dict></plist>")
                                 .toStdString());
    ::chmod(path.toLocal8Bit().constData(), mode);
    return path;
}

}  // namespace

TEST(ClientRequirement, ParsesItsClausesAndRefusesTheRest) {
    auto full = requirement(R"(anchor installed and identifier "de.tarvimox.plix" and info [CFBundleVersion] >= "1.6.0")");
    EXPECT_EQ(full.identifier(), "de.tarvimox.plix");
    EXPECT_EQ(full.minimumVersion()->minor, 6u);
    for (const char* bad : {R"(identifier "de.tarvimox.plix")",  // no anchor: anyone could copy the identity
                            R"(anchor installed and identifier de.tarvimox.plix)",
                            R"(anchor installed and info [CFBundleVersion] >= "1.x")",
                            R"(anchor vendor generic and anchor installed)", R"(anchor installed or identifier "x")", ""}) {
        EXPECT_FALSE(ClientRequirement::parse(bad)) << bad;
    }
}

class ClientRequirementAsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the client check relies on root-owned executables and records";
        auto chain = checkRootOwnedChain(ownExecutable());
        ASSERT_TRUE(chain) << "the tests run from a root-owned copy: " << chain.error().toStdString();
    }
};

TEST_F(ClientRequirementAsRoot, GenuineClientPassesAndEachDifferenceIsRefused) {
    const QString me = ownExecutable();
    const QString uid = QString("<integer>%1</integer>").arg(getuid());
    auto clients = *AuthorizedClients::load(writeRecord(me, uid));
    const QString standard = QString(R"(anchor installed and identifier "%1" and info [CFBundleVersion] >= "%2")")
                                 .arg(PLIX_BUNDLE_IDENTIFIER, PLIX_VERSION);
    EXPECT_TRUE(requirement(standard).check(self(), clients));

    struct Case {
        const char* what;
        QString requirementText;
        QString recordPath;
        QString users;
    };
    const QString copy = QString::fromStdString(plix::testing::makeTempDir("copy")) + "/Plix";
    ASSERT_TRUE(QFile::copy(me, copy));
    const Case cases[] = {
        {"another identifier", R"(anchor installed and identifier "de.tarvimox.other")", me, uid},
        {"a newer minimum version", R"(anchor installed and info [CFBundleVersion] >= "999.0")", me, uid},
        {"another recorded executable", standard, "/bin/sh", uid},
        {"a copy of the executable elsewhere", standard, copy, uid},
        {"a user not recorded", standard, me, QString("<integer>%1</integer>").arg(getuid() + 1)},
    };
    for (const auto& c : cases) {
        auto record = AuthorizedClients::load(writeRecord(c.recordPath, c.users));
        ASSERT_TRUE(record) << c.what;
        auto verdict = requirement(c.requirementText).check(self(), *record);
        EXPECT_FALSE(verdict) << c.what;
    }
}

TEST_F(ClientRequirementAsRoot, RecordWritableByOthersIsRefused) {
    EXPECT_FALSE(AuthorizedClients::load(writeRecord(ownExecutable(), "<integer>0</integer>", 0666)));
}

TEST_F(ClientRequirementAsRoot, RecordMustBeWellFormed) {
    auto good = AuthorizedClients::load(writeRecord("/usr/bin/Plix", "<integer>1000</integer><integer>0</integer>"));
    ASSERT_TRUE(good) << good.error().toStdString();
    EXPECT_EQ(good->executablePath, "/usr/bin/Plix");
    EXPECT_EQ(good->userIds, (QList<uid_t>{1000, 0}));
    EXPECT_FALSE(AuthorizedClients::load(writeRecord("relative/Plix", "")));
    EXPECT_FALSE(AuthorizedClients::load(writeRecord("/usr/bin/Plix", "<string>1000</string>")));
    EXPECT_FALSE(AuthorizedClients::load("/nonexistent/authorized-clients.plist"));
}
