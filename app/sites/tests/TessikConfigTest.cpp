/*
 * Checks how the site tool's folder is read and written: config.json, the certificates that mark
 * secured sites, and the Nginx files that pin a site to a PHP version. Reading is forgiving: a
 * missing or unusable file yields defaults or an empty answer, and missing folders are created on
 * the way. Saving is careful: it merges into the file on disk, and one that does not decode is
 * kept under another name first. The tests plant files in the tool folder and compare results,
 * bytes or the captured log output.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "app/base/TessikConfig.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/json/JsonEncoder.h"

namespace plix {
namespace {

using namespace sitetest;

// Bytes that do not parse become a JSON null.
platform::json::Value json(const QByteArray& bytes) {
    return platform::json::parse(std::string_view(bytes.constData(), size_t(bytes.size()))).value_or(nullptr);
}

TEST(TessikConfig, LoadFallsBackToTheDefaultsAndCreatesTheFolder) {
    // The folder must not exist yet, or the check that load creates it would prove nothing.
    ASSERT_FALSE(QFileInfo::exists(siteTool()));
    EXPECT_EQ(TessikConfig::load(), TessikConfig::defaults());
    EXPECT_TRUE(QFileInfo(siteTool()).isDir());
    EXPECT_EQ(TessikConfig::defaults(), (TessikConfig{"test", "127.0.0.1", QString("ravlin"), {}}));

    // One bad field rejects the whole file: "local" is not kept when paths is absent or holds a
    // number.
    for (const QByteArray& text : {QByteArray(R"({"tld": "local", "loopback": "127.0.0.1"})"),
                                   QByteArray(R"({"tld": "local", "loopback": "127.0.0.1", "paths": ["/a", 3]})"),
                                   QByteArray(R"({"tld": 1, "loopback": "127.0.0.1", "paths": []})"),
                                   QByteArray(R"([1, 2])"), QByteArray("{\"tld\": \"local\",")}) {
        write(siteTool() + "config.json", text);
        EXPECT_EQ(TessikConfig::load(), TessikConfig::defaults()) << text.toStdString();
    }

    write(siteTool() + "config.json", R"({"tld": "local", "loopback": "127.0.0.1", "paths": ["/srv/sites"]})");
    const TessikConfig local = TessikConfig::load();
    EXPECT_EQ(local.tld, "local");
    // In a file that decodes, an absent share-tool stays empty; the default "ravlin" is not filled
    // in.
    EXPECT_FALSE(local.shareTool.has_value());
    EXPECT_EQ(local.paths, QStringList{"/srv/sites"});
    write(siteTool() + "config.json", R"({"tld": "test", "loopback": "127.0.0.1", "share-tool": null, "paths": []})");
    EXPECT_FALSE(TessikConfig::load().shareTool.has_value());
    write(siteTool() + "config.json",
          R"({"tld": "test", "loopback": "127.0.0.1", "share-tool": "other", "paths": []})");
    EXPECT_EQ(TessikConfig::load().shareTool, "other");
}

TEST(TessikConfig, SaveReplacesItsKeysAndKeepsTheOthers) {
    // The bootstrap has not made the file yet: nothing is written.
    TessikConfig config = TessikConfig::defaults();
    EXPECT_EQ(config.save(), std::unexpected(TessikConfig::SaveError::fileMissing));
    EXPECT_FALSE(QFileInfo::exists(siteTool() + "config.json"));

    // "tunnel" and "default" are keys that TessikConfig does not set here, so they must come
    // through a save untouched.
    write(
        siteTool() + "config.json",
        R"({"tunnel": {"region": "eu"}, "tld": "local", "loopback": "127.0.0.1", "paths": ["/a/"], "default": "/a/"})");
    config = TessikConfig::load();
    config.paths << "/b/";
    ASSERT_TRUE(config.save());
    const QByteArray saved = read(siteTool() + "config.json");
    // The exact bytes fix the layout as well: keys in their old order, two-space indents, a space
    // before the colon and escaped slashes.
    EXPECT_EQ(
        saved,
        "{\n  \"tunnel\" : {\n    \"region\" : \"eu\"\n  },\n  \"tld\" : \"local\",\n  \"loopback\" : "
        "\"127.0.0.1\",\n  \"paths\" : [\n    \"\\/a\\/\",\n    \"\\/b\\/\"\n  ],\n  \"default\" : \"\\/a\\/\"\n}");
    // An empty shareTool adds no key, not even a null one.
    EXPECT_FALSE(json(saved).contains("share-tool"));

    config.shareTool = "ravlin";
    ASSERT_TRUE(config.save());
    EXPECT_EQ(json(read(siteTool() + "config.json"))["share-tool"], "ravlin");
    EXPECT_EQ(TessikConfig::load(), config);
    // Saving leaves no temporary file next to config.json.
    EXPECT_EQ(QDir(siteTool()).entryList(QDir::Files), QStringList{"config.json"});
}

TEST(TessikConfig, SaveKeepsAFileThatDoesNotDecodeAside) {
    // The first text is broken JSON because of its trailing comma; the second parses but lacks
    // "tld". Both have to be set aside.
    for (const QByteArray& broken : {QByteArray("{\"tld\": \"local\", \"paths\": [\"/mine/\"],}"),
                                     QByteArray(R"({"loopback": "127.0.0.1", "paths": ["/mine/"]})")}) {
        // Starts from an empty folder, so that exactly one file set aside can be expected.
        QDir(siteTool()).removeRecursively();
        write(siteTool() + "config.json", broken);
        TessikConfig config = TessikConfig::load();
        ASSERT_EQ(config, TessikConfig::defaults());
        config.paths << "/new/";
        std::string output = captured([&] { ASSERT_TRUE(config.save()); });
        const QStringList aside = QDir(siteTool()).entryList({"config.json.invalid-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(read(siteTool() + aside[0]), broken);
        EXPECT_NE(output.find("does not decode"), std::string::npos) << output;
        EXPECT_NE(output.find(aside[0].toStdString()), std::string::npos) << output;
        // The new file is built from the defaults, so "/mine/" survives only in the copy set
        // aside.
        EXPECT_EQ(TessikConfig::load().paths, QStringList{"/new/"});
    }
}

TEST(TessikConfig, SecuredSiteNamesComeFromCertificatesOfTheDomain) {
    EXPECT_EQ(securedSiteNames("test"), QStringList());
    EXPECT_TRUE(QFileInfo(siteTool() + "Certificates").isDir());
    const QString certificates = siteTool() + "Certificates/";
    // The name must end in ".test.crt" and not start with a dot: "atest.crt" lacks the dot before
    // the domain, and "multi.part.test.crt" keeps its inner dot and gives "multi.part".
    for (const char* file : {"a.test.crt", "b.local.crt", "notes.txt", "atest.crt", ".hidden.test.crt", "e.test.key",
                             "f.test.crt.bak", "multi.part.test.crt"})
        write(certificates + file, "certificate");
    // A folder with a fitting name is not a certificate. A link counts if it leads to a file, so d
    // is listed and gone is not.
    mkdir(certificates + "c.test.crt");
    write(siteTool() + "elsewhere.pem", "certificate");
    symlink(siteTool() + "elsewhere.pem", certificates + "d.test.crt");
    symlink(siteTool() + "missing.pem", certificates + "gone.test.crt");

    QStringList names = securedSiteNames("test");
    // Sorted here so that the check does not depend on the order of the listing.
    names.sort();
    EXPECT_EQ(names, (QStringList{"a", "d", "multi.part"}));
    EXPECT_EQ(securedSiteNames("local"), QStringList{"b"});

    QDir(certificates).removeRecursively();
    // The trailing slash is cut to get a file path. With a file there the folder can be neither
    // created nor listed, which must give an empty list and a log message.
    write(certificates.chopped(1), "a file where the folder belongs");
    std::string output = captured([] { EXPECT_EQ(securedSiteNames("test"), QStringList()); });
    EXPECT_NE(output.find("could not be opened"), std::string::npos);
}

TEST(TessikConfig, IsolatedVersionIsTheDigitsOfTheFirstLine) {
    EXPECT_EQ(isolatedPhpVersion("blog.test"), std::nullopt);
    EXPECT_TRUE(QFileInfo(siteTool() + "Nginx").isDir());
    struct Case {
        QByteArray text;
        std::optional<QString> digits;
    };
    // Digits are gathered from the first line alone, so the 80 and 8.2 further down do not join
    // the 74. The 600 spaces show that a long first line is read to its end. The marker must open
    // the file; even one space before it rules it out.
    for (const auto& c : {Case{"# ISOLATED_PHP_VERSION=7.4\nserver {\n  listen 80; # 8.2\n}\n", QString("74")},
                          Case{"# ISOLATED_PHP_VERSION=php8.1", QString("81")},
                          Case{"# ISOLATED_PHP_VERSION php@8.3\r\n", QString("83")},
                          Case{"# ISOLATED_PHP_VERSION=" + QByteArray(600, ' ') + "8.4\nlisten 443;", QString("84")},
                          Case{"server {}\n# ISOLATED_PHP_VERSION=7.4\n", std::nullopt},
                          Case{" # ISOLATED_PHP_VERSION=7.4\n", std::nullopt}, Case{"# ISOLATED_PHP", std::nullopt}}) {
        write(siteTool() + "Nginx/blog.test", c.text);
        EXPECT_EQ(isolatedPhpVersion("blog.test"), c.digits) << c.text.toStdString();
    }
    // A folder where the site's file belongs gives no version.
    mkdir(siteTool() + "Nginx/folder.test");
    EXPECT_EQ(isolatedPhpVersion("folder.test"), std::nullopt);
}

}  // namespace
}  // namespace plix
