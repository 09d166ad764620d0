// The provider connection model against the sidecar companion (API keys, both OAuth flows, removal, the Studio and
// the model picker told) and against a server on the sidecar's port that never proves the link token.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include "app/newsite/ModelPickerProviderChanges.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/studio/ai/providers/OnboardingAIProvidersViewModel.h"
#include "app/studio/ai/ProviderConnectionNotice.h"
#include "app/studio/ai/tests/Impostor.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "platform/http/HttpServer.h"

namespace plix::ai {
namespace {

using sidecartest::waitFor;
using Json = platform::json::Value;
using State = OnboardingAIProvidersViewModel::ConnectionState;

// What the model told the rest of the application.
struct Told {
    QList<std::pair<QString, QMap<QString, QString>>> events;
    int studioRefreshes = 0;
    QList<QUrl> opened;
    QList<std::pair<QString, bool>> notices;
    QMetaObject::Connection connection;

    explicit Told(OnboardingAIProvidersViewModel& model) {
        model.recordEvent = [this](const QString& name, const QMap<QString, QString>& properties) {
            events.append({name, properties});
        };
        model.refreshStudioModels = [this] { ++studioRefreshes; };
        model.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        connection = QObject::connect(&ProviderConnectionNotice::shared(), &ProviderConnectionNotice::providerChanged,
                                      [this](const QString& id, bool added) {
                                          notices.append({id, added});
                                      });
    }
    ~Told() { QObject::disconnect(connection); }
};

class ProvidersWithSidecar : public sidecartest::SidecarFixture {
protected:
    std::unique_ptr<OnboardingAIProvidersViewModel> startedModel() {
        auto model =
            std::make_unique<OnboardingAIProvidersViewModel>("127.0.0.1", port, QString::fromStdString(token), [] {});
        model->start();
        return model;
    }
    QString credentialsFile() const { return QDir::homePath() + "/sidecar-data/auth.json"; }
    Json credentials() const {
        QFile file(credentialsFile());
        if (!file.open(QIODevice::ReadOnly)) return Json::object();
        return Json::parse(file.readAll().toStdString(), nullptr, false);
    }
    QStringList providerIds(const OnboardingAIProvidersViewModel& model) {
        QStringList ids;
        for (const OpenCodeProvider& provider : model.providers()) ids << provider.id;
        return ids;
    }
};

TEST_F(ProvidersWithSidecar, AnApiKeyConnectsAndTellsTheStudioAndEveryProviderList) {
    auto model = startedModel();
    Told told(*model);
    ASSERT_TRUE(waitFor([&] { return model->state() == State::ready; }));
    EXPECT_EQ(providerIds(*model),
              (QStringList{"anthropic", "openai", "opencode", "github-copilot", "google", "openrouter"}))
        << "the featured table's order, not the sidecar's";
    EXPECT_EQ(model->connected(), QSet<QString>{})
        << "a new account has no key and no sign-in: nothing reads Connected";
    EXPECT_FALSE(model->providers().isEmpty());
    EXPECT_EQ(model->providerModels().value("anthropic").models,
              (QStringList{"Claude Haiku 4.5", "Claude Opus 4.1", "Claude Sonnet 4.5"}));
    EXPECT_TRUE(model->providerModels().contains("mistral")) << "every provider the sidecar knows";
    ASSERT_TRUE(waitFor([&] { return model->sidecarProven(); })) << "the companion proves it holds the token";

    model->toggleExpanded("anthropic");
    ASSERT_TRUE(waitFor([&] { return model->authMethods().contains("anthropic"); }));
    const QList<OpenCodeAuthMethod> methods = model->methods("anthropic");
    ASSERT_EQ(methods.size(), 2);
    EXPECT_EQ(methods[1].type, "api");
    EXPECT_EQ(methods[1].index, 1);

    // A key of the wrong form: the sidecar's words, nothing stored, the typed key kept for a correction.
    model->setApiKey("anthropic", "  wrong-key\n");
    model->saveApiKey("anthropic");
    EXPECT_EQ(model->savingProvider(), QString("anthropic"));
    ASSERT_TRUE(waitFor([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(*model->errorMessage(), "Anthropic didn't accept this API key. Check it and try again.");
    EXPECT_FALSE(model->savingProvider());
    EXPECT_EQ(model->apiKeys().value("anthropic"), "  wrong-key\n");

    model->setApiKey("anthropic", "  sk-ant-secret\n");
    model->saveApiKey("anthropic");
    ASSERT_TRUE(waitFor([&] { return model->connected().contains("anthropic"); }));
    EXPECT_FALSE(model->apiKeys().contains("anthropic")) << "the key is gone once the sidecar has it";
    EXPECT_FALSE(model->expandedProvider());
    EXPECT_EQ(credentials()["anthropic"]["key"], "sk-ant-secret") << "sent trimmed";
    struct stat info {};
    ASSERT_EQ(::stat(credentialsFile().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(told.events.size(), 1);
    EXPECT_EQ(told.events[0].first, "onboarding_ai_provider_connected");
    EXPECT_EQ(told.events[0].second, (QMap<QString, QString>{{"provider", "anthropic"}}));
    EXPECT_EQ(told.studioRefreshes, 1);
    EXPECT_EQ(told.notices, (QList<std::pair<QString, bool>>{{"anthropic", true}}));

    model->disconnect("anthropic");
    ASSERT_TRUE(waitFor([&] { return !model->connected().contains("anthropic"); }));
    EXPECT_FALSE(credentials().contains("anthropic"));
    EXPECT_EQ(told.events.size(), 1) << "a removal is no new connection";
    EXPECT_EQ(told.studioRefreshes, 2);
    EXPECT_EQ(told.notices.last(), (std::pair<QString, bool>{"anthropic", false}));
}

TEST_F(ProvidersWithSidecar, BrowserSignInsFinishOnTheCompanionsPage) {
    auto model = startedModel();
    Told told(*model);
    ASSERT_TRUE(waitFor([&] { return model->state() == State::ready && model->sidecarProven(); }));

    // "auto": the model answers at once and the sign-in ends when the browser reaches the page.
    model->toggleExpanded("github-copilot");
    ASSERT_TRUE(waitFor([&] { return model->authMethods().contains("github-copilot"); }));
    EXPECT_EQ(model->oauthInputs().value("github-copilot").value("deployment"), "github.com")
        << "the select's first option";
    EXPECT_FALSE(model->oauthInputs().value("github-copilot").contains("enterpriseUrl"));
    model->authorize("github-copilot", 0);
    ASSERT_TRUE(waitFor([&] { return told.opened.size() == 1; }));
    const OpenCodeAuthorization device = model->authorizations().value("github-copilot");
    EXPECT_EQ(device.method, "auto");
    EXPECT_EQ(device.confirmationCode().size(), 9) << device.instructions.toStdString();
    EXPECT_EQ(model->savingProvider(), QString("github-copilot")) << "waiting for the browser";
    ASSERT_TRUE(waitFor([&] { return countReceived("opencode.oauth.callback") == 1; }));
    for (const Json& sent : received())
        if (sent.value("type", "") == "opencode.oauth.callback") {
            EXPECT_FALSE(sent.contains("code"));
        }
    const QUrl page = told.opened[0];
    EXPECT_EQ(page.host(), "127.0.0.1");
    EXPECT_EQ(
        sidecartest::httpRequest(port, "GET", page.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString())
            .status,
        200);
    ASSERT_TRUE(waitFor([&] { return model->connected().contains("github-copilot"); }));
    EXPECT_FALSE(model->authorizations().contains("github-copilot"));

    // "code": nothing is sent until the user pastes the code the page shows.
    model->toggleExpanded("anthropic");
    ASSERT_TRUE(waitFor([&] { return model->authMethods().contains("anthropic"); }));
    model->authorize("anthropic", 0);
    ASSERT_TRUE(waitFor([&] { return model->authorizations().contains("anthropic"); }));
    EXPECT_EQ(model->authorizations().value("anthropic").method, "code");
    model->submitOAuthCode("anthropic");
    EXPECT_EQ(model->errorMessage(), OnboardingAIProvidersViewModel::emptyCodeText);
    const auto visit = sidecartest::httpRequest(
        port, "GET", told.opened.last().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
    const auto code = QRegularExpression("<code>([0-9a-f]+)</code>").match(QString::fromStdString(visit.body));
    ASSERT_TRUE(code.hasMatch()) << visit.body;
    model->setOAuthCode("anthropic", "nope");
    model->submitOAuthCode("anthropic");
    ASSERT_TRUE(waitFor([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(*model->errorMessage(), "The authorization code is not valid. Copy it again from the sign-in page.");
    model->setOAuthCode("anthropic", " " + code.captured(1) + " ");
    model->submitOAuthCode("anthropic");
    ASSERT_TRUE(waitFor([&] { return model->connected().contains("anthropic"); }));
    EXPECT_EQ(credentials()["anthropic"]["type"], "oauth");
    EXPECT_EQ(told.events.size(), 2);

    // A sign-in nobody started, and a page the sidecar never made.
    model->authorize("openai", 1);
    ASSERT_TRUE(
        waitFor([&] { return model->errorMessage() == QString("OpenAI has no browser sign-in with that number."); }));
    EXPECT_EQ(sidecartest::httpRequest(port, "GET", "/oauth/authorize?state=0123").status, 404);
}

Json providerList(const std::optional<std::string>& requestId, const QStringList& connected = {}) {
    Json list{{"type", "opencode.providers"},
              {"all", Json::array({{{"id", "openrouter"},
                                    {"models", {{"b", Json::object()}, {"B", Json::object()}, {"a", {{"name", 3}}}}}},
                                   {{"id", "anthropic"}, {"name", "Anthropic"}}})},
              {"connected", Json::array()}};
    for (const QString& id : connected) list["connected"].push_back(id.toStdString());
    if (requestId) list["requestId"] = *requestId;
    return list;
}

TEST(ProviderRequests, ALateAnswerToAReplacedRequestIsIgnored) {
    Impostor sidecar;
    OnboardingAIProvidersViewModel model("127.0.0.1", sidecar.port, QString("token"), [] {});
    auto now = std::chrono::steady_clock::now();
    model.clock = [&] { return now; };
    model.start();
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.providers.list").size() == 1; }));
    const std::string first = sidecar.received("opencode.providers.list")[0]["requestId"];
    now += std::chrono::seconds(74);
    model.requestProviders();
    now += std::chrono::seconds(1);
    model.requestProviders();
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.providers.list").size() == 2; }));
    const std::string second = sidecar.received("opencode.providers.list")[1]["requestId"];
    EXPECT_NE(first, second);
    EXPECT_EQ(QString::fromStdString(second), QString::fromStdString(second).toUpper());

    sidecar.send(providerList(first, {"anthropic"}));
    sidecar.send(
        {{"type", "opencode.error"}, {"action", "opencode.providers.list"}, {"requestId", first}, {"error", "late"}});
    sidecar.send(providerList(second));
    ASSERT_TRUE(waitFor([&] { return model.state() == State::ready; }));
    EXPECT_TRUE(model.connected().isEmpty()) << "the replaced request's list is dropped whole";
    EXPECT_FALSE(model.errorMessage()) << "and so is its error";
    ASSERT_EQ(model.providers().size(), 2);
    EXPECT_EQ(model.providers()[0].id, "anthropic");
    EXPECT_EQ(model.providers()[1].name, "openrouter") << "no name: the id";
    EXPECT_EQ(model.providerModels().value("openrouter").models, (QStringList{"B", "a", "b"}));

    // With no request open a pushed list is taken, whatever it answers.
    sidecar.send(providerList(std::string("someone-else"), {"anthropic"}));
    ASSERT_TRUE(waitFor([&] { return model.connected().contains("anthropic"); }));
    sidecar.send({{"type", "opencode.error"}, {"action", "opencode.auth.set"}});
    ASSERT_TRUE(waitFor([&] { return model.errorMessage().has_value(); }));
    EXPECT_EQ(*model.errorMessage(), OnboardingAIProvidersViewModel::genericErrorText);
    EXPECT_EQ(model.state(), State::ready) << "an error after the list leaves it usable";
}

TEST(ProviderRequests, AServerThatCannotProveTheTokenGetsNoKeyAndNoCode) {
    Impostor sidecar;
    OnboardingAIProvidersViewModel model("127.0.0.1", sidecar.port, QString("token"), [] {});
    Told told(model);
    model.start();
    ASSERT_TRUE(waitFor([&] { return sidecar.received("server.info").size() == 1; }));
    const std::string nonce = sidecar.received("server.info")[0].value("nonce", "");
    EXPECT_GE(nonce.size(), 16u);
    sidecar.send(providerList(std::nullopt));
    ASSERT_TRUE(waitFor([&] { return model.state() == State::ready; }));

    model.setApiKey("anthropic", "sk-ant-secret");
    model.saveApiKey("anthropic");
    sidecar.send({{"type", "opencode.oauth.authorized"},
                  {"providerId", "anthropic"},
                  {"authorization",
                   {{"url", "https://sign-in.example/authorize"}, {"method", "code"}, {"instructions", "Paste it"}}}});
    ASSERT_TRUE(waitFor([&] { return model.authorizations().contains("anthropic"); }));
    EXPECT_EQ(told.opened, QList<QUrl>{QUrl("https://sign-in.example/authorize")});
    model.setOAuthCode("anthropic", "the-code");
    model.submitOAuthCode("anthropic");
    // A proof made with another key.
    sidecar.send({{"type", "server.info"}, {"proof", devtools::tokenProof("guess", nonce)}});
    ASSERT_TRUE(waitFor([&] { return model.errorMessage() == OnboardingAIProvidersViewModel::unprovenText; }));
    EXPECT_FALSE(model.savingProvider());
    EXPECT_FALSE(model.sidecarProven());
    QCoreApplication::processEvents();
    EXPECT_TRUE(sidecar.received("opencode.auth.set").empty());
    EXPECT_TRUE(sidecar.received("opencode.oauth.callback").empty());

    // Addresses the desktop must not open.
    for (const char* url :
         {"file:///etc/passwd", "http://sign-in.example/", "javascript:alert(1)", "ftp://127.0.0.1/x"}) {
        sidecar.send(
            {{"type", "opencode.oauth.authorized"}, {"providerId", "openai"}, {"authorization", {{"url", url}}}});
        ASSERT_TRUE(waitFor([&] { return model.errorMessage() == OnboardingAIProvidersViewModel::unsafeAddressText; }))
            << url;
        EXPECT_FALSE(model.authorizations().contains("openai")) << url;
        model.toggleExpanded("openai");  // clears the error for the next round
        model.toggleExpanded("openai");
    }
    EXPECT_EQ(told.opened.size(), 1);
    EXPECT_TRUE(sidecar.received("opencode.oauth.callback").empty());
}

TEST(ProviderRequests, WhenNoListComesThePageTurnsUnreachableUntilRetry) {
    Impostor placeholder;
    const int port = placeholder.port;
    OnboardingAIProvidersViewModel model("127.0.0.1", port, QString("token"), [] {});
    model.readinessTimeout = std::chrono::milliseconds(300);
    model.start();
    ASSERT_TRUE(waitFor([&] { return placeholder.received("opencode.providers.list").size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return model.state() == State::unreachable; }));
    model.retry();
    EXPECT_EQ(model.state(), State::connecting);
    placeholder.send(providerList(std::nullopt));
    ASSERT_TRUE(waitFor([&] { return model.state() == State::ready; }));
}

TEST(ProviderRequests, TheModelPickerHearsOfEveryChange) {
    Impostor sidecar;
    ModelPickerStore picker("127.0.0.1", quint16(sidecar.port));
    followProviderChanges(picker);
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.providers.list").size() == 1; }));
    emit ProviderConnectionNotice::shared().providerChanged("anthropic", true);
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.providers.list").size() == 2; }))
        << "asked again at once";
    EXPECT_TRUE(picker.justConnected().contains("anthropic"));
    emit ProviderConnectionNotice::shared().providerChanged("openai", false);
    EXPECT_FALSE(picker.justConnected().contains("openai"));
    sidecar.send({{"type", "opencode.providers"},
                  {"requestId", sidecar.received("opencode.providers.list")[1]["requestId"]},
                  {"all", Json::array()},
                  {"connected", Json::array()}});
    ASSERT_TRUE(waitFor([&] { return !picker.providersRequest().requestId; }));
    emit ProviderConnectionNotice::shared().providerChanged("openai", false);
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.providers.list").size() == 3; }))
        << "a removal asks too";
    EXPECT_EQ(sidecar.received("opencode.providers.list")[2].value("connectedOnly", false), true);
}

TEST(ProviderRecords, ModelIdsAndConfirmationCodes) {
    const QList<std::pair<QString, QString>> ids{
        {"opencode:claude-code/claude-sonnet-4-5[1m]", "opencode:claude-agent/sonnet"},
        {"opencode:claude-code/Opus", "opencode:claude-agent/opus"},
        {"opencode:claude-code/haiku-sonnet", "opencode:claude-agent/sonnet"},
        {"opencode:claude-code/default", "opencode:claude-code/default"},
        {"anthropic/claude-opus-4", "anthropic/claude-opus-4"},
    };
    for (const auto& [id, normalized] : ids) EXPECT_EQ(normalizeAgentModelId(id), normalized) << id.toStdString();
    const QList<std::pair<QString, QString>> codes{
        {"Enter code: AB12-CD34 ", "AB12-CD34"}, {"a:b: c", "c"}, {"XY-12", "XY-12"}, {"", ""}};
    for (const auto& [instructions, code] : codes)
        EXPECT_EQ((OpenCodeAuthorization{0, {}, "auto", instructions}.confirmationCode()), code)
            << instructions.toStdString();
}

}  // namespace
}  // namespace plix::ai
