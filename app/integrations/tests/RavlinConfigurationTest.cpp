// The bridge to the tunnel client's account commands, against a recording stand-in at <base>/bin/ravlin: what
// `info --json` outputs decode to, the cached copy and its keyring item, the "ERROR" texts of `token`, and values
// that reach the client whole, with the token in no process's arguments.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/tests/FileBytes.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/tests/StoredSecret.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::readAll;
using plix::testing::writeAll;

class RavlinBridge : public ::testing::Test {
protected:
    void SetUp() override {
        auto memory = std::make_unique<MemoryCredentialStore>();
        // The raw pointer is taken before the move, because `memory` is empty afterwards. The
        // shared slot owns the store from then on, and `store` is only a view of it for the
        // duration of the test.
        store = memory.get();
        CredentialStore::setShared(std::move(memory));
        client = RavlinConfiguration::clientPath();
        folder = QFileInfo(client).path();
        // Records its arguments (one per NUL-ended entry), the token handed in the environment and the processes
        // whose arguments hold that token; then prints the prepared output.
        writeAll(client,
                 "#!/bin/bash\n"
                 "here=$(dirname \"$0\")\n"
                 "printf '%s\\0' \"$@\" > \"$here/arguments\"\n"
                 "printf '%s' \"$RAVLIN_SET_TOKEN\" > \"$here/handed\"\n"
                 "if [ -n \"$RAVLIN_SET_TOKEN\" ]; then\n"
                 "  grep -l -a -F -f \"$here/handed\" /proc/[0-9]*/cmdline > \"$here/exposed\" 2>/dev/null\n"
                 "fi\n"
                 "cat \"$here/output\" 2>/dev/null\n");
        // The script is started as a program, so it needs the execute bit. The call replaces the
        // whole set of permissions, which is why read and write are named again.
        QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override { CredentialStore::setShared(nullptr); }

    // Every entry is closed by a NUL, so the split leaves one empty piece at the end:
    // "token\0--no-interaction\0" gives three pieces, the last one empty. Dropping just that one
    // keeps an argument that is itself empty. The script overwrites the file on every run, so this
    // is the latest call.
    QStringList arguments() const {
        QStringList list = QString::fromUtf8(readAll(folder + "/arguments")).split(QChar(0));
        if (!list.isEmpty() && list.last().isEmpty()) list.removeLast();
        return list;
    }
    // The output stays in place for every later run until it is replaced. Without the file the
    // script prints nothing, since the error of `cat` is discarded.
    void prints(const QByteArray& output) { writeAll(folder + "/output", output); }

    MemoryCredentialStore* store = nullptr;
    QString client, folder;
};

// The same two servers in both notations. In the object the free server comes first and the names
// "a" and "b" carry no meaning, so the cases using it compare the count and not the order.
const QByteArray serverArray =
    R"([{"key":"eu-1","region":"Europe","plan":"pro","available":true},{"key":"free","region":"Anywhere","plan":"free","available":false}])";
const QByteArray serverObject =
    R"({"b":{"key":"free","region":"Anywhere","plan":"free","available":false},"a":{"key":"eu-1","region":"Europe","plan":"pro","available":true}})";

// `members` is pasted in as raw JSON after a comma, so it needs at least one member and no braces
// of its own. `latency` and `default_server` are left to the caller, which lets a case leave one
// out.
QByteArray info(const QByteArray& members) {
    return R"({"token":"tok-secret-42","plan":"pro","version":"v4.6.0",)" + members + "}\n";
}

// Each case goes through the whole path: the client runs, its output is decoded, the copy is
// stored, and the copy is read back and compared with what was loaded.
TEST_F(RavlinBridge, InfoOutputsDecodeAsTheClientMeansThem) {
    struct Case {
        const char* what;
        QByteArray output;
        QString server;
        std::optional<QString> domain;
        int servers;
        int domains;
        // The token `info` puts in. The signed-out case overrides it with an empty string, which
        // is what a null token has to decode to.
        QString token = "tok-secret-42";
    };
    // Odd values are tolerated where the load can still go on: one server without a region costs
    // the entire list, not the load, and "main" becomes the key "free".
    const Case cases[] = {
        {"servers as an array",
         info(R"("default_server":"eu-1","default_domain":"a.team.test","latency":"12ms","servers":)" + serverArray +
              R"(,"custom_domains":[{"name":"a.team.test","server":"eu-1"}])"),
         "eu-1", "a.team.test", 2, 1},
        {"servers as an object",
         info(R"("default_server":"eu-1","latency":"12ms","servers":)" + serverObject +
              R"(,"custom_domains":{"1":{"name":"a.team.test","server":"eu-1"}})"),
         "eu-1", std::nullopt, 2, 1},
        {"main is the free server, a null domain none",
         info(R"("default_server":"main","default_domain":null,"latency":"1ms")"), "free", std::nullopt, 0, 0},
        {"an empty domain is none", info(R"("default_server":"eu-1","default_domain":"","latency":"1ms")"), "eu-1",
         std::nullopt, 0, 0},
        {"a server without region empties the list",
         info(R"("default_server":"eu-1","latency":"1ms","servers":[{"key":"x","plan":"free","available":true}])"),
         "eu-1", std::nullopt, 0, 0},
        {"a servers string is no list", info(R"("default_server":"eu-1","latency":"1ms","servers":"eu-1")"), "eu-1",
         std::nullopt, 0, 0},
        {"a null token is the signed-out client",
         R"({"token":null,"default_server":"main","plan":"free","version":"v4","latency":"0ms"})", "free", std::nullopt,
         0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prints(c.output);
        const auto loaded = RavlinConfiguration::loadNow();
        ASSERT_TRUE(loaded.has_value()) << loaded.error().description().toStdString();
        EXPECT_EQ(loaded->token, c.token);
        EXPECT_EQ(loaded->default_server, c.server);
        EXPECT_EQ(loaded->default_domain, c.domain);
        EXPECT_EQ(loaded->servers.size(), c.servers);
        EXPECT_EQ(loaded->custom_domains.size(), c.domains);
        EXPECT_EQ(arguments(), (QStringList{"info", "--servers", "--custom-domains", "--json"}));
        // The cached copy: no token in the defaults, the token in the keyring, the domain read back as text.
        const QByteArray stored =
            platform::UserDefaults::standard().data(RavlinConfiguration::cacheKey).value_or(QByteArray());
        // A missing copy would pass this check too, because it reads as empty bytes. The check
        // that the cached configuration has a value is what rules that out.
        EXPECT_FALSE(stored.contains("tok-secret")) << stored.toStdString();
        const auto cached = plix::testing::cachedRavlinConfiguration();
        ASSERT_TRUE(cached.has_value());
        EXPECT_EQ(cached->token, c.token);
        // A domain of none does not survive the copy as such: it is loaded as `nullopt` and comes
        // back as empty text. Code that reads the cached copy has to treat both as no domain.
        EXPECT_EQ(cached->default_domain, c.domain.value_or(QString()));
        EXPECT_EQ(cached->servers, loaded->servers);
    }
    // The cases above compare only list sizes. This load pins the order of the array and which
    // JSON member lands in which field: `available`, `key`, `region`, `plan`.
    prints(info(R"("default_server":"eu-1","latency":"1ms","servers":)" + serverArray));
    const auto loaded = RavlinConfiguration::loadNow();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->servers[0], (RavlinServer{true, "eu-1", "Europe", "pro"}));
    EXPECT_EQ(loaded->servers[1], (RavlinServer{false, "free", "Anywhere", "free"}));
}

TEST_F(RavlinBridge, UndecodableOutputsFailWithTheTokenMaskedAndKeepTheCachedCopy) {
    // A good load comes first so that there is a copy to lose. Its stored bytes are the reference
    // for every failing case below.
    prints(info(R"("default_server":"eu-1","latency":"1ms")"));
    ASSERT_TRUE(RavlinConfiguration::loadNow());
    const QByteArray before =
        platform::UserDefaults::standard().data(RavlinConfiguration::cacheKey).value_or(QByteArray());

    struct Case {
        const char* what;
        QByteArray output;
    };
    // Two MiB that are no JSON at all. The size has to stay above `outputLimit`, or the last case
    // no longer tests that the error text is cut.
    QByteArray huge(2 * 1024 * 1024, 'x');
    // The token is written in two awkward ways: with a space before the colon, and with escaped
    // quotes inside the value. Masking that stopped at the first inner quote would leave `secret`
    // readable in the error text.
    for (const Case& c :
         {Case{"no latency", R"({"token" : "tok-secret-42","default_server":"eu-1","plan":"pro","version":"v4"})"},
          Case{"no plan", R"({"token":"tok-\"secret\"-42","default_server":"eu-1","version":"v4","latency":"1ms"})"},
          Case{"nothing at all", ""},
          Case{"a domain of another type", info(R"("default_server":"e","default_domain":3,"latency":"1")")},
          Case{"more than the limit", huge}}) {
        SCOPED_TRACE(c.what);
        prints(c.output);
        const auto loaded = RavlinConfiguration::loadNow();
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind, RavlinError::Kind::jsonDecodingFailed);
        EXPECT_FALSE(loaded.error().text.contains("secret")) << loaded.error().text.toStdString();
        EXPECT_LE(loaded.error().text.size(), RavlinConfiguration::outputLimit);
        EXPECT_EQ(platform::UserDefaults::standard().data(RavlinConfiguration::cacheKey).value_or(QByteArray()),
                  before);
    }
    prints(R"({"token" : "tok-secret-42","plan":"pro"})");
    // Only the token's value turns into stars. The rest of the output, even the space before the
    // colon, stays as the client printed it, so the error remains useful for finding the cause.
    EXPECT_EQ(RavlinConfiguration::loadNow().error().text, R"({"token" : "*************","plan":"pro"})");
    prints("\xff\xfe{}");
    // The byte 0xff cannot occur in UTF-8, so this output fails as text, with a kind of its own,
    // although the braces after it would be valid JSON.
    EXPECT_EQ(RavlinConfiguration::loadNow().error().kind, RavlinError::Kind::invalidConfigurationData);

    // No copy, or one that does not decode: none.
    platform::UserDefaults::standard().set(RavlinConfiguration::cacheKey, QByteArray("{broken"));
    EXPECT_EQ(plix::testing::cachedRavlinConfiguration(), std::nullopt);
    RavlinConfiguration::removeCached();
    EXPECT_EQ(plix::testing::cachedRavlinConfiguration(), std::nullopt);
    // The copy is kept in two places, the defaults and the keyring, so removing it has to clear
    // the token entry as well.
    EXPECT_EQ(store->value(RavlinConfiguration::cacheTokenKey), std::nullopt);
}

