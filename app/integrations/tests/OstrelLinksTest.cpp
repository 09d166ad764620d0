// The project file's YAML (resolution, dump settings, round trip, limits) and the Ostrel links kept in it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/integrations/OstrelLinks.h"
#include "app/integrations/tests/FileBytes.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::readAll;
using plix::testing::writeAll;
using K = YamlNode::Kind;

// Two layers are unwrapped: whether loading succeeded, and whether the text held a document at
// all. A failure is recorded with the text and the parser's message, and a default node is
// returned so that the caller can go on.
YamlNode loaded(const QByteArray& text) {
    auto result = loadYaml(text);
    EXPECT_TRUE(result) << text.toStdString() << ": " << (result ? "" : result.error().toStdString());
    return result && *result ? **result : YamlNode();
}

TEST(ProjectYaml, ScalarsResolveByTheYaml11Rules) {
    struct Case {
        const char* scalar;
        K kind;
        double number;  // integer or float value, boolean as 0/1
    };
    // Some rows surprise. A leading 0 means octal, so 017 is 1*8+7 = 15; a colon means base 60, so
    // 1:30 is 1*60+30 = 90. 1e+3 stays text because a YAML 1.1 float needs a point, which 1.5e+3
    // has. Twenty nines do not fit into 64 bits and stay text instead of wrapping round. Quotes
    // make any scalar text.
    const Case cases[] = {
        {"12", K::integer, 12},
        {"\"12\"", K::text, 0},
        {"15.0", K::floating, 15},
        {"-1_000", K::integer, -1000},
        {"0x1F", K::integer, 31},
        {"017", K::integer, 15},
        {"0b101", K::integer, 5},
        {"1:30", K::integer, 90},
        {"1e+3", K::text, 0},
        {"1.5e+3", K::floating, 1500},
        {".inf", K::floating, INFINITY},
        {"yes", K::boolean, 1},
        {"No", K::boolean, 0},
        {"on", K::boolean, 1},
        {"OFF", K::boolean, 0},
        {"'yes'", K::text, 0},
        {"null", K::null, 0},
        {"~", K::null, 0},
        {"", K::null, 0},
        {"2001-12-14", K::timestamp, 0},
        {"2001-12-14t21:59:43.10-05:00", K::timestamp, 0},
        {"2001-12-14 21:59:43.10 -5", K::timestamp, 0},
        {"abc", K::text, 0},
        {"99999999999999999999", K::text, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scalar);
        // The scalar is written as the value of a key, so the empty row becomes "v: " and reads as
        // null; alone, it would be an empty document.
        const YamlNode value = *loaded(QByteArray("v: ") + c.scalar).value("v");
        EXPECT_EQ(int(value.kind), int(c.kind));
        if (c.kind == K::integer) {
            EXPECT_EQ(value.integer, qint64(c.number));
        }
        if (c.kind == K::floating) {
            // Exact comparison is fine here: 15, 1500 and infinity are all held exactly by a
            // double.
            EXPECT_EQ(value.floating, c.number);
        }
        if (c.kind == K::boolean) {
            EXPECT_EQ(value.boolean, c.number == 1);
        }
    }
}

