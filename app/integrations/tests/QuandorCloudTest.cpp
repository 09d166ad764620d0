// The browser sign-in against a loopback fake of the cloud service and a stand-in browser (curl following the
// service's redirect back to our listener): organisations stored, the service's refusals, cancel and time-out,
// requests that must not hand in a code, and the listener gone afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <unistd.h>

#include <mutex>

#include "app/api/tests/ApiTestSupport.h"
#include "app/integrations/CredentialStore.h"
#include "app/integrations/Integrations.h"
#include "app/integrations/QuandorCloud.h"
#include "app/integrations/tests/FakeCloudService.h"
#include "app/services/LocalPortProbes.h"
#include "helper/tests/LocalUser.h"
#include "platform/http/HttpServer.h"
#include "platform/net/LoopbackListen.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::waitFor;
using State = QuandorCloud::State;
namespace http = platform::http;
using plix::testing::FakeCloudService;

// The loopback addresses as a URL names them.
QStringList loopbackHosts() {
    QStringList hosts;
    // Whether the IPv6 address is among these depends on the machine, so tests loop over the list
    // and do not name the two addresses themselves.
    const platform::net::LoopbackListen loopback = platform::net::LoopbackListen::forBind();
    for (const std::string& address : loopback.addresses())
        hosts.append(address.find(':') != std::string::npos ? "[" + QString::fromStdString(address) + "]"
                                                            : QString::fromStdString(address));
    return hosts;
}

// One entry of the service's answer to the code exchange. Tests also leave the name or the token
// empty, which makes an entry that must not become an account.
QJsonObject organization(const QString& name, const QString& token) {
    return {{"organization_name", name}, {"token", token}};
}

// A sign-in runs from connect() through the fake service's session to openBrowser, then back to
// the listener with a code that the service exchanges for tokens. The fixture records the states
// on the way, and with followRedirect off a test plays the browser itself through call().
struct QuandorCloudTest : ::testing::Test {
    FakeCloudService service;
    IntegrationViewModel integrations{QString::fromStdString(plix::testing::makeTempDir("integrations")) +
                                      "/integrations.plist"};
    std::unique_ptr<QuandorCloud> cloud;
    std::vector<State> states;
    QList<QUrl> opened;
    // What the stand-in browser was shown.
    QProcess browser;
    bool followRedirect = true;

    void SetUp() override {
        // Replaces the shared credential store by one in memory before a test saves an account, so
        // that test tokens do not end up in the store of the machine's user.
        CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());
        cloud = std::make_unique<QuandorCloud>(integrations);
        cloud->baseURL = service.address;
        QObject::connect(cloud.get(), &QuandorCloud::statusChanged,
                         [this](const QuandorCloud::Status& status) { states.push_back(status.state); });
        cloud->openBrowser = [this](const QUrl& url) {
            opened << url;
            // start() returns at once and curl runs beside the test, so the sign-in can go on to
            // take the return that this same curl brings when it follows the redirect.
            if (followRedirect) browser.start("curl", {"-sS", "-L", "--max-time", "20", url.toString()});
        };
    }
    void TearDown() override {
        // Longer than curl's own limit of 20 seconds, so that curl normally ends by itself.
        browser.waitForFinished(30000);
        // states, opened and browser are declared after cloud and would be destroyed before it.
        // Ending cloud here keeps its callbacks, which hold the fixture, from touching members
        // that are gone.
        cloud.reset();
        CredentialStore::setShared(nullptr);
    }
    // The sign-in began with startingServer in `states`, so the first idle or error after it is its end.
    bool ended() {
        // Looks at the last state only, so a test that signs in again has to clear states first;
        // otherwise the end of the previous sign-in would pass for the end of the new one.
        return waitFor(
            [&] { return !states.empty() && (states.back() == State::idle || states.back() == State::error); });
    }
    bool waitingForBrowser() {
        return waitFor([&] { return !states.empty() && states.back() == State::waitingForBrowser; });
    }
    // A request to the listener as curl sends it; the page's body.
    QString call(const QStringList& arguments) {
        QProcess curl;
        // Waits with waitFor and not by blocking on the process, so that events keep being handled
        // while curl is under way. Its 30 seconds outlast curl's 20.
        curl.start("curl", QStringList{"-sS", "--max-time", "20"} + arguments);
        EXPECT_TRUE(waitFor([&] { return curl.state() == QProcess::NotRunning; }, 30000));
        return QString::fromUtf8(curl.readAllStandardOutput());
    }
};

