/*
 * Tests the catalogue behind the settings search and the matching of queries against it. The
 * catalogue is checked as a whole for distinct ids and for anchors that convert to text and back.
 * Queries then run through SettingsSearchEntry::search() with the Studio switch and a dictation
 * callback, and the resulting ids are compared in order, because the ranking is part of the
 * result.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "app/services/ServiceKinds.h"
#include "app/settings/SettingsSearchEntry.h"

namespace plix {
namespace {

const auto noDictation = [] { return false; };

// Reduces entries to their ids while keeping their order, so a failed comparison prints readable
// names.
QStringList ids(const QList<SettingsSearchEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.id();
    return out;
}

TEST(SettingsSearchEntry, CatalogueHasDistinctIdsAndEveryAnchorLeadsToOnePlace) {
    const auto& all = SettingsSearchEntry::all();
    // A fixed count: adding or removing an entry means changing it here and in the set comparison
    // below.
    ASSERT_EQ(all.size(), 51);
    const QStringList allIds = ids(all);
    EXPECT_EQ(QSet<QString>(allIds.begin(), allIds.end()).size(), 51);
    QHash<QString, SettingsNavigationLocation> placeOfAnchor;
    for (const auto& e : all) {
        // An entry without an anchor leads to a whole page and has no row to check.
        if (!e.anchor) continue;
        const QString raw = rawValue(*e.anchor);
        EXPECT_EQ(settingsSearchAnchorFromRawValue(raw), e.anchor);
        // Entries may share an anchor, but then they must share the location too, or one highlight
        // would belong to two places.
        if (placeOfAnchor.contains(raw)) {
            EXPECT_EQ(placeOfAnchor[raw], e.location) << raw.toStdString();
        }
        placeOfAnchor.insert(raw, e.location);
    }
    // The map holds one key per distinct anchor, so an anchor that no entry uses makes it too
    // small.
    EXPECT_EQ(placeOfAnchor.size(), settingsSearchAnchorCount);
    // Anchor names are matched by exact case, and an unknown or empty one gives no anchor.
    EXPECT_EQ(settingsSearchAnchorFromRawValue("generalpaths"), std::nullopt);
    EXPECT_EQ(settingsSearchAnchorFromRawValue(""), std::nullopt);
    EXPECT_EQ(rawValue(SettingsSearchAnchor::debuggerProfiler), "debuggerProfiler");
}

TEST(SettingsSearchEntry, QueriesFindTheirEntriesBestFirst) {
    struct Case {
        const char* query;
        bool studio;
        QStringList expected;
        // Comes last with a default, so that rows which do not concern dictation can leave it out.
        bool dictation = false;
    };
    // Blank queries find nothing. Words may come in either order, and repeats, case and accents
    // make no difference. Some entries depend on switches: "microphone" finds its entry only when
    // both studio and dictation are true.
    const QList<Case> cases{
        {"", true, {}},
        {" \t\n ", true, {}},
        {"theme", false, {"General/Theme"}},
        {"Th\u00c8me", false, {"General/Theme"}},  // capital E with a grave accent
        {"  THEME  ", false, {"General/Theme"}},
        {"port", false, {"Features \u203a Mail/Mail Server Port", "Advanced/Plix Server Port"}},
        {"port port", false, {"Features \u203a Mail/Mail Server Port", "Advanced/Plix Server Port"}},
        {"2525", false, {"Features \u203a Mail/Mail Server Port"}},
        {"2304", false, {"Advanced/Plix Server Port"}},
        {"php memory", false, {"PHP/Memory Limit"}},
        {"memory php", false, {"PHP/Memory Limit"}},
        {"mail",
         false,
         {"Features/Mail", "Features \u203a Mail/Mail Server Status", "Features \u203a Mail/Mail Server Port",
          "Shortcuts/Open Mails", "Advanced/Plix Server Port"}},
        {"xdebug",
         false,
         {"Features/Debugger", "Features \u203a Debugger/Detect Breakpoints Automatically",
          "Features \u203a Debugger/Collected Profiler Data"}},
        {"studio", false, {"AI/Plix Studio"}},
        {"studio", true, {"AI/Plix Studio", "AI/Show the Plix Studio badge on sites", "AI/Free models"}},
        {"dictating", true, {}},
        {"microphone", true, {"AI/Dictation Language"}, true},
        {"microphone", true, {}, false},
        {"microphone", false, {}, true},
        {"nothing-matches-this", true, {}},
        // A word across the end of the title and the start of the help text is no match.
        {"themechoose", false, {}},
    };
    for (const Case& c : cases) {
        // Decoded as UTF-8 because one query contains an accented letter.
        EXPECT_EQ(ids(SettingsSearchEntry::search(QString::fromUtf8(c.query), c.studio, [&] { return c.dictation; })),
                  c.expected)
            << "query \"" << c.query << "\" studio " << c.studio << " dictation " << c.dictation;
    }
}

TEST(SettingsSearchEntry, EachServiceKindsWordFindsTheServicesPage) {
    QStringList queries{"memcached", "rabbitmq", "database"};
    for (const ServiceKind& kind : serviceKinds()) queries << kind.searchWords;
    // Three words are written out above, so a larger count proves that the service kinds
    // contributed at least one.
    ASSERT_GT(queries.size(), 3);
    for (const QString& query : queries)
        EXPECT_TRUE(ids(SettingsSearchEntry::search(query, false, noDictation)).contains("Services/Services"))
            << query.toStdString();
    // The counter-check: a service not on offer must not lead to the page.
    EXPECT_FALSE(ids(SettingsSearchEntry::search("couchdb", false, noDictation)).contains("Services/Services"));
}

}  // namespace
}  // namespace plix
