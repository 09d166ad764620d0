// The model picker store against a fake coding-agent sidecar on a free loopback port: the providers asked for and
// their models listed and sorted, stale and failed answers, the updates that ask again, the default model a newly
// connected provider gives (in the real plix.json), the 75-second gate on an injected clock, and reconnection after
// the sidecar restarts. Another account's listener on the port is ModelPickerClientTest's.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/foundation/PlixConfig.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/tests/FakeSidecar.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

QJsonObject model(const char* name, std::optional<double> input = std::nullopt,
                  std::optional<double> output = std::nullopt) {
    QJsonObject object;
    if (name) object["name"] = name;
    QJsonObject cost;
    if (input) cost["input"] = *input;
    if (output) cost["output"] = *output;
    object["cost"] = cost;
    return object;
}

// The coding agent's own provider, two account providers (one named in lower case) and a provider without a name.
QJsonArray catalogue() {
    return QJsonArray{
        QJsonObject{{"id", "opencode"},
                    {"name", "OpenCode Zen"},
                    {"models", QJsonObject{{"zen-free", model("Zen")},
                                           {"grok", model("Grok Code", 0, 0)},
                                           {"big", model("Big Pickle FREE", 1, 2)},
                                           {"paid", model("Sonnet", 3, 15)}}}},
        QJsonObject{{"id", "zeta"},
                    {"name", "Zeta"},
                    {"models", QJsonObject{{"z1", model("Zulu", 0, 0)}, {"a1", model("alpha one", 1, 1)}}}},
        QJsonObject{{"id", "acme"},
                    {"name", "Alpha"},
                    {"models",
                     QJsonObject{{"m-free", model("Mini free", 0, 0)}, {"m2", model("Max")}, {"m1", model(nullptr)}}}},
        QJsonObject{{"id", "low"}, {"name", "alpha"}, {"models", QJsonObject{{"x", model("X")}}}},
        QJsonObject{{"id", 7}, {"models", QJsonObject{{"n", model("Numbered")}}}},
        // A second copy of a provider: its models are listed once.
        QJsonObject{{"id", "acme"}, {"name", "Alpha again"}, {"models", QJsonObject{{"m2", model("Max")}}}},
    };
}

QJsonObject providersAnswer(const std::optional<QString>& requestId, const QStringList& connected,
                            const QJsonArray& all = catalogue()) {
    QJsonObject answer{
        {"type", "opencode.providers"}, {"all", all}, {"connected", QJsonArray::fromStringList(connected)}};
    if (requestId) answer["requestId"] = *requestId;
    return answer;
}

QStringList described(const QList<ModelPickerEntry>& entries) {
    QStringList lines;
    for (const ModelPickerEntry& e : entries)
        lines << e.id + " | " + e.label + " | " + e.providerId + " | " + e.providerName + (e.free ? " | free" : "");
    return lines;
}

class ModelStore : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UserDefaults::standard().remove(QStringLiteral("ai_free_models"));
        ASSERT_TRUE(sidecar.listen());
    }
    std::unique_ptr<ModelPickerStore> connectedStore() {
        auto store = std::make_unique<ModelPickerStore>("127.0.0.1", sidecar.port());
        EXPECT_TRUE(sidecar.waitForRequests(1));
        return store;
    }
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }
    FakeSidecar sidecar;
};

ModelPickerEntry entry(const QString& id, const QString& label, const QString& provider, bool free = false) {
    return {id, label, provider.toLower(), provider, free};
}

QStringList idsOf(const QList<ModelPickerEntry>& entries) {
    QStringList ids;
    for (const ModelPickerEntry& e : entries) ids << e.id;
    return ids;
}