TEST_F(QuandorCloudTest, EachOrganisationBecomesAnAccountAndAKnownOneKeepsItsIdentity) {
    auto known = std::make_shared<Integration>();
    known->type = "quandor-cloud";
    known->name = "Acme Inc";
    known->organizationName = "Acme";
    known->accessToken = "old";
    integrations.save(known);
    // The account must be in the list before the sign-in starts, or there would be nothing for
    // "Acme" to match.
    waitFor([&] { return integrations.integrations().size() == 1; });
    // Three entries for two accounts: Acme updates the known record, the one without a name is
    // passed over, and Beta is new.
    service.shared->tokens = {organization("Acme", "tok-acme"), organization("", "tok-none"),
                              organization("Beta", "tok-beta")};

    cloud->connect();
    ASSERT_TRUE(ended());
    EXPECT_EQ(cloud->status(), QuandorCloud::Status{});
    // The whole course of a successful sign-in; the tests of refusals and of cancelling stop at an
    // earlier point of it.
    EXPECT_EQ(states,
              (std::vector<State>{State::startingServer, State::waitingForBrowser, State::exchanging, State::idle}));
    // curl may still be reading the page when the sign-in has ended, so its output is looked at
    // only after it has exited.
    ASSERT_TRUE(waitFor([&] { return browser.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(browser.readAllStandardOutput().contains("You're connected to Quandor Cloud."));
    EXPECT_EQ(service.shared->exchanged, std::vector<std::string>{"code-42"});

    ASSERT_TRUE(waitFor([&] { return integrations.integrations().size() == 2; }));
    const IntegrationList stored = integrations.integrations();
    // The match goes by organizationName, "Acme", and not by the name "Acme Inc". The record keeps
    // its id, while its token and its name are replaced.
    EXPECT_EQ(stored[0]->id, known->id);
    EXPECT_EQ(stored[0]->accessToken, "tok-acme");
    EXPECT_EQ(stored[0]->name, "Acme");
    EXPECT_EQ(stored[1]->organizationName, "Beta");
    EXPECT_EQ(stored[1]->type, "quandor-cloud");
    EXPECT_EQ(stored[1]->accessToken, "tok-beta");
    EXPECT_EQ(stored[1]->email, "");
    EXPECT_EQ(stored[1]->organizationSlug, std::nullopt);
    ASSERT_TRUE(stored[1]->expiresAt);
    // A year ahead: 365 days of 86,400 seconds are 31,536,000. The 60 seconds allow for the time
    // between the sign-in and this check.
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(*stored[1]->expiresAt)), 31536000.0, 60.0);
    ASSERT_TRUE(opened.size() == 1);
    EXPECT_EQ(cloud->listenerPort(), std::nullopt);
    // The listener's port is read back from the address the browser was given, whose query has to
    // be a single name=number pair: section takes what follows the first "=", and further text
    // after the number would make toInt() return 0.
    EXPECT_TRUE(isLocalPortFree(quint16(opened[0].query().section('=', 1).toInt()))) << "the listener is gone";
}

TEST_F(QuandorCloudTest, TheServicesRefusalsEndInTheirOwnTextsWithNothingStoredOrListening) {
    struct Case {
        const char* name;
        unsigned sessionStatus;
        std::string sessionBody;
        unsigned exchangeStatus;
        QJsonArray tokens;
        QString message;
    };
    // The cases follow the sign-in's order: the first four fail at the session, before a browser
    // is opened, the last two at the exchange, after the browser has returned with a code.
    const std::vector<Case> cases{
        {"a 422 for the session",
         422,
         "{\"message\":\"Too many sessions\"}",
         200,
         {},
         "The server rejected the authorization request."},
        {"no redirect_url", 200, "{\"url\":\"http://x\"}", 200, {}, "The server did not return an authorization URL."},
        {"an empty redirect_url",
         200,
         "{\"redirect_url\":\"\"}",
         200,
         {},
         "The server did not return an authorization URL."},
        {"no address at all",
         200,
         "{\"redirect_url\":\"not an address\"}",
         200,
         {},
         "Received an invalid authorization URL."},
        {"the code refused", 200, "", 422, {}, "The authorization code was invalid or has expired."},
        {"only empty tokens", 200, "", 200, {organization("Acme", "")}, "No organization tokens were returned."},
    };
    for (const Case& c : cases) {
        {
            // The fake service reads these values while it answers requests, so a case is put in
            // place as a whole under its lock.
            std::lock_guard guard(service.shared->lock);
            service.shared->sessionStatus = c.sessionStatus;
            service.shared->sessionBody = c.sessionBody;
            service.shared->exchangeStatus = c.exchangeStatus;
            service.shared->tokens = c.tokens;
        }
        states.clear();
        cloud->connect();
        // Read straight after connect(), because the listener must be up before the browser can be
        // sent anywhere, and its port can no longer be asked for once the sign-in has ended.
        const std::optional<quint16> port = cloud->listenerPort();
        EXPECT_TRUE(port) << c.name;
        ASSERT_TRUE(ended()) << c.name;
        EXPECT_EQ(cloud->status(), (QuandorCloud::Status{State::error, c.message})) << c.name;
        EXPECT_EQ(cloud->listenerPort(), std::nullopt) << c.name;
        // A missing port has already been reported above without stopping the test, so it must not
        // be dereferenced here.
        if (port) {
            EXPECT_TRUE(isLocalPortFree(*port)) << c.name;
        }
        // The next case may start the same QProcess, which refuses to start while its last curl is
        // still running.
        browser.waitForFinished(30000);
    }
    EXPECT_TRUE(integrations.integrations().isEmpty());
}

TEST_F(QuandorCloudTest, OnlyAPlainNavigationToTheListenerHandsInACodeAndTheFirstOneWins) {
    followRedirect = false;
    service.shared->tokens = {organization("Acme", "tok")};
    cloud->connect();
    ASSERT_TRUE(waitingForBrowser());
    const QString base = "http://127.0.0.1:" + QString::number(*cloud->listenerPort());
    // None of these delivers a code: the wait goes on.
    EXPECT_TRUE(call({base + "/favicon.ico"}).contains("No authorization code was received."));
    // The right path and parameter but no value: an empty code counts as none and is not sent to
    // the service.
    EXPECT_TRUE(call({base + "/callback?exchange_code="}).contains("No authorization code was received."));
    // A form on some page can send a POST to a loopback address; the browser's return from the
    // service is a plain GET.
    EXPECT_TRUE(call({"-X", "POST", base + "/callback?exchange_code=posted"}).contains("No authorization code"));
    // An Origin header tells that a page's script or form made the request, which a plain
    // navigation by GET does not carry.
    EXPECT_TRUE(call({"-H", "Origin: https://evil.test", base + "/callback?exchange_code=foreign"})
                    .contains("No authorization code"));
    // The connection reaches the listener, but the Host header names another site, as when a
    // foreign name is made to resolve to 127.0.0.1.
    EXPECT_TRUE(
        call({"-H", "Host: evil.test", base + "/callback?exchange_code=rebound"}).contains("No authorization code"));
    // Lets a code that was wrongly accepted take effect before the state is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(cloud->status().state, State::waitingForBrowser);
    EXPECT_TRUE(service.shared->exchanged.empty());
    // The browser's own return, with the code percent-encoded.
    EXPECT_TRUE(call({base + "/callback?exchange_code=first%2Bcode"}).contains("You're connected"));
    ASSERT_TRUE(ended());
    EXPECT_EQ(cloud->status().state, State::idle);
    // "%2B" is decoded exactly once, to "+"; a second, form-style decoding would turn that into a
    // space. The list also shows that none of the earlier requests led to an exchange.
    EXPECT_EQ(service.shared->exchanged, std::vector<std::string>{"first+code"});
}

TEST_F(QuandorCloudTest, CancelAndTimeOutEndTheWaitAndTheListener) {
    followRedirect = false;
    cloud->connect();
    ASSERT_TRUE(waitingForBrowser());
    // Noted while the listener is up, since the sign-in no longer has a port to tell once it has
    // ended.
    quint16 port = *cloud->listenerPort();
    cloud->cancel();
    ASSERT_TRUE(ended());
    // Cancelling is not an error: the status is the same as after a success, without a message.
    EXPECT_EQ(cloud->status(), QuandorCloud::Status{});
    EXPECT_EQ(states, (std::vector<State>{State::startingServer, State::waitingForBrowser, State::idle}));
    EXPECT_TRUE(isLocalPortFree(port));

    cloud->timeout = std::chrono::milliseconds(200);
    states.clear();
    cloud->connect();
    ASSERT_TRUE(waitingForBrowser());
    port = *cloud->listenerPort();
    ASSERT_TRUE(ended());
    EXPECT_EQ(cloud->status(), (QuandorCloud::Status{State::error, "Authorization timed out. Please try again."}));
    EXPECT_TRUE(isLocalPortFree(port));

    // A second sign-in while one waits replaces it and leaves no listener of the first behind.
    cloud->timeout = std::chrono::seconds(60);
    states.clear();
    cloud->connect();
    ASSERT_TRUE(waitingForBrowser());
    port = *cloud->listenerPort();
    // Cleared so that the wait below is met by the second sign-in and not by the first one's last
    // state.
    states.clear();
    cloud->connect();
    ASSERT_TRUE(waitingForBrowser());
    EXPECT_NE(*cloud->listenerPort(), port);
    EXPECT_TRUE(isLocalPortFree(port));
    cloud->cancel();
    // One session for each connect() of this test: the cancelled, the timed out, the replaced and
    // the replacing one.
    EXPECT_EQ(service.shared->sessions, 4);
}

// Root only: a throwaway second user on the same machine, who gets nothing from the listener on either address.
TEST_F(QuandorCloudTest, AnotherAccountGetsNoAnswerFromTheListener) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a second local user needs root";
    auto user = helper::testing::LocalUser::create("c", "cloudsign");
    ASSERT_TRUE(user) << "could not create a throwaway user";
    followRedirect = false;
    service.shared->tokens = {organization("Acme", "tok")};
    cloud->connect();
    ASSERT_TRUE(waitingForBrowser());
    const QString port = QString::number(*cloud->listenerPort());
    for (const QString& host : loopbackHosts()) {
        QProcess other;
        // The -g keeps curl from reading the brackets of "[::1]" as a pattern of its own.
        user->start(other, "curl",
                    {"-sS", "-g", "--max-time", "10", "http://" + host + ":" + port + "/?exchange_code=theirs"});
        ASSERT_TRUE(waitFor([&] { return other.state() == QProcess::NotRunning; }, 30000));
        // curl exits with 0 for a page of any status, even an error page, so a failure here means
        // that the other user got no HTTP answer at all.
        EXPECT_NE(other.exitCode(), 0) << host.toStdString();
        EXPECT_TRUE(other.readAllStandardOutput().isEmpty()) << host.toStdString();
    }
    QCoreApplication::processEvents();
    // The foreign attempts neither ended the sign-in nor used it up: it still waits for its own
    // browser.
    EXPECT_EQ(cloud->status().state, State::waitingForBrowser);
    EXPECT_TRUE(service.shared->exchanged.empty());
    cloud->cancel();
}

