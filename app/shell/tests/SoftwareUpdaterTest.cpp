/*
 * Runs whole update checks against a feed server on loopback, with signing keys made on the spot.
 * Each check reads the feed address and public key from the test's own defaults, has a child
 * process fetch the feed and the download, and reports one result through a signal. The tests vary
 * the feed, signature, key, redirect or fetch program, then look at the outcome, the message, the
 * downloads folder and the request the server saw. The fetch program is set for the whole process,
 * so a test that replaces it has to put it back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <openssl/evp.h>

#include <memory>
#include <mutex>

#include "app/shell/SoftwareUpdater.h"
#include "app/foundation/ChildFetch.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// The updater's GETs run in the built application's fetch child: this program is none.
const bool fetchesInBuiltApplication = [] {
    // Runs while the program's globals are initialised, ahead of the tests; the bool exists to
    // give the call a place to run.
    useFetchProgram(QStringLiteral(PLIX_APPLICATION), {QString::fromLatin1(fetchArgument)});
    return true;
}();

// An Ed25519 key pair: the private half signs the payload and the raw public half goes into the
// defaults. The unique_ptr frees the key through OpenSSL, so a pair can be moved but not copied.
struct KeyPair {
    QByteArray publicKey;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};

    static KeyPair make() {
        KeyPair pair;
        EVP_PKEY* made = nullptr;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &made);
        EVP_PKEY_CTX_free(context);
        pair.key.reset(made);
        // In and out: it must hold the buffer's size on entry. A raw Ed25519 public key is 32
        // bytes.
        size_t length = 32;
        pair.publicKey.resize(32);
        EVP_PKEY_get_raw_public_key(made, reinterpret_cast<unsigned char*>(pair.publicKey.data()), &length);
        return pair;
    }
    QByteArray sign(const QByteArray& data) const {
        QByteArray signature(64, '\0');
        size_t length = 64;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing. It therefore signs the whole
        // message in one call, and the signature is 64 bytes.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }
};

// The feed and its download on loopback; records the feed request's target.
class FeedServer {
public:
    // The handlers and target() take the same lock, as requests may be answered on another thread
    // than the test's. Tests set the feed, payload and redirect between checks.
    FeedServer() {
        server_.router().add("GET", "/appcast.xml", [this](platform::http::Request& request) {
            std::lock_guard guard(lock_);
            feedTarget = request.target;
            platform::http::Response response;
            response.headers = {{"Content-Type", "application/xml"}};
            response.body = feed.toStdString();
            return response;
        });
        // The one download the server knows; a feed that names another file gets a 404.
        server_.router().add("GET", "/Plix-2.0.0.tar.gz", [this](platform::http::Request&) {
            std::lock_guard guard(lock_);
            platform::http::Response response;
            response.body = payload.toStdString();
            return response;
        });
        // A moved feed or download: where it says it went.
        server_.router().add("GET", "/moved", [this](platform::http::Request&) {
            std::lock_guard guard(lock_);
            platform::http::Response response;
            response.status = 302;
            response.headers = {{"Location", movedTo.toStdString()}};
            return response;
        });
        // Port 0 lets the system pick a free port. base() reads it back, so it is usable once the
        // constructor is done.
        EXPECT_TRUE(server_.start(0));
    }
    // Stopping comes first because the handlers use the lock and the strings, and those members
    // are destroyed before server_.
    ~FeedServer() { server_.stop(); }
    QString base() const { return QString("http://127.0.0.1:%1").arg(*server_.boundPort()); }
    QString target() {
        std::lock_guard guard(lock_);
        return QString::fromStdString(feedTarget);
    }

    QString feed;
    QByteArray payload;
    QString movedTo;

private:
    platform::http::HttpServer server_;
    std::mutex lock_;
    std::string feedTarget;
};

// Builds a feed with an older release ahead of the one under test, so taking the first item would
// give the wrong answer. The default build, 200, is above the 100 that check() runs as; the older
// item has 90.
QString appcast(const QString& base, const QString& version, const QByteArray& signature,
                const QString& build = "200") {
    return QString(R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:pu="https://plix.invalid/appcast">
  <channel>
    <title>Plix</title>
    <item><title>Plix 0.9.0</title>
      <enclosure url="%1/old.tar.gz" pu:version="90" pu:shortVersionString="0.9.0" length="3"/></item>
    <item><title>Plix %2</title>
      <enclosure url="%1/Plix-2.0.0.tar.gz" pu:version="%4" pu:shortVersionString="%2" pu:edSignature="%3"/></item>
  </channel>
</rss>)")
        .arg(base, version, QString::fromLatin1(signature.toBase64()), build);
}

class SoftwareUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = QString::fromStdString(testing::makeTempDir("updates"));
        defaults = std::make_unique<platform::UserDefaults>(folder + "/defaults.plist");
        defaults->set(updateFeedKey, server.base() + "/appcast.xml");
        defaults->set(updatePublicKeyKey, QString::fromLatin1(keys.publicKey.toBase64()));
        server.payload = "the new release";
    }
    UpdateCheckResult check() {
        // A new updater for each check, running as 1.0.0 build 100. What carries over from one
        // check to the next in a test is the defaults and the downloads folder.
        SoftwareUpdater updater(*defaults, "1.0.0", "100", folder + "/downloads");
        // Connected before the check starts, so the signal can't be missed.
        QSignalSpy finished(&updater, &SoftwareUpdater::checkFinished);
        updater.checkForUpdates();
        // The fetch child starts as the application does: slow on a loaded machine.
        EXPECT_TRUE(finished.wait(120000));
        // After a timeout the list is empty and first() would be invalid, so a default result is
        // returned.
        return finished.isEmpty() ? UpdateCheckResult{} : finished.first().first().value<UpdateCheckResult>();
    }

    KeyPair keys = KeyPair::make();
    FeedServer server;
    QString folder;
    std::unique_ptr<platform::UserDefaults> defaults;
};

TEST_F(SoftwareUpdaterTest, NewerReleaseWithAGoodSignatureIsKept) {
    server.feed = appcast(server.base(), "2.0.0", keys.sign(server.payload));
    const UpdateCheckResult result = check();
    EXPECT_EQ(result.outcome, UpdateOutcome::updateReady) << result.message.toStdString();
    EXPECT_EQ(result.version, "2.0.0");
    QFile file(result.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), server.payload);
    // The feed request carries the three parameters.
    const QString device = *defaults->string(deviceIdKey);
    EXPECT_EQ(server.target(), "/appcast.xml?device_id=" + device + "&version=1.0.0&build=100");
}

TEST_F(SoftwareUpdaterTest, NewerReleaseWithABadSignatureIsRefusedAndNothingIsKept) {
    QByteArray signature = keys.sign(server.payload);
    // Flips one bit. The length and the Base64 form stay valid, so verification itself has to
    // refuse it.
    signature[10] = char(signature[10] ^ 1);
    server.feed = appcast(server.base(), "2.0.0", signature);
    EXPECT_EQ(check().outcome, UpdateOutcome::signatureInvalid);
    // Signed by another key: refused as well.
    server.feed = appcast(server.base(), "2.0.0", KeyPair::make().sign(server.payload));
    EXPECT_EQ(check().outcome, UpdateOutcome::signatureInvalid);
    EXPECT_TRUE(QDir(folder + "/downloads").isEmpty());
}

TEST_F(SoftwareUpdaterTest, SameVersionIsUpToDate) {
    // Version and build both equal the running ones; with build 101 below, the build number alone
    // decides.
    server.feed = appcast(server.base(), "1.0.0", keys.sign(server.payload), "100");
    EXPECT_EQ(check().outcome, UpdateOutcome::upToDate);
    // The same version with a later build is newer.
    server.feed = appcast(server.base(), "1.0.0", keys.sign(server.payload), "101");
    EXPECT_EQ(check().outcome, UpdateOutcome::updateReady);
}

TEST_F(SoftwareUpdaterTest, WithoutAReleaseKeyNothingIsChecked) {
    defaults->remove(updatePublicKeyKey);
    server.feed = appcast(server.base(), "2.0.0", keys.sign(server.payload));
    EXPECT_EQ(check().outcome, UpdateOutcome::failed);
    // Without a key the check ends before anything is requested, so the server has seen no feed
    // request.
    EXPECT_TRUE(server.target().isEmpty());
}

TEST_F(SoftwareUpdaterTest, ADocumentThatIsNoFeedIsAnError) {
    // Sent with the same content type as a real feed, so it has to be recognised by its content.
    server.feed = "<html><body>maintenance</body>";
    EXPECT_EQ(check().outcome, UpdateOutcome::failed);
}

// The feed and the download run in a child: its failures are reported as before, a redirect that would carry the
// device identifier to another machine in the clear is refused, and no download is kept half-written.
TEST_F(SoftwareUpdaterTest, ARefusedRedirectOrAMissingDownloadFailsTheCheckAndKeepsNothing) {
    defaults->set(updateFeedKey, server.base() + "/moved");
    // Another machine over plain http. The address lies in a block reserved for documentation.
    server.movedTo = "http://192.0.2.7/appcast.xml";
    UpdateCheckResult result = check();
    EXPECT_EQ(result.outcome, UpdateOutcome::failed);
    EXPECT_TRUE(result.message.startsWith("The update feed could not be read: refused redirect to http://192.0.2.7"))
        << result.message.toStdString();
    // A redirect on this machine is followed.
    server.movedTo = server.base() + "/appcast.xml";
    server.feed = appcast(server.base(), "2.0.0", keys.sign(server.payload));
    EXPECT_EQ(check().outcome, UpdateOutcome::updateReady);

    defaults->set(updateFeedKey, server.base() + "/appcast.xml");
    // Changes the file name in the link alone, as the title has a space and not a hyphen, so the
    // feed is still good and the download gets the 404.
    server.feed = appcast(server.base(), "2.0.0", keys.sign(server.payload)).replace("Plix-2.0.0", "Plix-3.0.0");
    // The successful check above left its release here, which would spoil the check for an empty
    // folder.
    QDir(folder + "/downloads").removeRecursively();
    result = check();
    EXPECT_EQ(result.outcome, UpdateOutcome::failed);
    EXPECT_TRUE(result.message.startsWith("The update could not be downloaded: the server answered with status 404"))
        << result.message.toStdString();
    EXPECT_TRUE(QDir(folder + "/downloads").isEmpty());
    // An https feed (here a server that speaks no TLS) fails in the child: the TLS library never came into this
    // process.
    defaults->set(updateFeedKey, QString(server.base()).replace("http:", "https:") + "/appcast.xml");
    result = check();
    EXPECT_EQ(result.outcome, UpdateOutcome::failed);
    EXPECT_TRUE(result.message.startsWith("The update feed could not be read: ")) << result.message.toStdString();
    // Lists the libraries mapped into this process. The test signs with OpenSSL's libcrypto, so
    // the search is for libssl, the TLS part.
    QFile maps("/proc/self/maps");
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libssl"));
}

TEST_F(SoftwareUpdaterTest, AFetchChildThatCannotStartFailsTheCheck) {
    server.feed = appcast(server.base(), "2.0.0", keys.sign(server.payload));
    useFetchProgram(folder + "/no-such-program", {});
    const UpdateCheckResult result = check();
    // Restored ahead of the checks on the result, so the tests that follow fetch normally again.
    useFetchProgram(QStringLiteral(PLIX_APPLICATION), {QString::fromLatin1(fetchArgument)});
    EXPECT_EQ(result.outcome, UpdateOutcome::failed);
    EXPECT_TRUE(result.message.startsWith("The update feed could not be read: the fetch could not start"))
        << result.message.toStdString();
    EXPECT_TRUE(server.target().isEmpty());
}

TEST(FeedParameters, TheDeviceIdentifierIsMadeOnceAndKept) {
    const QString folder = QString::fromStdString(testing::makeTempDir("params"));
    platform::UserDefaults defaults(folder + "/defaults.plist");
    SoftwareUpdater updater(defaults, "1.2.3", "45", folder);
    const auto first = updater.feedParameters();
    // Fatal on a wrong count, since the lines below index into the list.
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first[0].key, "device_id");
    EXPECT_EQ(first[0].displayKey, "UUID");
    EXPECT_EQ(first[1].value, "1.2.3");
    EXPECT_EQ(first[2].displayValue, "45");
    EXPECT_EQ(updater.feedParameters()[0].value, first[0].value);
    defaults.remove(deviceIdKey);
    // The same updater makes a new identifier once the stored one is gone, so the defaults are the
    // one place that keeps it.
    EXPECT_NE(updater.feedParameters()[0].value, first[0].value);
}

}  // namespace
}  // namespace plix
