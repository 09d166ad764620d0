// The Studio dump store's buffers: which payloads are filed and numbered, the cap per site, where the Studio panel
// starts after a new page request, and clearing that never resets the numbers.
#include "app/dumps/store/DevtoolsDumpStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TempHome.h"

namespace {

using plix::DevtoolsDumpStore;
using Json = DevtoolsDumpStore::Json;

// An empty site or request leaves its key out altogether, so payload("") names no site at all,
// while payload("   ") carries a blank one.
Json payload(const std::string& site, const std::string& request = "r1") {
    Json p{{"payload_type", "dump"}, {"data", Json::object()}};
    if (!site.empty()) p["site_path"] = site;
    if (!request.empty()) p["request_id"] = request;
    return p;
}

// Each dump must already hold a text "id": on a const object operator[] may not be asked for a
// missing key, and get throws for another type.
std::vector<std::string> ids(const std::vector<Json>& dumps) {
    std::vector<std::string> out;
    for (const Json& dump : dumps) out.push_back(dump["id"].get<std::string>());
    return out;
}

TEST(DevtoolsDumpStoreTest, FilesPayloadsOfASiteWithConsecutiveNumbers) {
    DevtoolsDumpStore store;
    const std::string site = plix::testing::makeTempDir("site");
    // Built without the key and then given a number, so that "site_path" is present but is no
    // text.
    Json notText = payload("");
    notText["site_path"] = 5;
    // Four inputs and two filings: the first and last name one folder, with and without the
    // trailing "/", and the blank and the numeric path between them give empty results in their
    // own positions.
    auto results = store.add({payload(site + "/"), payload("   "), notText, payload(site)}, false, true);
    ASSERT_EQ(results.size(), 4u);
    ASSERT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_FALSE(results[2]);
    ASSERT_TRUE(results[3]);
    EXPECT_EQ(results[0]->first, site);
    EXPECT_EQ(results[0]->second["id"], "d1");
    EXPECT_EQ(results[3]->second["id"], "d2") << "skipped payloads take no number";
    EXPECT_EQ(ids(store.entries(site + "/")), (std::vector<std::string>{"d1", "d2"}));
    EXPECT_EQ(store.siteKeys(), std::vector<std::string>{site});
    EXPECT_TRUE(store.entries("").empty());
    // Dumps and nextSequence draw on one counter: after d1 and d2 it gives 3, which also shows
    // that the two skipped payloads used up nothing.
    EXPECT_EQ(store.nextSequence(), 3);
}

// Taking files as adding does, moving out what it files and leaving the rest to the caller.
// One folder written with "~", through a link or with a trailing "/" is one site.
TEST(DevtoolsDumpStoreTest, OneFolderInEveryFormIsOneSite) {
    const std::string home = std::getenv("HOME");
    // Normalising resolves links, and the temporary folder may itself lie below one, so the
    // expected key has to be the resolved path.
    const std::string site = std::filesystem::canonical(plix::testing::makeTempDir("site")).string();
    const std::string inHome = home + "/Sites/shop";
    std::filesystem::create_directories(inHome);
    // The link stands in the home folder but points outside it, so "~/linked" needs both the "~"
    // expanded and the link followed to reach the key.
    std::filesystem::create_directory_symlink(site, home + "/linked");
    // canonical throws for a path that does not exist, so this has to come after the folders are
    // made.
    const std::string shop = std::filesystem::canonical(inHome).string();
    const struct {
        std::string path, key;
    } cases[] = {{" ~/Sites/shop/ ", shop},
                 {inHome + "/", shop},
                 {"~/linked", site},
                 {home + "/linked/", site},
                 {site, site},
                 {"/", "/"},
                 {"///", "/"},
                 {" \n ", ""},
                 {"/nonexistent-plix/a/", "/nonexistent-plix/a"}};
    for (const auto& c : cases) EXPECT_EQ(DevtoolsDumpStore::normalizedSitePath(c.path), c.key) << c.path;
    DevtoolsDumpStore store;
    store.add({payload("~/Sites/shop"), payload(inHome + "/"), payload(home + "/linked")}, false, true);
    // siteKeys sorts, and which of the two temporary paths comes first is not known beforehand,
    // hence min and max.
    EXPECT_EQ(store.siteKeys(), (std::vector<std::string>{std::min(shop, site), std::max(shop, site)}));
    // The first two payloads went to the shop folder and the third, through the link, to the other
    // site.
    EXPECT_EQ(store.entries("~/Sites/shop/").size(), 2u);
}

TEST(DevtoolsDumpStoreTest, TakingFilesLikeAddingAndLeavesWhatItDidNotFile) {
    // Each store counts for itself, so both number from d1 and their results can be compared
    // whole.
    DevtoolsDumpStore added, taken;
    const std::string site = plix::testing::makeTempDir("site");
    const std::vector<Json> payloads{payload(site), payload(""), payload(site, "r2")};
    // take moves out of the vector it is given, so it gets a copy and the original stays fit for
    // comparing.
    std::vector<Json> lent = payloads;
    const auto expected = added.add(payloads, true, false);
    EXPECT_EQ(taken.take(lent, true, false), expected);
    // Only the payload without a site may be looked at again; the other two were moved from.
    EXPECT_EQ(lent[1], payloads[1]);
    EXPECT_EQ(taken.entries(site), added.entries(site));
    // The mark moves within one batch too: r1 files d1, then r2 arrives as d2 and the panel starts
    // there.
    EXPECT_EQ(ids(taken.studioDumps(site)), std::vector<std::string>{"d2"});
}

TEST(DevtoolsDumpStoreTest, KeepsTheNewestThousandPerSiteAndMergesSitesBySequence) {
    DevtoolsDumpStore store;
    const std::string a = plix::testing::makeTempDir("a"), b = plix::testing::makeTempDir("b");
    store.add({payload(b)}, false, true);
    // One more than the cap. Site b holds d1, these take d2 to d1002, and the last filing for b
    // becomes d1003; the overflow costs site a its oldest, d2.
    std::vector<Json> many(1001, payload(a));
    store.add(many, false, true);
    store.add({payload(b)}, false, true);
    const auto entries = store.entries(a);
    ASSERT_EQ(entries.size(), DevtoolsDumpStore::maxPerSite);
    EXPECT_EQ(entries.front()["id"], "d3");
    EXPECT_EQ(entries.back()["id"], "d1002");
    const auto all = store.allEntries();
    // 1000 of site a and two of site b. The cap counts per site, so d1 of b outlives the younger
    // d2 of a.
    ASSERT_EQ(all.size(), 1002u);
    EXPECT_EQ(all.front()["id"], "d1");
    EXPECT_EQ(all[1]["id"], "d3");
    EXPECT_EQ(all.back()["id"], "d1003");
    store.clear(a);
    EXPECT_TRUE(store.entries(a).empty());
    EXPECT_EQ(store.entries(b).size(), 2u);
    store.clearAll();
    EXPECT_TRUE(store.siteKeys().empty());
    // Clearing empties the buffers but not the counter, so the number after d1003 is d1004 and no
    // id is given out twice.
    EXPECT_EQ(store.add({payload(b)}, false, true)[0]->second["id"], "d1004");
}

TEST(DevtoolsDumpStoreTest, ANewPageRequestStartsTheStudioPanelAfresh) {
    DevtoolsDumpStore store;
    const std::string site = plix::testing::makeTempDir("site");
    store.add({payload(site, "A"), payload(site, "A")}, true, false);
    // Request A filed d1 and d2; the first payload of B finds another request id and moves the
    // mark to its own number, 3.
    store.add({payload(site, "B")}, true, false);
    EXPECT_EQ(ids(store.studioDumps(site)), std::vector<std::string>{"d3"});
    // A job's payloads move nothing, whatever their request.
    store.add({payload(site, "job")}, false, false);
    EXPECT_EQ(ids(store.studioDumps(site)), (std::vector<std::string>{"d3", "d4"}));
    // Preserved: the next request keeps what came before.
    store.add({payload(site, "C")}, true, true);
    // The mark still stands at d3, so d3, d4 and the new d5 show.
    EXPECT_EQ(store.studioDumps(site).size(), 3u);
    store.clearStudio(site);
    EXPECT_TRUE(store.studioDumps(site).empty());
    // All five stay for the other readers, since only the Studio mark moved.
    EXPECT_EQ(store.entries(site).size(), 5u);
}

}  // namespace