TEST(ModelOrder, ByProviderThenLabelByCodePointAndStable) {
    const QString composedE = QString::fromUtf8("\u00e9");
    const QString decomposedE = QString::fromUtf8("e\u0301");
    const struct {
        const char* what;
        QList<ModelPickerEntry> catalogue;
        QStringList expected;
    } cases[] = {
        {"a capital Z before a small a", {entry("a", "alpha", "Acme"), entry("Z", "Zulu", "Acme")}, {"Z", "a"}},
        {"the provider's name before the label",
         {entry("beta-a", "a", "Beta"), entry("alpha-b", "b", "Alpha")},
         {"alpha-b", "beta-a"}},
        {"equal names keep the catalogue's order",
         {entry("2", "Max", "Acme"), entry("1", "Max", "Acme"), entry("3", "Max", "Acme")},
         {"2", "1", "3"}},
        {"composed and decomposed forms are equal",
         {entry("decomposed", "caf" + decomposedE, "Acme"), entry("composed", "caf" + composedE, "Acme"),
          entry("plain", "cafe", "Acme")},
         {"plain", "decomposed", "composed"}},
        // By UTF-16 units a character past U+FFFF (a surrogate pair) would sort before U+FF21.
        {"code points, not UTF-16 units",
         {entry("emoji", QString::fromUtf8("\U0001F600"), "Acme"), entry("wide", QString::fromUtf8("\uFF21"), "Acme")},
         {"wide", "emoji"}},
    };
    for (const auto& c : cases) {
        QList<ModelPickerEntry> list = c.catalogue;
        ModelPickerStore::sortModels(list);
        EXPECT_EQ(idsOf(list), c.expected) << c.what;
    }
}

