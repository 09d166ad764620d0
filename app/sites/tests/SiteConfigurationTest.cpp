/*
 * Checks how site settings are read from a property list and looked up by path. Each test writes
 * its own content over one shared settings file, loads it with loadSiteConfigurations() and
 * compares the ids and favorite flags, or counts the lines that the load printed. Since the file
 * is shared, each test first puts it into the state it needs.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>

#include "app/sites/SiteConfiguration.h"
#include "app/sites/tests/SiteFixtures.h"

namespace plix {
namespace {

using namespace sitetest;

QString settingsFile() { return base() + "/config/sites.plist"; }

// The elements go in unescaped between the array tags, so a caller passes finished XML, and can
// also pass elements of the wrong kind.
QByteArray xmlPlist(const QByteArray& elements) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><array>)" +
           elements + "</array></plist>\n";
}

// The favorite argument becomes the tag name itself: "true" gives <true/>, a plist boolean.
QByteArray element(const char* id, const char* favorite) {
    return QByteArray("<dict><key>id</key><string>") + id + "</string><key>favorite</key><" + favorite + "/></dict>";
}

// Flattens the records to plain pairs, so that a whole load compares by value and in order.
QList<std::pair<QString, bool>> loaded() {
    QList<std::pair<QString, bool>> out;
    for (const auto& record : loadSiteConfigurations()) out << std::pair{record->id(), record->favorite()};
    return out;
}

TEST(SiteConfiguration, RecordsComeFromTheFileInOrder) {
    // No file yet is no settings, and not worth a line; one that cannot be opened is.
    QFile::remove(settingsFile());
    std::string output = captured([] { EXPECT_TRUE(loadSiteConfigurations().isEmpty()); });
    EXPECT_EQ(output, "");
    EXPECT_TRUE(QFileInfo(base() + "/config").isDir());
    // A folder in the file's place cannot be read as a file, whatever the user's permissions.
    ASSERT_TRUE(QDir().mkpath(settingsFile()));
    output = captured([] { EXPECT_TRUE(loadSiteConfigurations().isEmpty()); });
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    // The folder has to go before a file can be written at the same path.
    ASSERT_TRUE(QDir(settingsFile()).removeRecursively());

    // The third record has an extra key, which must not make the load reject it.
    write(settingsFile(), xmlPlist(element("/s/blog/", "true") + element("/s/shop/", "false") +
                                   "<dict><key>id</key><string>/s/api/</string><key>favorite</key><true/>"
                                   "<key>colour</key><string>red</string></dict>"));
    EXPECT_EQ(loaded(), (QList<std::pair<QString, bool>>{{"/s/blog/", true}, {"/s/shop/", false}, {"/s/api/", true}}));

    // The binary form reads the same.
    plist_t root = plist_new_array();
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "id", plist_new_string("/s/bin/"));
    plist_dict_set_item(dict, "favorite", plist_new_bool(1));
    // The array now owns the dict, as the dict owns its values, so freeing the root frees them
    // all.
    plist_array_append_item(root, dict);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The explicit length matters because the binary form can contain zero bytes.
    write(settingsFile(), QByteArray(bytes, length));
    free(bytes);
    plist_free(root);
    EXPECT_EQ(loaded(), (QList<std::pair<QString, bool>>{{"/s/bin/", true}}));
}

TEST(SiteConfiguration, OneBadElementDiscardsTheWholeFile) {
    // In the first three cases a valid record comes first, so keeping the good part would return
    // one record instead of none.
    for (const QByteArray& text :
         {xmlPlist(element("/s/blog/", "true") + "<dict><key>id</key><string>/s/shop/</string></dict>"),
          xmlPlist(element("/s/blog/", "true") +
                   "<dict><key>id</key><integer>3</integer><key>favorite</key><true/></dict>"),
          xmlPlist(element("/s/blog/", "true") + "<string>/s/shop/</string>"),
          QByteArray(
              R"(<?xml version="1.0"?><plist version="1.0"><dict><key>id</key><string>/s/</string></dict></plist>)"),
          QByteArray("not a property list"), QByteArray()}) {
        write(settingsFile(), text);
        std::string output = captured([] { EXPECT_TRUE(loadSiteConfigurations().isEmpty()); });
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
}

TEST(SiteConfiguration, MatchingIsByExactPathAndTheFirstRecordWins) {
    write(settingsFile(),
          xmlPlist(element("/s/blog", "true") + element("/s/shop/", "false") + element("/s/shop/", "true")));
    const auto records = loadSiteConfigurations();
    ASSERT_EQ(records.size(), 3);
    // The near match is a favorite, so false shows that it was not used.
    EXPECT_FALSE(siteConfiguration(records, "/s/blog/")->favorite());  // differs by the final "/"
    EXPECT_FALSE(siteConfiguration(records, "/s/shop/")->favorite());
    EXPECT_EQ(siteConfiguration(records, "/s/shop/"), records[1]);
    auto fresh = siteConfiguration(records, "/s/new/");
    EXPECT_EQ(fresh->id(), "/s/new/");
    EXPECT_FALSE(fresh->favorite());
    EXPECT_EQ(loadSiteConfigurations().size(), 3);  // never added to the file
}

}  // namespace
}  // namespace plix