TEST_F(RavlinBridge, TheTokenTravelsInTheEnvironmentAndTheClientsErrorIsItsMessage) {
    // Quotes of both kinds, two forms of command substitution, a semicolon and a line break: a
    // shell that got to interpret this value would change it, and the comparison with "handed"
    // would fail.
    const QString token = "it's \"a\" $(id) `id`; and\nline two";
    struct Case {
        QByteArray output;
        std::optional<QString> message;
    };
    for (const Case& c :
         {Case{"Token set.\n", std::nullopt},
          Case{"\x1b[1m ERROR \x1b[0m  Token  is invalid.\n  \n", "\x1b[0m  Token  is invalid."},
          Case{"x ERROR first part ERROR second part", "first part"}, Case{"error in lower case\n", std::nullopt}}) {
        SCOPED_TRACE(c.output.toStdString());
        prints(c.output);
        const auto saved = RavlinConfiguration::setTokenNow(token);
        if (c.message) {
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error().kind, RavlinError::Kind::tokenSaveFailed);
            EXPECT_EQ(saved.error().text, *c.message);
        } else {
            EXPECT_TRUE(saved.has_value());
        }
        EXPECT_EQ(arguments(), (QStringList{"token", "--no-interaction"}));
        EXPECT_EQ(QString::fromUtf8(readAll(folder + "/handed")), token) << "the whole token, in the environment";
        // `grep -f` takes each line of the token as a pattern of its own, so one of the two lines
        // in some process's arguments would already put a name in this file.
        EXPECT_EQ(readAll(folder + "/exposed"), "") << "no process shows the token in its arguments";
    }
    // A client that repeats the token in its message does not show it.
    prints("ERROR The token " + token.toUtf8() + " was refused");
    // `$(id)` occurs in the token and nowhere else in the message, so finding it would mean the
    // token was repeated.
    EXPECT_FALSE(RavlinConfiguration::setTokenNow(token).error().text.contains("$(id)"));
}