TEST(ModelDefaults, TheProvidersFirstPaidModelUnlessAPaidDefaultIsListed) {
    const QList<ModelPickerEntry> entries{
        entry("free-a", "Free A", "Acme", true),  entry("paid-b", "Paid B", "Other", false),
        entry("paid-a", "Paid A", "Acme", false), entry("paid-a2", "Paid A2", "Acme", false),
        entry("free-c", "Free C", "Other", true), entry("free-z", "Zen", "Zen", true),
    };
    const struct {
        const char* what;
        QString configured;
        QString provider;
        std::optional<QString> expected;
    } cases[] = {
        {"a provider with only free models changes nothing", "", "zen", std::nullopt},
        {"a free default of another provider gives way", "free-c", "acme", "paid-a"},
        {"a free default of the same provider gives way", "free-a", "acme", "paid-a"},
        {"a paid default that is listed stays", "paid-b", "acme", std::nullopt},
        {"a default that is not listed gives way", "gone/model", "acme", "paid-a"},
        {"an empty default gives way", "", "other", "paid-b"},
        {"a provider without models changes nothing", "", "nobody", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelPickerStore::defaultModelForProvider(entries, c.configured, c.provider), c.expected) << c.what;
}

TEST(ModelFallback, FirstPaidElseFirstElseNone) {
    const struct {
        const char* what;
        QList<ModelPickerEntry> entries;
        QString expected;
    } cases[] = {
        {"free, paid, paid", {entry("f", "F", "A", true), entry("p1", "P1", "A"), entry("p2", "P2", "A")}, "p1"},
        {"all free", {entry("f1", "F1", "A", true), entry("f2", "F2", "A", true)}, "f1"},
        {"a single free model", {entry("only", "Only", "A", true)}, "only"},
        {"a single paid model", {entry("only", "Only", "A")}, "only"},
        {"no models", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultModelID(c.entries), c.expected) << c.what;
}

TEST_F(ModelStore, ProvidersAreAskedForAndTheirModelsListedSorted) {
    auto store = connectedStore();
    ASSERT_EQ(sidecar.received.size(), 1);
    const QJsonObject request = sidecar.received[0];
    EXPECT_EQ(request.value("type"), "opencode.providers.list");
    EXPECT_EQ(request.value("connectedOnly"), true);
    static const QRegularExpression upperUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(upperUuid.match(request.value("requestId").toString()).hasMatch())
        << request.value("requestId").toString().toStdString();
    EXPECT_EQ(request.size(), 3);

    // Garbage, unknown types and an answer to another request change nothing; the matching answer is applied.
    sidecar.sendText("{not json");
    sidecar.send({{"type", "opencode.something"}, {"all", catalogue()}});
    sidecar.send(providersAnswer(QString("EARLIER-REQUEST"), {"acme", "zeta", "low", "7"}));
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"acme", "zeta", "low", "7"}));
    ASSERT_TRUE(waitFor([&] { return !store->entries().isEmpty(); }));
    EXPECT_EQ(
        described(store->entries()),
        (QStringList{
            // By provider name code point by code point ("Alpha" < "OpenCode Zen" < "Zeta" < "alpha"), then label.
            "opencode:7/n | Numbered | 7 | 7",
            "opencode:acme/m2 | Max | acme | Alpha",
            "opencode:acme/m-free | Mini free | acme | Alpha",
            "opencode:acme/m1 | m1 | acme | Alpha",
            "opencode:opencode/big | Big Pickle FREE | opencode | OpenCode Zen | free",
            "opencode:opencode/grok | Grok Code | opencode | OpenCode Zen | free",
            "opencode:opencode/zen-free | Zen | opencode | OpenCode Zen | free",
            "opencode:zeta/z1 | Zulu | zeta | Zeta",
            "opencode:zeta/a1 | alpha one | zeta | Zeta",
            "opencode:low/x | X | low | alpha",
        }));
    EXPECT_EQ(store->connected(), (QSet<QString>{"acme", "zeta", "low", "7"}));
    EXPECT_EQ(store->providersRequest().requestId, std::nullopt);
    EXPECT_EQ(store->providerIds(), (QStringList{"7", "acme", "opencode", "zeta", "low"}));
    EXPECT_EQ(store->providerName("acme"), "Alpha");
    EXPECT_EQ(store->providerName("gone"), "gone");
    EXPECT_EQ(store->modelIds("zeta"), (QStringList{"opencode:zeta/z1", "opencode:zeta/a1"}));
    EXPECT_EQ(store->label("opencode:acme/m2"), "Max");
    EXPECT_EQ(store->label("opencode:none/x"), "opencode:none/x");

    // An answer while nothing is outstanding is applied too; with no provider connected only the free models of
    // the providers listed remain (the sidecar lists one without a key while it serves them): the agent's own, and
    // another's that cost nothing; with free models switched off, none; the setting applies to the kept catalogue at
    // once.
    sidecar.send(providersAnswer(std::nullopt, {}));
    ASSERT_TRUE(waitFor([&] { return store->entries().size() == 5; }));
    EXPECT_EQ(store->modelIds(), (QStringList{"opencode:acme/m-free", "opencode:opencode/big", "opencode:opencode/grok",
                                              "opencode:opencode/zen-free", "opencode:zeta/z1"}));
    sidecar.send(providersAnswer(std::nullopt, {"opencode", "acme"}));
    ASSERT_TRUE(waitFor([&] { return store->modelIds().contains("opencode:opencode/paid"); }));
    platform::UserDefaults::standard().set(QStringLiteral("ai_free_models"), false);
    store->applyCatalog(store->catalog(), store->connected());
    // A model of another provider is never free, whatever it costs.
    EXPECT_EQ(store->modelIds(),
              (QStringList{"opencode:acme/m2", "opencode:acme/m-free", "opencode:acme/m1", "opencode:opencode/paid"}));
    EXPECT_EQ(sidecar.received.size(), 1);
}

