// The provider pages under the offscreen platform, driven through their model by a stand-in sidecar: what each
// state shows, the rows and their panels, the settings list's groups, search, cap and footer, and screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QPropertyAnimation>
#include <QTest>

#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/studio/ai/tests/Impostor.h"
#include "app/studio/ai/views/AIProvidersView.h"
#include "app/studio/ai/views/OnboardingAIProvidersView.h"
#include "app/studio/ai/views/ProviderRowPieces.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "tests/support/XvfbChild.h"

namespace plix::ai {
namespace {

using sidecartest::waitFor;
using State = OnboardingAIProvidersViewModel::ConnectionState;

// Paints the widget into a PNG in the test output folder. The result of save() is not looked at,
// so a picture that cannot be written does not fail a test.
void screenshot(QWidget& widget, const char* name) {
    widget.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/") + name + QStringLiteral(".png"));
}

std::unique_ptr<OnboardingAIProvidersViewModel> quietModel(int port) {
    auto model = std::make_unique<OnboardingAIProvidersViewModel>("127.0.0.1", port, QString("token"), [] {});
    model->recordEvent = [](const QString&, const QMap<QString, QString>&) {};
    model->openUrl = [](const QUrl&) { return true; };
    return model;
}

// Builds one entry of the sidecar's provider list. Model keys count from 0 and names from 1, so
// provider("openai", "OpenAI", 3) holds m0 "OpenAI 1" to m2 "OpenAI 3". With 0 models the table is
// an empty object rather than null.
Json provider(const std::string& id, const std::string& name, int models) {
    Json table = Json::object();
    for (int i = 0; i < models; ++i) table["m" + std::to_string(i)] = {{"name", name + " " + std::to_string(i + 1)}};
    return {{"id", id}, {"name", name}, {"models", table}};
}

// Visibility is judged relative to root, so labels in a closed panel are left out while those of a
// root that is not itself on screen still count.
QStringList texts(const QWidget& root) {
    QStringList out;
    for (const QLabel* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) out << label->text();
    return out;
}

// Finds a button by object name, hidden ones included. Null means that the page has no such
// button, which several checks use to show that a control is absent.
QPushButton* button(const QWidget& root, const QString& name) { return root.findChild<QPushButton*>(name); }

TEST(ProviderRowRules, MethodTitlesAndPromptConditions) {
    // Labels that already speak of a login, an authorization or "sign in" stay as they are, and
    // capitals do not matter for AUTHORIZE. The others get "Connect with" in front: "Signin" as
    // one word does not count, nor does a "connect" at the end.
    const QList<std::pair<QString, QString>> titles{
        {"Login with GitHub", "Login with GitHub"},        {"AUTHORIZE app", "AUTHORIZE app"},
        {"Claude sign in here", "Claude sign in here"},    {"Signin", "Connect with Signin"},
        {"Please connect", "Connect with Please connect"}, {"ChatGPT Plus/Pro", "Connect with ChatGPT Plus/Pro"},
    };
    for (const auto& [label, title] : titles) EXPECT_EQ(methodButtonTitle(label), title) << label.toStdString();
    OpenCodeAuthPrompt differs;
    differs.whenKey = "k";
    differs.whenOp = "neq";
    differs.whenValue = "v";
    OpenCodeAuthPrompt equals = differs;
    // Without an operator the condition means equality, so this prompt shows only for the answer
    // "v".
    equals.whenOp.reset();
    // Each case gives the answers, then whether the "neq" prompt and the equality prompt show. A
    // key without an answer hides both: {other: v} gives false for "neq" too, although nothing
    // there equals "v".
    const QList<std::tuple<QMap<QString, QString>, bool, bool>> cases{
        {{}, false, false}, {{{"k", "w"}}, true, false}, {{{"k", "v"}}, false, true}, {{{"other", "v"}}, false, false}};
    for (const auto& [answers, neq, eq] : cases) {
        EXPECT_EQ(isPromptVisible(differs, answers), neq) << answers.value("k").toStdString();
        EXPECT_EQ(isPromptVisible(equals, answers), eq) << answers.value("k").toStdString();
    }
    EXPECT_TRUE(isPromptVisible(OpenCodeAuthPrompt{}, {})) << "no condition";
}

// One page is taken through its states in order, so the later checks build on the earlier steps:
// the counts of continued and skipped run on from the first click, and the typed key is expected
// again after the sign-in methods arrive.
TEST(OnboardingProvidersPage, EveryStateAndTheConnectForms) {
    Impostor sidecar;
    int continued = 0;
    QStringList skipped;
    OnboardingAIProvidersView page(
        "Continue", [&] { ++continued; },
        [&] {
            auto model = quietModel(sidecar.port);
            // Long enough that the page is still warming up while that state is checked; the
            // sidecar sends no provider list until much later.
            model->readinessTimeout = std::chrono::milliseconds(20000);
            return model;
        },
        QColor(90, 90, 100), QColor(0.976 * 255, 0.2 * 255, 0.169 * 255));
    // The page reports through its own hook, apart from the model's, which quietModel() silences.
    // Only the page's events land in skipped.
    page.recordEvent = [&](const QString& name) { skipped << name; };
    page.resize(900, 760);
    page.show();
    // The request is the proof that showing the page starts its model; nothing in the test starts
    // it.
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.providers.list").size() == 1; })) << "shown: started";

    // Warming up: title, subtitle, spinner, hint, the button; no rows.
    EXPECT_TRUE(page.findChild<QWidget*>("warmingUp"));
    EXPECT_TRUE(page.findChild<QWidget*>("hint"));
    EXPECT_FALSE(page.findChild<QScrollArea*>("providers"));
    EXPECT_LE(page.findChild<QWidget*>("subtitle")->maximumWidth(), 700);
    screenshot(page, "onboarding-providers-connecting");
    // Leaving with nothing connected is recorded as skipped, but it does not hold the user back:
    // the continue callback runs as well.
    button(page, "continue")->click();
    EXPECT_EQ(skipped, QStringList{"onboarding_ai_skipped"});
    EXPECT_EQ(continued, 1);

    // The readiness wait runs out: the notice and Retry, no hint.
    page.viewModel().readinessTimeout = std::chrono::milliseconds(50);
    // Starts a new wait with the 50 ms just set. The sidecar has still not sent a provider list,
    // so this wait ends in unreachable.
    page.viewModel().retry();
    ASSERT_TRUE(waitFor([&] { return page.viewModel().state() == State::unreachable; }));
    EXPECT_FALSE(page.findChild<QWidget*>("hint"));
    ASSERT_TRUE(page.findChild<QLabel*>("unreachable"));
    EXPECT_LE(page.findChild<QLabel*>("unreachable")->maximumWidth(), 600);
    screenshot(page, "onboarding-providers-unreachable");
    // Earlier attempts have already sent requests, so the count is taken just before the click,
    // which must then add exactly one.
    const auto asked = sidecar.received("opencode.providers.list").size();
    button(page, "retry")->click();
    EXPECT_EQ(page.viewModel().state(), State::connecting);
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.providers.list").size() == asked + 1; }));

    // "claude-agent" is named as connected but is not among the providers; it stands for the
    // command-line tool's own row. Together with Anthropic that makes the two badges expected
    // below, and leaves OpenAI and Google to connect.
    sidecar.send({{"type", "opencode.providers"},
                  {"all", Json::array({provider("anthropic", "Anthropic", 2), provider("openai", "OpenAI", 1),
                                       provider("google", "Google", 1)})},
                  {"connected", Json::array({"claude-agent", "anthropic"})}});
    ASSERT_TRUE(waitFor([&] { return page.viewModel().state() == State::ready; }));
    auto* list = page.findChild<QScrollArea*>("providers");
    ASSERT_TRUE(list);
    EXPECT_LE(list->maximumWidth(), 700);
    EXPECT_LE(list->maximumHeight(), 380);
    EXPECT_EQ(page.findChildren<QWidget*>("connectedBadge").size(), 2) << "the CLI row and Anthropic";
    EXPECT_FALSE(button(page, "toggle:anthropic")) << "a connected row has no control";
    ASSERT_TRUE(button(page, "toggle:openai"));
    EXPECT_EQ(button(page, "toggle:openai")->text(), "Connect");

    // Expanded without known methods: one API-key entry; Save follows the stored key, untrimmed.
    button(page, "toggle:openai")->click();
    ASSERT_TRUE(waitFor([&] { return button(page, "save:openai") != nullptr; }));
    EXPECT_EQ(button(page, "toggle:openai")->text(), "Cancel");
    EXPECT_FALSE(button(page, "save:openai")->isEnabled());
    auto* key = page.findChild<QLineEdit*>("apiKey:openai");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    key->setFocus();
    // Three blanks separate the two rules: Save is enabled by any text at all, while the click
    // that follows must not begin a save.
    QTest::keyClicks(key, "   ");
    EXPECT_TRUE(button(page, "save:openai")->isEnabled());
    button(page, "save:openai")->click();
    EXPECT_FALSE(page.viewModel().savingProvider()) << "a blank key is not sent";
    key->clear();
    QTest::keyClicks(key, "sk-typed");
    // The model keeps the typed key under the provider's id, not only in the field. The field is
    // read again further down, once the panel has gained methods and a prompt.
    EXPECT_EQ(page.viewModel().apiKeys().value("openai"), "sk-typed");
    screenshot(page, "onboarding-providers-api-key");

    // Methods arrive: a select with a dependent field, and a code sign-in.
    sidecar.send(
        {{"type", "opencode.provider.auth"},
         {"methods",
          {{"openai",
            Json::array({{{"type", "api"}, {"label", "API key"}},
                         {{"type", "oauth"},
                          {"label", "ChatGPT Plus/Pro"},
                          {"prompts", Json::array({{{"type", "select"},
                                                    {"key", "plan"},
                                                    {"message", "Plan"},
                                                    {"options", Json::array({{{"label", "Personal"}, {"value", "p"}},
                                                                             {{"label", "Team"}, {"value", "t"}}})}},
                                                   {{"key", "workspace"},
                                                    {"message", "Workspace"},
                                                    {"when", {{"key", "plan"}, {"value", "t"}}}}})}}})}}}});
    // The number in the name is the method's place in the list just sent: 0 is the API key, 1 the
    // sign-in with its prompts.
    ASSERT_TRUE(waitFor([&] { return button(page, "method:openai:1") != nullptr; }));
    EXPECT_EQ(button(page, "method:openai:1")->text(), "Connect with ChatGPT Plus/Pro");
    // The workspace prompt depends on plan being "t", and its condition has no operator, so it
    // counts as equality. Team has not been chosen yet, so there is no such field.
    EXPECT_FALSE(page.findChild<QLineEdit*>("prompt:openai:workspace"));
    auto* plan = page.findChild<QComboBox*>("prompt:openai:plan");
    ASSERT_TRUE(plan);
    EXPECT_LE(plan->maximumWidth(), 300);
    // Index 1 is Team with the value "t". Setting the index alone does not emit activated, the
    // signal of a user's choice, so the next line emits it by hand.
    plan->setCurrentIndex(1);
    emit plan->activated(1);
    ASSERT_TRUE(waitFor([&] { return page.findChild<QLineEdit*>("prompt:openai:workspace") != nullptr; }))
        << "shown at once";
    EXPECT_EQ(page.findChild<QLineEdit*>("apiKey:openai")->text(), "sk-typed") << "what was typed stays";
    button(page, "method:openai:1")->click();
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.oauth.authorize").size() == 1; }));
    // Only the plan goes out, as its value "t" and not its label "Team". The workspace field is
    // showing but was left empty, and an empty prompt is not sent along.
    EXPECT_EQ(sidecar.received("opencode.oauth.authorize")[0]["inputs"], (Json{{"plan", "t"}}));
    EXPECT_FALSE(button(page, "method:openai:1")->isEnabled()) << "saving";
    // The method "code" means that the user brings a code back from the web page, so the row now
    // offers a field's worth of instructions and a finish button instead of just waiting.
    sidecar.send({{"type", "opencode.oauth.authorized"},
                  {"providerId", "openai"},
                  {"authorization",
                   {{"url", "https://auth.example/openai"},
                    {"method", "code"},
                    {"instructions", "Paste the code from the page."}}}});
    ASSERT_TRUE(waitFor([&] { return button(page, "finish:openai") != nullptr; }));
    EXPECT_TRUE(button(page, "finish:openai")->isEnabled());
    EXPECT_TRUE(texts(page).contains("Paste the code from the page."));
    // The finish button is enabled even without a code; pressing it then shows the error text in
    // the page.
    button(page, "finish:openai")->click();
    EXPECT_EQ(page.findChild<QLabel*>("error")->text(), OnboardingAIProvidersViewModel::emptyCodeText);
    screenshot(page, "onboarding-providers-code-authorization");

    button(page, "continue")->click();
    EXPECT_EQ(skipped.size(), 1) << "a connected CLI is a connection";
    EXPECT_EQ(continued, 2);
    page.hide();
    EXPECT_FALSE(page.viewModel().providersRequest().requestId) << "hidden: stopped";
}

TEST(OnboardingProvidersPage, ABrowserAuthorizationShowsItsCode) {
    Impostor sidecar;
    OnboardingAIProvidersView page(
        "Start Building", [] {}, [&] { return quietModel(sidecar.port); }, Qt::darkGray, Qt::red);
    page.resize(900, 700);
    page.show();
    ASSERT_TRUE(waitFor([&] { return sidecar.connected(); }));
    sidecar.send({{"type", "opencode.providers"},
                  {"all", Json::array({provider("github-copilot", "GitHub Copilot", 1)})},
                  {"connected", Json::array()}});
    ASSERT_TRUE(waitFor([&] { return button(page, "toggle:github-copilot") != nullptr; }));
    // The row is opened but no sign-in method is pressed. The authorization sent next is shown all
    // the same, because it names this provider.
    button(page, "toggle:github-copilot")->click();
    sidecar.send({{"type", "opencode.oauth.authorized"},
                  {"providerId", "github-copilot"},
                  {"authorization",
                   {{"url", "https://github.example/login/device"},
                    {"method", "auto"},
                    {"instructions", "Enter code: 8F3A-21C4 "}}}});
    ASSERT_TRUE(waitFor([&] { return page.findChild<QLabel*>("confirmationCode") != nullptr; }));
    // The code is picked out of the instructions: "Enter code: 8F3A-21C4 " becomes "8F3A-21C4",
    // without the words before it or the blank after it.
    EXPECT_EQ(page.findChild<QLabel*>("confirmationCode")->text(), "8F3A-21C4");
    EXPECT_TRUE(texts(page).contains("Waiting for authorization in your browser…"));
    EXPECT_EQ(page.findChild<OnboardingPrimaryButton*>("continue")->title(), "Start Building");
    screenshot(page, "onboarding-providers-browser-authorization");
}

// The frame of a row's connect panel and the animation it runs, if any.
QWidget* panelFrame(const QWidget& page, const QString& id) { return page.findChild<QWidget*>("panelFrame:" + id); }
// Null when the row has no frame or when its frame runs no animation. A finished animation is no
// longer found under the frame, so the tests below wait for null to know that the movement has
// ended.
QPropertyAnimation* animation(const QWidget& page, const QString& id) {
    QWidget* frame = panelFrame(page, id);
    return frame ? frame->findChild<QPropertyAnimation*>() : nullptr;
}

// Connect and Cancel open and close the row's panel animated: its frame grows from nothing to the panel's height
// and then no longer limits it, or shrinks to nothing and goes; expanding another row closes the open one so; a
// change that is not the row's button shows the end state at once. Screenshots halfway, when run on a display.
void opensAndCloses(bool onDisplay) {
    Impostor sidecar;
    OnboardingAIProvidersView page(
        "Continue", [] {}, [&] { return quietModel(sidecar.port); }, Qt::darkGray, Qt::red);
    page.resize(900, 760);
    page.show();
    ASSERT_TRUE(waitFor([&] { return sidecar.connected(); }));
    sidecar.send({{"type", "opencode.providers"},
                  {"all", Json::array({provider("openai", "OpenAI", 1), provider("google", "Google", 1)})},
                  {"connected", Json::array()}});
    ASSERT_TRUE(waitFor([&] { return button(page, "toggle:openai") != nullptr; }));
    // False if the row is not moving or does not get halfway in time, which fails the caller's
    // ASSERT. Half is measured on the animation's own clock, so the check does not depend on a
    // particular duration.
    auto halfway = [&](const QString& id, const char* name) {
        QPropertyAnimation* running = animation(page, id);
        if (!running) return false;
        if (!waitFor([&] { return running->currentTime() >= running->duration() / 2; })) return false;
        if (onDisplay) screenshot(page, name);
        return true;
    };

    button(page, "toggle:openai")->click();
    // Looked up straight after the click, with no wait between, so the animation must exist once
    // click() returns and is still near its start.
    QPropertyAnimation* opening = animation(page, "openai");
    ASSERT_TRUE(opening);
    EXPECT_EQ(opening->objectName(), "expanding");
    EXPECT_EQ(opening->startValue().toInt(), 0);
    const int full = opening->endValue().toInt();
    EXPECT_GT(full, 15) << "more than the gap above the panel";
    // The frame's maximum height is what moves: at the start it is below the full height and so
    // cuts the panel off.
    EXPECT_LT(panelFrame(page, "openai")->maximumHeight(), full);
    ASSERT_TRUE(halfway("openai", "onboarding-providers-expanding"));
    ASSERT_TRUE(waitFor([&] { return !animation(page, "openai"); }));
    // QWIDGETSIZE_MAX is Qt's value for no limit. If the maximum stayed at the height measured on
    // opening, fields added later, such as those of a sign-in method, would be cut off.
    EXPECT_EQ(panelFrame(page, "openai")->maximumHeight(), QWIDGETSIZE_MAX) << "the open panel grows with its content";
    EXPECT_TRUE(panelFrame(page, "openai")->isVisible());
    EXPECT_TRUE(button(page, "save:openai"));

    // Another row's Connect: the first closes while the second opens.
    button(page, "toggle:google")->click();
    // One click has to start both movements, so both are checked before any waiting; otherwise the
    // first could be over before it is seen.
    ASSERT_TRUE(animation(page, "openai"));
    EXPECT_EQ(animation(page, "openai")->objectName(), "collapsing");
    EXPECT_FALSE(panelFrame(page, "openai")->isEnabled()) << "a closing panel takes no input";
    ASSERT_TRUE(animation(page, "google"));
    EXPECT_EQ(animation(page, "google")->objectName(), "expanding");
    ASSERT_TRUE(halfway("google", "onboarding-providers-switching"));
    ASSERT_TRUE(waitFor([&] { return !animation(page, "openai") && !animation(page, "google"); }));
    // The closed frame can still be found by name and is only hidden, so absence is no sign of a
    // closed panel here.
    EXPECT_FALSE(panelFrame(page, "openai")->isVisible());
    EXPECT_TRUE(panelFrame(page, "google")->isVisible());

    // Cancel closes it; the row is its header again.
    button(page, "toggle:google")->click();
    ASSERT_TRUE(animation(page, "google"));
    EXPECT_EQ(animation(page, "google")->objectName(), "collapsing");
    ASSERT_TRUE(halfway("google", "onboarding-providers-collapsing"));
    ASSERT_TRUE(waitFor([&] { return !animation(page, "google"); }));
    EXPECT_FALSE(panelFrame(page, "google")->isVisible());
    EXPECT_EQ(button(page, "toggle:google")->text(), "Connect");

    // Opened by the model itself: at once.
    page.viewModel().toggleExpanded("openai");
    ASSERT_TRUE(panelFrame(page, "openai"));
    // No animation may run after a change through the model, and the limit on the height must be
    // gone without any waiting.
    EXPECT_FALSE(animation(page, "openai"));
    EXPECT_EQ(panelFrame(page, "openai")->maximumHeight(), QWIDGETSIZE_MAX);
    if (onDisplay) screenshot(page, "onboarding-providers-expanded");
}

// The offscreen run checks the behaviour only; the halfway pictures are left to the run on a
// display.
TEST(OnboardingProvidersPage, ARowOpensAndClosesAnimated) { opensAndCloses(false); }

TEST(OnboardingProvidersPageOnDisplay, ARowOpensAndClosesAnimated) {
    // Fails at once on any platform but X11, so the test cannot pass offscreen while claiming to
    // have run on a display.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    opensAndCloses(true);
}

// Runs the display suite above, chosen by its name filter, under the virtual X server Xvfb;
// renaming that suite means changing the filter too.
TEST(OnboardingProvidersPage, UnderXvfb) { plix::testing::runOnXvfb("OnboardingProvidersPageOnDisplay.*"); }

TEST(SettingsProviderList, GroupsSearchCapAndFooter) {
    Impostor sidecar;
    AIProvidersView view(quietModel(sidecar.port));
    view.resize(620, 900);
    view.show();
    ASSERT_TRUE(waitFor([&] { return sidecar.connected(); }));
    EXPECT_TRUE(texts(view).contains("Connecting to Plix's AI engine…"));
    screenshot(view, "settings-providers-connecting");

    Json all = Json::array({provider("openai", "OpenAI", 3), provider("anthropic", "Anthropic", 1),
                            provider("claude-code", "Claude Code", 0), provider("google", "Google", 1),
                            provider("alpha", "alpha", 2)});
    // 41 further providers are one more than the 40 rows the list shows, which brings up the
    // footer. Number 7 alone is called "Router Prime 107", so a search for "router" has exactly
    // one match. The model counts go round 0, 1 and 2.
    for (int i = 0; i < 41; ++i)
        all.push_back(provider("extra-" + std::to_string(i),
                               (i == 7 ? "Router Prime " : "Extra ") + std::to_string(100 + i), i % 3));
    sidecar.send({{"type", "opencode.providers"},
                  {"all", all},
                  {"connected", Json::array({"openai", "claude-code", "anthropic", "alpha", "gone"})}});
    ASSERT_TRUE(waitFor([&] { return view.viewModel().state() == State::ready; }));

    // The order is alphabetical without regard to capitals in the shown names: "alpha" and "gone"
    // are not moved behind "Anthropic" and "OpenAI".
    EXPECT_EQ(view.connectedList(), (QStringList{"alpha", "anthropic", "claude-code", "gone", "openai"}));
    EXPECT_FALSE(button(view, "disconnect:claude-code")) << "the CLI is managed by the CLI";
    ASSERT_TRUE(button(view, "disconnect:openai"));
    QStringList shown = texts(view);
    EXPECT_TRUE(shown.contains("3 models"));
    EXPECT_TRUE(shown.contains("1 model"));
    EXPECT_TRUE(shown.contains("OpenAI 1, OpenAI 2, OpenAI 3"));
    EXPECT_TRUE(shown.contains("gone")) << "a connected id without models is listed under its id";
    EXPECT_EQ(view.availableList().size(), 1) << "only Google of the featured is still to connect";
    EXPECT_FALSE(view.findChild<QLineEdit*>("search")) << "closed";

    button(view, "showMore")->click();
    EXPECT_EQ(button(view, "showMore")->text(), "Hide other providers");
    // 46 providers were sent. Four of them are connected (OpenAI, Anthropic, Claude Code and
    // alpha) and Google has its own row above, which leaves 41.
    EXPECT_EQ(view.otherProviders().size(), 41);
    // The rows of connected providers do not carry this name, so only those still to connect are
    // counted.
    EXPECT_EQ(view.findChildren<QWidget*>("providerRow").size(), 1 + 40) << "Google and the first 40";
    EXPECT_EQ(view.findChild<QLabel*>("footer")->text(), "Showing 40 of 41 — refine your search to narrow it down.");
    screenshot(view, "settings-providers-all");

    auto* search = view.findChild<QLineEdit*>("search");
    search->setFocus();
    // The blanks around the word and its capitals are ignored in matching, so " ROUTER " finds
    // "Router Prime 107", but the field keeps the text exactly as typed.
    QTest::keyClicks(search, " ROUTER ");
    ASSERT_EQ(view.otherProviders().size(), 1);
    EXPECT_EQ(view.otherProviders()[0].id, "extra-7");
    EXPECT_FALSE(view.findChild<QLabel*>("footer"));
    EXPECT_TRUE(view.findChild<QLineEdit*>("search")->hasFocus()) << "typing keeps the field";
    EXPECT_EQ(view.findChild<QLineEdit*>("search")->text(), " ROUTER ");
    screenshot(view, "settings-providers-search");
    view.findChild<QLineEdit*>("search")->clear();
    // Rows show counts such as "2 models", so this word would match many of them if the search
    // read the whole row.
    QTest::keyClicks(view.findChild<QLineEdit*>("search"), "models");
    EXPECT_EQ(view.findChild<QLabel*>("footer")->text(), "No providers match “models”.")
        << "the model count is not searched";

    // The first click closes the section and the second opens it again; the search text has to
    // outlive both.
    button(view, "showMore")->click();
    button(view, "showMore")->click();
    EXPECT_EQ(view.search(), "models") << "closing keeps the search";

    button(view, "disconnect:openai")->click();
    EXPECT_FALSE(button(view, "disconnect:openai")->isEnabled());
    EXPECT_TRUE(button(view, "disconnect:alpha")->isEnabled()) << "other rows stay usable";
    ASSERT_TRUE(waitFor([&] { return sidecar.received("opencode.auth.remove").size() == 1; }));
}

// Connect and Cancel open and close a row's panel in 0.12 s, easing in and out, and so does "Show all providers"
// with the other providers; a change the model makes by itself shows the end state at once.
TEST(SettingsProviderList, ARowAndTheOtherProvidersOpenAndCloseAnimated) {
    Impostor sidecar;
    AIProvidersView view(quietModel(sidecar.port));
    view.resize(620, 900);
    view.show();
    ASSERT_TRUE(waitFor([&] { return sidecar.connected(); }));
    sidecar.send({{"type", "opencode.providers"},
                  {"all", Json::array({provider("openai", "OpenAI", 1), provider("google", "Google", 1),
                                       provider("mistral", "Mistral", 2)})},
                  {"connected", Json::array()}});
    ASSERT_TRUE(waitFor([&] { return button(view, "toggle:openai") != nullptr; }));
    // Works for a row's panel and for the section of other providers alike, as both are frames
    // found by name. Null means no frame, or none that is moving.
    auto running = [&](const QString& frame) {
        QWidget* found = view.findChild<QWidget*>(frame);
        return found ? found->findChild<QPropertyAnimation*>() : nullptr;
    };
    // Checks direction, length and easing together and puts the values found into the failure
    // text. It has to be called right after the click, since a finished animation is no longer
    // there to inspect.
    auto runsAsARow = [&](const QString& frame, const char* direction) {
        QPropertyAnimation* animation = running(frame);
        if (!animation) return ::testing::AssertionFailure() << frame.toStdString() << " runs no animation";
        if (animation->objectName() != direction || animation->duration() != 120 ||
            animation->easingCurve() != QEasingCurve::InOutQuad)
            return ::testing::AssertionFailure() << frame.toStdString() << ": " << animation->objectName().toStdString()
                                                 << " over " << animation->duration() << " ms";
        return ::testing::AssertionSuccess();
    };

    button(view, "toggle:openai")->click();
    EXPECT_TRUE(runsAsARow("panelFrame:openai", "expanding"));
    EXPECT_EQ(running("panelFrame:openai")->startValue().toInt(), 0);
    ASSERT_TRUE(waitFor([&] { return !running("panelFrame:openai"); }));
    EXPECT_EQ(view.findChild<QWidget*>("panelFrame:openai")->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_TRUE(button(view, "save:openai"));
    // Another row's Connect: the open one closes while the other opens.
    button(view, "toggle:google")->click();
    EXPECT_TRUE(runsAsARow("panelFrame:openai", "collapsing"));
    EXPECT_FALSE(view.findChild<QWidget*>("panelFrame:openai")->isEnabled()) << "a closing panel takes no input";
    EXPECT_TRUE(runsAsARow("panelFrame:google", "expanding"));
    ASSERT_TRUE(waitFor([&] { return !running("panelFrame:openai") && !running("panelFrame:google"); }));
    EXPECT_FALSE(view.findChild<QWidget*>("panelFrame:openai")->isVisible());
    button(view, "toggle:google")->click();
    EXPECT_TRUE(runsAsARow("panelFrame:google", "collapsing"));
    ASSERT_TRUE(waitFor([&] { return !running("panelFrame:google"); }));
    EXPECT_EQ(button(view, "toggle:google")->text(), "Connect");
    // Opened by the model itself: at once.
    view.viewModel().toggleExpanded("openai");
    ASSERT_TRUE(view.findChild<QWidget*>("panelFrame:openai"));
    EXPECT_FALSE(running("panelFrame:openai"));
    // Closes the panel again through the model, so no row is open when the other providers are
    // tested.
    view.viewModel().toggleExpanded("openai");

    button(view, "showMore")->click();
    // The section moves by the same rules as a row, so the same check applies, with only the
    // frame's name changed.
    EXPECT_TRUE(runsAsARow("otherProviders", "expanding"));
    ASSERT_TRUE(waitFor([&] { return !running("otherProviders"); }));
    EXPECT_TRUE(view.findChild<QLineEdit*>("search")->isVisible());
    EXPECT_TRUE(texts(view).contains("Mistral"));
    button(view, "showMore")->click();
    EXPECT_TRUE(runsAsARow("otherProviders", "collapsing"));
    ASSERT_TRUE(waitFor([&] { return !running("otherProviders"); }));
    // As with a row's panel, the closed section still exists and is merely hidden.
    EXPECT_FALSE(view.findChild<QWidget*>("otherProviders")->isVisible());
    EXPECT_EQ(button(view, "showMore")->text(), "Show all providers");
}

TEST(SettingsProviderList, NothingElseToShowAndTheUnreachableLine) {
    Impostor sidecar;
    auto model = quietModel(sidecar.port);
    // Set before the view takes over the model, so that the first wait, begun when the view is
    // shown, already runs out after 50 ms.
    model->readinessTimeout = std::chrono::milliseconds(50);
    AIProvidersView view(std::move(model));
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.viewModel().state() == State::unreachable; }));
    EXPECT_TRUE(texts(view).contains("Couldn't reach Plix's AI engine."));
    ASSERT_TRUE(button(view, "retry"));
    screenshot(view, "settings-providers-unreachable");
    button(view, "retry")->click();
    // Anthropic is the only provider and is connected, so nothing remains for the available rows
    // or for the other providers.
    sidecar.send({{"type", "opencode.providers"},
                  {"all", Json::array({provider("anthropic", "Anthropic", 1)})},
                  {"connected", Json::array({"anthropic"})}});
    ASSERT_TRUE(waitFor([&] { return view.viewModel().state() == State::ready; }));
    EXPECT_TRUE(view.findChild<QWidget*>("availableSection")) << "the label stays with nothing to connect";
    button(view, "showMore")->click();
    EXPECT_EQ(view.findChild<QLabel*>("footer")->text(), "No additional providers available.");
    // Which footer appears depends on the text as typed: an empty search says that there are no
    // additional providers, while two blanks already count as a search and are quoted back
    // unchanged, although matching itself ignores blanks around a word.
    QTest::keyClicks(view.findChild<QLineEdit*>("search"), "  ");
    EXPECT_EQ(view.findChild<QLabel*>("footer")->text(), "No providers match “  ”.");
}

}  // namespace
}  // namespace plix::ai