// A client that is not there (a first launch still copying the tools, a removed file) is an error the user can read,
// not an empty one or a saved token.
TEST_F(RavlinBridge, AClientThatCannotBeStartedIsAnErrorThatSaysSo) {
    // A good output is prepared all the same, so the failure can come only from the program that
    // is gone.
    prints(info(R"("default_server":"eu-1","latency":"1ms")"));
    QFile::remove(client);
    const auto loaded = RavlinConfiguration::loadNow();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text, "The Ravlin client could not be started: No such file or directory");
    const auto saved = RavlinConfiguration::setTokenNow("tok-secret-42");
    ASSERT_FALSE(saved.has_value());
    // Both calls give the same text, but a failed start while saving keeps the kind of a failed
    // save, so callers can go by the kind.
    EXPECT_EQ(saved.error().kind, RavlinError::Kind::tokenSaveFailed);
    EXPECT_EQ(saved.error().text, "The Ravlin client could not be started: No such file or directory");
}

TEST_F(RavlinBridge, SettersHandEveryValueOverAsOneArgumentAndCompleteOnTheirThread) {
    prints("");
    const QString server = "eu 1;$(id)'x", domain = "a'b \"c\".test";
    // Runs the event loop until the completion has reported success. A failed save leaves `done`
    // false, so it shows as a timeout after 30 seconds and not as an immediate failure.
    auto await = [](auto start) {
        bool done = false;
        start([&done](RavlinConfiguration::Saved saved) { done = saved.has_value(); });
        return QTest::qWaitFor([&] { return done; }, 30000);
    };
    ASSERT_TRUE(await([&](auto completion) { RavlinConfiguration::setDefaultServer(server, completion); }));
    EXPECT_EQ(arguments(), (QStringList{"default-server", server, "--silent", "--no-interaction"}));
    ASSERT_TRUE(await([&](auto completion) { RavlinConfiguration::setDefaultDomain(domain, server, completion); }));
    // The server is joined to its option, so "--server=eu 1;$(id)'x" has to arrive as one entry,
    // space included.
    EXPECT_EQ(arguments(),
              (QStringList{"default-domain", domain, "--server=" + server, "--silent", "--no-interaction"}));
    ASSERT_TRUE(await([&](auto completion) { RavlinConfiguration::clearDefaultDomain(completion); }));
    EXPECT_EQ(arguments(), (QStringList{"default-domain:clear", "--silent", "--no-interaction"}));

    // `load` completes on the main thread.
    prints(info(R"("default_server":"eu-1","latency":"1ms")"));
    // Empty means the completion has not run yet, false that it ran with an error or on another
    // thread. Waiting for a value keeps a late completion apart from a wrong one.
    std::optional<bool> onMain;
    RavlinConfiguration::load([&](RavlinConfiguration::Loaded loaded) {
        onMain = loaded.has_value() && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return onMain.has_value(); }, 30000));
    EXPECT_TRUE(*onMain);
}

}  // namespace
}  // namespace plix