TEST_F(ModelStore, AnErrorEndsTheRequestAndUpdatesAskAgain) {
    auto store = connectedStore();
    const QString first = sidecar.lastRequestId();
    // Errors of other actions, and of another request, leave it outstanding.
    sidecar.send({{"type", "opencode.error"}, {"action", "models.list"}, {"requestId", first}});
    sidecar.send({{"type", "opencode.error"}, {"action", "opencode.providers.list"}, {"requestId", "OTHER"}});
    sidecar.send({{"type", "opencode.error"}, {"action", "opencode.providers.list"}, {"requestId", first}});
    ASSERT_TRUE(waitFor([&] { return !store->providersRequest().requestId; }));
    EXPECT_EQ(sidecar.received.size(), 1);  // no retry of its own
    EXPECT_TRUE(store->entries().isEmpty());

    sidecar.send(providersAnswer(std::nullopt, {"acme"}));
    ASSERT_TRUE(waitFor([&] { return !store->entries().isEmpty(); }));
    // An account update of a provider that is connected already asks again without waiting for it.
    sidecar.send({{"type", "opencode.auth.updated"}, {"providerId", "acme"}});
    ASSERT_TRUE(sidecar.waitForRequests(2));
    EXPECT_TRUE(store->justConnected().isEmpty());
    // Each update asks even while the last request is unanswered.
    sidecar.send({{"type", "opencode.config.updated"}});
    ASSERT_TRUE(sidecar.waitForRequests(3));
    sidecar.send({{"type", "opencode.auth.updated"}, {"providerId", "zeta"}});
    ASSERT_TRUE(sidecar.waitForRequests(4));
    EXPECT_EQ(store->justConnected(), QSet<QString>{"zeta"});
    QSet<QString> ids;
    for (const QJsonObject& request : sidecar.received) ids << request.value("requestId").toString();
    EXPECT_EQ(ids.size(), 4);
}

TEST_F(ModelStore, AProviderJustConnectedGivesTheDefaultModel) {
    PlixConfig::update([](PlixConfig& config) { config.aiAssistant.defaultModel = "opencode:opencode/zen-free"; });
    auto store = connectedStore();
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {}));
    ASSERT_TRUE(waitFor([&] { return !store->entries().isEmpty(); }));

    // Connected through the onboarding: the first list that reports it replaces the free default by its first paid
    // model, in list order.
    store->noteProviderConnected("");
    EXPECT_EQ(sidecar.received.size(), 1);
    store->noteProviderConnected("acme");
    ASSERT_TRUE(sidecar.waitForRequests(2));
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"zeta"}));  // not yet
    ASSERT_TRUE(waitFor([&] { return store->connected() == QSet<QString>{"zeta"}; }));
    EXPECT_EQ(store->defaultModelSwitches(), 0);
    EXPECT_EQ(store->justConnected(), QSet<QString>{"acme"});
    sidecar.send(providersAnswer(std::nullopt, {"zeta", "acme"}));
    ASSERT_TRUE(waitFor([&] { return store->defaultModelSwitches() == 1; }));
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "opencode:acme/m2");
    const QJsonObject file =
        QJsonDocument::fromJson(QByteArray::fromStdString(testing::readFile(PlixConfig::filePath().toStdString())))
            .object();
    EXPECT_EQ(file.value("aiAssistant").toObject().value("defaultModel"), "opencode:acme/m2");
    EXPECT_TRUE(store->justConnected().isEmpty());

    // A paid default stays when another provider connects; a default naming no listed model is replaced.
    sidecar.send({{"type", "opencode.auth.updated"}, {"providerId", "low"}});
    ASSERT_TRUE(sidecar.waitForRequests(3));
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"zeta", "acme", "low"}));
    ASSERT_TRUE(waitFor([&] { return store->justConnected().isEmpty(); }));
    EXPECT_EQ(store->defaultModelSwitches(), 1);
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "opencode:acme/m2");
    PlixConfig::update([](PlixConfig& config) { config.aiAssistant.defaultModel = "opencode:removed/model"; });
    store->noteProviderConnected("zeta");
    ASSERT_TRUE(sidecar.waitForRequests(4));
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"zeta", "acme", "low"}));
    ASSERT_TRUE(waitFor([&] { return store->defaultModelSwitches() == 2; }));
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "opencode:zeta/z1");
}