TEST(ProjectYaml, TheDumpReadsBackWithEveryType) {
    // The values are picked for what a writer could lose: quoted words that would otherwise be a
    // boolean or null, a whole-number float, an integer key beside the text key "2", empty
    // collections, and a long text with a space where a line might be folded.
    const QByteArray text =
        "name: Shop\nversion: \"8.3\"\nport: 8080\nratio: 15.0\nflags: [yes, 'no', on, null, '~']\n"
        "when: 2001-12-14\ncity: \"Zürich — 東京\"\nempty: {}\nlist: []\n"
        "numbers: {1: one, \"2\": two}\ntext: 'true'\nlong: \"" +
        QByteArray(120, 'x') + " tail\"\n";
    const YamlNode value = loaded(text);
    const auto dumped = dumpYaml(value);
    ASSERT_TRUE(dumped);
    // The trees are compared and not the bytes, since the dump may choose other quotes and layout
    // than the source as long as every value keeps its type.
    EXPECT_EQ(loaded(*dumped), value) << dumped->toStdString();
    // Non-ASCII as escapes, texts that would read otherwise quoted, no markers, two-space indent.
    EXPECT_TRUE(dumped->contains("city: \"Z\\xFCrich \\u2014 \\u6771\\u4EAC\"")) << dumped->toStdString();
    // Unquoted, 8.3 would come back as a float, so the quotes carry the type. The ratio is the
    // reverse case: it must keep its ".0" or it would return as an integer.
    EXPECT_TRUE(dumped->contains("version: '8.3'")) << dumped->toStdString();
    EXPECT_TRUE(dumped->contains("text: 'true'")) << dumped->toStdString();
    EXPECT_TRUE(dumped->contains("ratio: 15.0\n"));
    EXPECT_TRUE(dumped->contains("empty: {}\n"));
    // The mapping came in on one line and goes out as a block. The key 1 stays unquoted, which
    // keeps it an integer key.
    EXPECT_TRUE(dumped->contains("\n  1: one\n")) << dumped->toStdString();
    EXPECT_FALSE(dumped->contains("---"));
    EXPECT_FALSE(dumped->contains("..."));
    EXPECT_TRUE(dumped->startsWith("name: Shop\nversion:")) << "keys keep their order";
    EXPECT_EQ(*dumpYaml(YamlNode::mapping()), "{}\n");
}

