#include <gtest/gtest.h>

#include <QFile>

#include "helper/messages/HelperIdentity.h"
#include "tests/support/TempHome.h"

using namespace plix::helper;

namespace {

QVariantMap plist(const char* xml) { return *parsePropertyList(QByteArray(xml)); }

const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>de.tarvimox.plix.helper</string>
<key>CFBundleVersion</key><string>%1</string>
<key>SMAuthorizedClients</key><array><string>identifier "de.tarvimox.plix"</string></array>
<key>BuildHash</key><string>ab</string></dict></plist>)";

QVariantMap info(const QString& version) {
    return *parsePropertyList(QString::fromLatin1(kInfo).arg(version).toUtf8());
}

}  // namespace

TEST(HelperVersion, ReadsDottedNumbers) {
    struct Case {
        const char* text;
        std::optional<std::array<quint64, 3>> parts;
    };
    const Case cases[] = {
        {"1.0.53", {{1, 0, 53}}}, {"1.6", {{1, 6, 0}}},   {"7", {{7, 0, 0}}},     {"1..2", {{1, 2, 0}}},
        {"1.2.3.4", {{1, 2, 3}}}, {"", std::nullopt},     {".1.2", std::nullopt}, {"1.2.", std::nullopt},
        {"1.x", std::nullopt},    {"1.-2", std::nullopt}, {" 1.2", std::nullopt}, {"+1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = HelperVersion::fromText(QString::fromLatin1(c.text));
        ASSERT_EQ(v.has_value(), c.parts.has_value()) << c.text;
        if (v) {
            EXPECT_EQ((std::array<quint64, 3>{v->major, v->minor, v->patch}), *c.parts) << c.text;
        }
    }
    EXPECT_EQ(*HelperVersion::fromText("1.6"), *HelperVersion::fromText("1.6.0"));
    EXPECT_GT(*HelperVersion::fromText("1.0.53"), *HelperVersion::fromText("1.0.9"));
    EXPECT_EQ(HelperVersion::fromText("1.0.53")->description(), "1.0.53 (1.0.53)");
    EXPECT_EQ(HelperVersion::fromText("1.6")->description(), "1.6.0 (1.6)");
}

TEST(HelperToolInfoPropertyList, RequiresItsKeysAndIgnoresOthers) {
    auto decoded = HelperToolInfoPropertyList::fromDictionary(info("1.0.53"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bundleIdentifier, "de.tarvimox.plix.helper");
    EXPECT_EQ(decoded->authorizedClients, QStringList{"identifier \"de.tarvimox.plix\""});

    auto withoutClients = info("1.0.53");
    withoutClients.remove("SMAuthorizedClients");
    EXPECT_EQ(HelperToolInfoPropertyList::fromDictionary(withoutClients).error().kind, IdentityErrorKind::missingKey);
    EXPECT_EQ(HelperToolInfoPropertyList::fromDictionary(info("1.x")).error().kind, IdentityErrorKind::invalidVersion);
    auto wrong = info("1.0");
    wrong["CFBundleIdentifier"] = QVariant(qulonglong(3));
    EXPECT_EQ(HelperToolInfoPropertyList::fromDictionary(wrong).error().kind, IdentityErrorKind::wrongType);
}

TEST(HelperToolLaunchdPropertyList, NeedsLabelAndServices) {
    auto list = plist(R"(<plist><dict><key>Label</key><string>L</string><key>MachServices</key>
        <dict><key>de.tarvimox.plix.helper</key><true/></dict><key>AssociatedBundleIdentifiers</key>
        <array><string>de.tarvimox.plix</string></array></dict></plist>)");
    auto decoded = HelperToolLaunchdPropertyList::fromDictionary(list);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->label, "L");
    EXPECT_EQ(decoded->machServices, (QList<QPair<QString, bool>>{{"de.tarvimox.plix.helper", true}}));
    list.remove("Label");
    EXPECT_EQ(HelperToolLaunchdPropertyList::fromDictionary(list).error().kind, IdentityErrorKind::missingKey);
}

TEST(EmbeddedPropertyList, HelperConstantsComeFromTheOwnImage) {
    auto constants = SharedConstants::fromEmbeddedPropertyLists(SystemRoot("/tmp/root"));
    ASSERT_TRUE(constants) << constants.error().description().toStdString();
    EXPECT_EQ(constants->helperToolLabel, "de.tarvimox.plix.helper");
    EXPECT_EQ(constants->machServiceName, "de.tarvimox.plix.helper");
    EXPECT_EQ(constants->helperToolVersion.rawValue, "1.0.53");
    EXPECT_EQ(constants->blessedPropertyListLocation, "/tmp/root/etc/systemd/system/de.tarvimox.plix.helper.service");
    EXPECT_EQ(constants->blessedSocketUnitLocation, "/tmp/root/etc/systemd/system/de.tarvimox.plix.helper.socket");
    EXPECT_EQ(constants->blessedLocation, "/tmp/root/usr/local/libexec/de.tarvimox.plix.helper");
    EXPECT_EQ(constants->messageSocketLocation, "/tmp/root/run/de.tarvimox.plix.helper.sock");
    EXPECT_EQ(constants->authorizedClientsLocation, "/tmp/root/etc/de.tarvimox.plix.helper/authorized-clients.plist");
    EXPECT_FALSE(constants->bundledLocation);
    EXPECT_EQ(SharedConstants::fromEmbeddedPropertyLists(SystemRoot())->blessedLocation,
              "/usr/local/libexec/de.tarvimox.plix.helper");
}

TEST(EmbeddedPropertyList, ApplicationConstantsDescribeTheCarriedHelper) {
    // The application carries its helper beside its executable; this test binary plays that helper.
    const QString app = QString::fromStdString(plix::testing::makeTempDir("app"));
    ASSERT_TRUE(QFile::copy("/proc/self/exe", app + "/de.tarvimox.plix.helper"));
    auto appInfo = plist(R"(<plist><dict><key>SMPrivilegedExecutables</key><dict>
        <key>de.tarvimox.plix.helper</key><string>identifier "de.tarvimox.plix.helper"</string></dict></dict></plist>)");
    auto constants = SharedConstants::forApplication(appInfo, app + "/Plix", SystemRoot());
    ASSERT_TRUE(constants) << constants.error().description().toStdString();
    EXPECT_EQ(constants->bundledLocation, app + "/de.tarvimox.plix.helper");
    EXPECT_EQ(constants->helperToolVersion.rawValue, "1.0.53");
    EXPECT_EQ(constants->blessedPropertyListLocation, "/etc/systemd/system/de.tarvimox.plix.helper.service");

    for (const char* broken :
         {"<plist><dict/></plist>", "<plist><dict><key>SMPrivilegedExecutables</key><dict/></dict></plist>",
          "<plist><dict><key>SMPrivilegedExecutables</key><string>x</string></dict></plist>"}) {
        EXPECT_EQ(SharedConstants::forApplication(plist(broken), app + "/Plix", SystemRoot()).error().kind,
                  IdentityErrorKind::missingSMPrivilegedExecutables)
            << broken;
    }
    auto other = plist(
        R"(<plist><dict><key>SMPrivilegedExecutables</key><dict><key>absent</key><string/></dict></dict></plist>)");
    EXPECT_EQ(SharedConstants::forApplication(other, app + "/Plix", SystemRoot()).error().kind,
              IdentityErrorKind::unreadable);
}

TEST(EmbeddedPropertyList, ReadingFailsClearlyOnOtherFiles) {
    const std::string dir = plix::testing::makeTempDir("elf");
    plix::testing::writeFile(dir + "/text", "#!/bin/sh\necho hi\n");
    EXPECT_EQ(readElfSection(QString::fromStdString(dir + "/text"), kInfoPropertyListSection).error().kind,
              IdentityErrorKind::notExecutable);
    EXPECT_EQ(readElfSection(QString::fromStdString(dir + "/none"), kInfoPropertyListSection).error().kind,
              IdentityErrorKind::unreadable);
    EXPECT_EQ(readElfSection("/bin/sh", kInfoPropertyListSection).error().kind, IdentityErrorKind::sectionMissing);
    // A truncated copy keeps the header but loses the section table.
    QFile self("/proc/self/exe");
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    plix::testing::writeFile(dir + "/cut", self.read(4096).toStdString());
    EXPECT_EQ(readElfSection(QString::fromStdString(dir + "/cut"), kInfoPropertyListSection).error().kind,
              IdentityErrorKind::notExecutable);
    for (const char* bad : {"", "<plist><array/></plist>", "not xml"}) {
        EXPECT_EQ(parsePropertyList(QByteArray(bad)).error().kind, IdentityErrorKind::invalidPropertyList) << bad;
    }
}

TEST(SystemRoot, PlacesSystemPathsBelowTheRoot) {
    EXPECT_EQ(SystemRoot().path("/etc/sudoers.d/plix"), "/etc/sudoers.d/plix");
    EXPECT_EQ(SystemRoot("/tmp/r/").path("/etc/sudoers.d/plix"), "/tmp/r/etc/sudoers.d/plix");
    EXPECT_EQ(SystemRoot("").path("etc"), "/etc");
    EXPECT_TRUE(SystemRoot("/").isRealRoot());
    EXPECT_FALSE(SystemRoot("/tmp/r").isRealRoot());
}