TEST_F(ModelStore, OneRequestAtATimeUntilSeventyFiveSecondsHavePassed) {
    auto now = std::chrono::steady_clock::now();
    auto store = std::make_unique<ModelPickerStore>("127.0.0.1", sidecar.port());
    store->clock = [&now] { return now; };
    ASSERT_TRUE(sidecar.waitForRequests(1));
    // The sidecar never answers: asking again within 75 s sends nothing.
    store->requestProviders();
    now += std::chrono::seconds(74);
    store->requestProviders();
    now += std::chrono::seconds(2);
    store->requestProviders();
    ASSERT_TRUE(sidecar.waitForRequests(2));
    EXPECT_NE(sidecar.received[1].value("requestId"), sidecar.received[0].value("requestId"));
    const QString second = sidecar.lastRequestId();
    store->requestProviders();
    // An update asks at once; the store's requests go out in order on its one link, so a request the gate let
    // through wrongly would have come before this one.
    sidecar.send({{"type", "opencode.config.updated"}});
    ASSERT_TRUE(waitFor([&] {
        const auto& id = store->providersRequest().requestId;
        return id && *id != second && sidecar.lastRequestId() == *id;
    }));
    EXPECT_EQ(sidecar.received.size(), 3);
}

TEST_F(ModelStore, WithoutASidecarNothingWaitsAndARestartAsksAgain) {
    auto store = connectedStore();
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"acme"}));
    ASSERT_TRUE(waitFor([&] { return !store->entries().isEmpty(); }));
    const auto entries = store->entries();
    const quint16 port = sidecar.port();

    sidecar.stop();
    // Nothing listens: a request cannot go out and is not left outstanding; the list stays as it was. (The clock
    // runs fast so that a request sent while the link was still closing does not hold the next one back.)
    auto now = std::chrono::steady_clock::now();
    store->clock = [&now] { return now += std::chrono::seconds(100); };
    ASSERT_TRUE(waitFor([&] {
        store->requestProviders();
        return !store->providersRequest().requestId;
    }));
    EXPECT_EQ(store->entries(), entries);

    // Back on its port: the store reconnects by itself and asks again.
    ASSERT_TRUE(sidecar.listen(port));
    ASSERT_TRUE(sidecar.waitForRequests(2));
    EXPECT_EQ(sidecar.received[1].value("type"), "opencode.providers.list");

    // A message over the cap drops the link; it reopens and asks again.
    sidecar.sendText(QString(int(16 * 1024 * 1024 + 16), QLatin1Char(' ')));
    ASSERT_TRUE(sidecar.waitForRequests(3));
    EXPECT_EQ(sidecar.connections, 3);
}

// The link lives while a view offers the models: when the last one lets go its connection and thread end and the
// list stays; the next view opens it again and the list is asked for afresh.
TEST_F(ModelStore, TheLinkEndsWithItsLastWatcherAndTheNextOneAsksAgain) {
    auto store = connectedStore();
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"acme"}));
    ASSERT_TRUE(waitFor([&] { return !store->entries().isEmpty(); }));
    const auto entries = store->entries();

    auto first = store->watch(), second = store->watch();
    first.reset();
    EXPECT_TRUE(store->isLinked()) << "a view still offers the models";
    second.reset();
    EXPECT_FALSE(store->isLinked());
    ASSERT_TRUE(waitFor([&] { return sidecar.closed == 1; }));
    EXPECT_EQ(store->entries(), entries);
    store->requestProviders();
    EXPECT_FALSE(store->providersRequest().requestId) << "nothing can go out, so nothing is outstanding";
    EXPECT_EQ(sidecar.received.size(), 1);

    const auto again = store->watch();
    EXPECT_TRUE(store->isLinked());
    ASSERT_TRUE(sidecar.waitForRequests(2));
    EXPECT_EQ(sidecar.received[1].value("type"), "opencode.providers.list");
    EXPECT_EQ(sidecar.connections, 2);
}

}  // namespace
}  // namespace plix