TEST(ProjectYaml, ItRefusesWhatBreaksALimitOrHoldsTwoDocuments) {
    EXPECT_FALSE(loadYaml("a: [1, 2"));
    EXPECT_FALSE(loadYaml("a: 1\n---\nb: 2\n"));
    EXPECT_FALSE(loadYaml(QByteArray(70, '[') + QByteArray(70, ']')));
    // Each level doubles the aliased list.
    QByteArray laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // The text stays at a few hundred bytes while its content explodes: a has 10 items and each of
    // the nine levels b to j holds the previous one six times, so j would unfold to 10 * 6^9,
    // about 100 million items. The limit has to count aliased content, not just bytes.
    for (char c = 'b'; c <= 'j'; ++c)
        laughs += QByteArray(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
                  ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + "]\n";
    EXPECT_FALSE(loadYaml(laughs));
    // One byte over the limit, and nothing but a comment. At a permitted size this would load as
    // an empty document, so only the size can cause the refusal.
    EXPECT_FALSE(loadYaml(QByteArray(YamlLimits::fileSize + 1, '#')));
    // An empty document is nothing, not a failure.
    auto empty = loadYaml("# only a comment\n");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
}

class OstrelLinks : public ::testing::Test {
protected:
    // Has to be declared before the file path, which is built from it; members are initialised in
    // the order of their declaration.
    QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    QString file = site + "/plix.yml";
    const QUuid account = QUuid::fromString(QStringLiteral("{5b0e3c4a-1f2d-4e6b-8a9c-0d1e2f3a4b5c}"));
};

TEST_F(OstrelLinks, WithoutAFileSavingMakesOneAndRemovingTheLastLinkLeavesAnEmptyMapping) {
    EXPECT_TRUE(readOstrelLinks(site).isEmpty());
    // Removing from a project without a file must not create one.
    removeOstrelLink(site, "shop.example.com");
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_TRUE(saveOstrelLink(site, "shop.example.com", "acme", 12, 34, account));
    // The account's id is written in capitals and without braces, although the constant above is
    // in lower case. The bytes are compared, so key order and indent are fixed as well.
    EXPECT_EQ(readAll(file),
              "integrations:\n  ostrel:\n    shop.example.com:\n      server-id: 12\n      site-id: 34\n"
              "      org-slug: acme\n      integration-uuid: 5B0E3C4A-1F2D-4E6B-8A9C-0D1E2F3A4B5C\n");
    EXPECT_EQ(readOstrelLinks(site),
              QList<OstrelRemoteLink>({{"shop.example.com", "acme", 12, 34, "5B0E3C4A-1F2D-4E6B-8A9C-0D1E2F3A4B5C"}}));
    // Saved again without an account: the entry replaced whole.
    ASSERT_TRUE(saveOstrelLink(site, "shop.example.com", "acme", 13, 35, std::nullopt));
    // The account id of the first save is gone. Had the new values been merged into the old entry,
    // the link would still point to that account.
    EXPECT_EQ(readOstrelLinks(site), QList<OstrelRemoteLink>({{"shop.example.com", "acme", 13, 35, std::nullopt}}));
    removeOstrelLink(site, "shop.example.com");
    // With its last link the ostrel mapping goes, and then the integrations mapping that held
    // nothing else. The file itself stays.
    EXPECT_EQ(readAll(file), "{}\n");
}

TEST_F(OstrelLinks, OtherValuesAreKeptAndAnUnlinkedDomainChangesNoByte) {
    const QByteArray original =
        "# the project\nname: shop\nphp: '8.3'\nservices: [mysql, redis]\n"
        "integrations:\n  cloud: {app: shop}\n  ostrel:\n    zeta.example.com: {server-id: '15', site-id: 15.0, org-slug: z}\n"
        "    alpha.example.com: plain\n    mid.example.com: {server-id: abc, site-id: 7, integration-uuid: 42}\n";
    writeAll(file, original);
    // No link is found, so the file is not written at all. A rewrite would lose the comment at its
    // top and the one-line collections.
    removeOstrelLink(site, "unknown.example.com");
    EXPECT_EQ(readAll(file), original);
    const QList<OstrelRemoteLink> links = readOstrelLinks(site);
    // Links come sorted by domain, though zeta stands first in the file. Each field is read by
    // itself: the text '15' counts as 15, but the float 15.0, the word abc and the number 42 as an
    // account id count as absent. An entry that is no mapping still gives a link with its domain.
    EXPECT_EQ(links, QList<OstrelRemoteLink>({{"alpha.example.com", {}, {}, {}, {}},
                                              {"mid.example.com", {}, {}, 7, {}},
                                              {"zeta.example.com", "z", 15, {}, {}}}));
    ASSERT_TRUE(saveOstrelLink(site, "new.example.com", "n", 1, 2, std::nullopt));
    removeOstrelLink(site, "zeta.example.com");
    const YamlNode after = **loadYaml(readAll(file));
    EXPECT_EQ(after.value("name")->text, "shop");
    EXPECT_EQ(after.value("php")->text, "8.3");
    EXPECT_EQ(after.value("services")->items.size(), 2);
    EXPECT_EQ(after.value("integrations")->value("cloud")->value("app")->text, "shop");
    QStringList domains;
    for (const auto& link : readOstrelLinks(site)) domains << link.siteDomain;
    // The incomplete entries survive the rewrite too; only the domain that was named has been
    // taken out.
    EXPECT_EQ(domains, QStringList({"alpha.example.com", "mid.example.com", "new.example.com"}));
}

TEST_F(OstrelLinks, AFileThatCannotBeKeptWholeFailsTheSaveAndStaysAsItWas) {
    // In turn: a list as the root, a list where the integrations mapping belongs, a domain key
    // that is a number, broken YAML, and bytes that are not UTF-8. In none of them can a link be
    // added without dropping or changing what is there.
    const QByteArray cases[] = {
        "- a\n- b\n",        "integrations: [ostrel]\n", "integrations:\n  ostrel:\n    1: {server-id: 2}\n",
        "name: [unclosed\n", "name: \xff\xfe\n",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        writeAll(file, bytes);
        auto saved = saveOstrelLink(site, "shop.example.com", "acme", 1, 2, std::nullopt);
        EXPECT_FALSE(saved);
        EXPECT_EQ(readAll(file), bytes);
        removeOstrelLink(site, "shop.example.com");
        // Removing returns nothing to check, so the unchanged bytes are the proof that it left the
        // file alone.
        EXPECT_EQ(readAll(file), bytes);
        EXPECT_TRUE(readOstrelLinks(site).isEmpty());
    }
    // A site folder that does not exist fails at the write.
    EXPECT_FALSE(saveOstrelLink(site + "/missing", "shop.example.com", "acme", 1, 2, std::nullopt));
}

}  // namespace
}  // namespace plix