// Root only: another account (uid 65534) holds [::1] at the port the first attempt tries, 127.0.0.1 being free
// there. That attempt is lost; the listener holds both addresses at the next port, so that no other account can
// take [::1] there, and the browser's return by either address or "localhost" hands in the code.
TEST_F(QuandorCloudTest, AnotherAccountOnTheIPv6LoopbackCostsAnAttemptAndTheListenerHoldsBothAddresses) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "another account's listener needs root";
    if (!platform::net::LoopbackListen::forBind().includesIPv6()) GTEST_SKIP() << "this machine has no [::1]";
    const auto taken = quint16(plix::testing::freeLoopbackPort());
    plix::testing::ForeignListener squatter(65534, taken, AF_INET6);
    ASSERT_TRUE(squatter.listening());
    int tries = 0;
    // The first try of each sign-in gets the port that is taken, a later one a free port. The
    // count is also what shows that exactly one attempt was lost.
    cloud->pickPort = [&]() -> std::optional<quint16> {
        return ++tries == 1 ? taken : quint16(plix::testing::freeLoopbackPort());
    };
    followRedirect = false;
    const QStringList hosts = loopbackHosts() << "localhost";
    for (const QString& host : hosts) {
        service.shared->tokens = {organization("Acme", "tok")};
        // Each round begins with the taken port again, so the retry is tested for each of the host
        // names.
        tries = 0;
        states.clear();
        cloud->connect();
        ASSERT_TRUE(waitingForBrowser()) << host.toStdString();
        EXPECT_EQ(tries, 2) << "the port held on [::1] is given up";
        const quint16 port = *cloud->listenerPort();
        ASSERT_NE(port, taken);
        // Tries to take the chosen port as the other account, on each address in turn. Failing on
        // both shows that neither was left open beside the listener.
        for (const int family : {AF_INET, AF_INET6}) {
            plix::testing::ForeignListener late(65534, port, family);
            EXPECT_FALSE(late.listening()) << "another account took the listener's port, family " << family;
        }
        // The host is part of the code, so the list at the end tells which form of the address
        // each code came in by. For "localhost" it is the system's resolver that decides which of
        // the addresses curl tries.
        EXPECT_TRUE(call({"-g", "http://" + host + ":" + QString::number(port) + "/callback?exchange_code=by-" + host})
                        .contains("You're connected"))
            << host.toStdString();
        ASSERT_TRUE(ended()) << host.toStdString();
        EXPECT_EQ(cloud->status().state, State::idle) << host.toStdString();
    }
    EXPECT_EQ(service.shared->exchanged, (std::vector<std::string>{"by-127.0.0.1", "by-[::1]", "by-localhost"}));
    EXPECT_EQ(squatter.leave(), "") << "nothing reached the other account's listener";
}

}  // namespace
