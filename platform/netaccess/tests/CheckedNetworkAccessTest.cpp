// The checked network access against a loopback server of the user's own (what Qt's replies give a caller) and
// against another account's listener on the port (nothing sent, the refusal said).
#include "platform/netaccess/CheckedNetworkAccess.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/http/HttpServer.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"

namespace {

using platform::http::Request;
using platform::http::Response;
using platform::netaccess::CheckedNetworkAccess;
using plix::testing::waitUntil;

// The headers are a list of pairs, so that one name can stand twice, as X-Answer does on /page.
Response answer(unsigned status, std::string body, platform::http::Pairs headers = {}) {
    Response response = Response::empty(status);
    response.body = std::move(body);
    response.headers = std::move(headers);
    // Qt's network access would otherwise send a redirect's request on the kept connection, which a server may
    // close at that moment: a failure of the comparison, not of either client.
    response.closeConnection = true;
    return response;
}

// A dash stands for a header that did not come, which keeps it apart from one sent empty:
// "cookie=-" against "cookie=".
std::string headerOf(const Request& request, std::string_view name) {
    const std::string* value = request.header(name);
    return value ? *value : std::string("-");
}

// Held until the test lets it go: a server that sends nothing for a while.
struct Hold {
    // Guards the two values below, which a waiting handler and the test's thread both use.
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    // Counts up only, so a request whose client has given up still counts.
    int entered = 0;
    // Counts the request before it waits, so that the test can see it arrive. Once released, later
    // requests pass straight through.
    void enter() {
        std::unique_lock locked(lock);
        ++entered;
        changed.notify_all();
        changed.wait(locked, [&] { return released; });
    }
    // Returns at once, so the test can poll it while its event loop runs.
    int entries() {
        std::lock_guard locked(lock);
        return entered;
    }
    // There is no way back to held, and a second call does no harm: a test may release before the
    // destructor does.
    void release() {
        std::lock_guard locked(lock);
        released = true;
        changed.notify_all();
    }
};

// Runs in the test's own process and so under the user's own account, which is what lets the owner
// check pass. The routes cover what a reply can meet: bodies, errors, redirects of several kinds,
// a large answer and one held back.
class OwnServer {
public:
    OwnServer() {
        auto& router = server.router();
        router.add("GET", "/page", [](Request&) {
            // The doubled header shows how a reply joins equal names; the cookie is for a later
            // request to send back.
            return answer(200, "hello", {{"X-Answer", "one"}, {"X-Answer", "two"}, {"Set-Cookie", "session=s1"}});
        });
        // Any verb: what came, as the server read it.
        router.unmatched = [](Request& request) {
            // Reached for a GET of /echo as well, since no route has that path. Any other unknown
            // path gets an empty 404, unlike /missing, whose 404 has a body to keep.
            if (request.path != "/echo") return Response::empty(404);
            // The parts have a fixed order that the expected texts repeat. An empty body leaves
            // two blanks in a row, as in "GET  type=-".
            return answer(200, request.method + " " + request.body + " type=" + headerOf(request, "content-type") +
                                   " auth=" + headerOf(request, "authorization") +
                                   " cookie=" + headerOf(request, "cookie"));
        };
        router.add("HEAD", "/head", [](Request&) { return answer(200, ""); });
        router.add("GET", "/moved", [](Request&) { return answer(302, "", {{"Location", "/page"}}); });
        // The two POST redirects differ in what must follow: after a 303 a GET without the body,
        // after a 307 the same POST again.
        router.add("POST", "/see-other", [](Request&) { return answer(303, "", {{"Location", "/echo"}}); });
        router.add("POST", "/temporary", [](Request&) { return answer(307, "", {{"Location", "/echo"}}); });
        // https on a port where nothing listens: the redirect goes on through Qt, which fails to connect.
        router.add("GET", "/secure", [port = plix::testing::freeLoopbackPort()](Request&) {
            return answer(302, "", {{"Location", "https://127.0.0.1:" + std::to_string(port) + "/secure-page"}});
        });
        // Leads to itself, so that nothing but the client's redirect limit ends it.
        router.add("GET", "/loop", [](Request&) { return answer(302, "", {{"Location", "/loop"}}); });
        router.add("GET", "/away", [](Request&) {
            // Differs from the server's address in host and port, hence another origin. The
            // same-origin policy refuses it before any connection, so nothing has to listen there.
            return answer(302, "", {{"Location", "http://localhost:1/elsewhere"}});
        });
        router.add("GET", "/missing", [](Request&) { return answer(404, "not here"); });
        // More than four of exchangePlain's chunks of 65536 bytes, which make 262144, so the body
        // has to be put together from several pieces.
        router.add("GET", "/large", [](Request&) { return answer(200, std::string(300000, 'x')); });
        // The handler holds its own share of the Hold, so it does not depend on the members'
        // lifetime.
        router.add("GET", "/held", [hold = hold](Request&) {
            hold->enter();
            return answer(200, "late");
        });
        // Port 0 lets the system choose a free one; the address can be built only after the start,
        // when the port is known.
        EXPECT_TRUE(server.start(0));
        address = QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort());
    }
    // The release comes first: a handler waiting in enter() would not return by itself, and a test
    // that failed early has not let it go.
    ~OwnServer() {
        hold->release();
        server.stop();
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    QUrl url(const QString& path) const { return QUrl(address + path); }

    const std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    platform::http::HttpServer server;
    QString address;
};

// A copy of what the reply said, since run() deletes the reply before its caller looks at
// anything.
struct Outcome {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    QUrl url;
    QList<QUrl> redirects;
    int readyReads = 0;
    QByteArray answerHeader;
    QVariant redirectTarget;
};

// Takes over the reply and waits for its end with the event loop running. The handlers write into
// locals of this function; the reply is their context, so deleting it cuts them off before those
// locals go.
Outcome run(QNetworkAccessManager& network, QNetworkReply* reply, int limitMs = 30000) {
    Outcome outcome;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& next) { outcome.redirects << next; });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        ++outcome.readyReads;
        outcome.body += reply->readAll();
    });
    // The manager's own finished signal is waited for too, as callers may listen there instead of
    // on the reply.
    bool managerSaw = false;
    QObject::connect(&network, &QNetworkAccessManager::finished, reply,
                     [&](QNetworkReply* done) { managerSaw = done == reply; });
    // Does not return on failure, so that a reply which never ended is still recorded and deleted;
    // callers look at outcome.finished.
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished() && managerSaw; }, limitMs));
    outcome.finished = reply->isFinished();
    // Picks up what no readyRead handler has taken, such as the whole body if that signal never
    // came.
    outcome.body += reply->readAll();
    outcome.error = reply->error();
    outcome.errorString = reply->errorString();
    // Without an answer the attribute is an invalid QVariant, which toInt turns into 0; the tests
    // take 0 as "no answer".
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.url = reply->url();
    outcome.answerHeader = reply->rawHeader("X-Answer");
    outcome.redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    delete reply;
    return outcome;
}

// Uses the call a client would use for the verb, because Qt treats a named operation and a custom
// verb differently, for instance in the content type it adds.
QNetworkReply* send(QNetworkAccessManager& network, const QByteArray& verb, const QNetworkRequest& request,
                    const std::optional<QByteArray>& body) {
    if (verb == "GET") return network.get(request);
    if (verb == "HEAD") return network.head(request);
    if (verb == "POST") return network.post(request, body.value_or(QByteArray()));
    if (verb == "PUT") return network.put(request, body.value_or(QByteArray()));
    // The reply reads from this buffer while it sends, so the buffer must live as long. It becomes
    // the reply's child once there is one, also when no body was asked for and it went unused.
    auto* upload = new QBuffer;
    upload->setData(body.value_or(QByteArray()));
    upload->open(QIODevice::ReadOnly);
    QNetworkReply* reply = network.sendCustomRequest(request, verb, body ? upload : nullptr);
    upload->setParent(reply);
    return reply;
}

// Each case as Qt's own network access answers it, and the same through the checked one.
TEST(CheckedNetworkAccess, AnswersOfTheUsersOwnServerAreWhatQtGives) {
    OwnServer own;
    struct Case {
        const char* what;
        QByteArray verb;
        QString path;
        std::optional<QByteArray> body;
        // Empty leaves the policy Qt uses by default, under which the redirects here are followed.
        std::optional<QNetworkRequest::RedirectPolicy> policy;
        // With an expected error, 0 means that the status is not compared.
        int status;
        QByteArray answer;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString finalPath = {};  // the path asked for when empty
        int redirects = 0;
    };
    // Qt gives a POST that names no content type the form type, but sends a PUT or a custom verb
    // without one. No cookie is expected, since each case has a fresh cookie jar.
    const QByteArray form = " type=application/x-www-form-urlencoded auth=Bearer t cookie=-";
    const QByteArray typeless = " type=- auth=Bearer t cookie=-";
    // Two rows traced: the POST of "x" to /see-other gets a 303, so /echo sees a GET with neither
    // body nor type; /loop with three redirects allowed signals three and fails on the fourth.
    const Case cases[] = {
        {"a page", "GET", "/page", {}, {}, 200, "hello"},
        {"a POST body", "POST", "/echo", "a=1", {}, 200, "POST a=1" + form},
        {"a PUT body", "PUT", "/echo", "put", {}, 200, "PUT put" + typeless},
        {"a PATCH body", "PATCH", "/echo", "patch", {}, 200, "PATCH patch" + typeless},
        {"a DELETE body", "DELETE", "/echo", "gone", {}, 200, "DELETE gone" + typeless},
        {"a HEAD", "HEAD", "/head", {}, {}, 200, ""},
        {"a 404 keeps its body", "GET", "/missing", {}, {}, 404, "not here", QNetworkReply::ContentNotFoundError},
        {"a redirect followed", "GET", "/moved", {}, {}, 200, "hello", QNetworkReply::NoError, "/page", 1},
        {"a 303 of a POST asks with GET",
         "POST",
         "/see-other",
         "x",
         {},
         200,
         "GET " + typeless,
         QNetworkReply::NoError,
         "/echo",
         1},
        {"a 307 of a POST keeps it",
         "POST",
         "/temporary",
         "y",
         {},
         200,
         "POST y" + form,
         QNetworkReply::NoError,
         "/echo",
         1},
        {"a redirect kept by the manual policy", "GET", "/moved", {}, QNetworkRequest::ManualRedirectPolicy, 302, ""},
        {"a redirect to another origin refused",
         "GET",
         "/away",
         {},
         QNetworkRequest::SameOriginRedirectPolicy,
         0,
         "",
         QNetworkReply::InsecureRedirectError},
        {"a redirect to https",
         "GET",
         "/secure",
         {},
         {},
         0,
         "",
         QNetworkReply::ConnectionRefusedError,
         "/secure-page",
         1},
        {"too many redirects", "GET", "/loop", {}, {}, 0, "", QNetworkReply::TooManyRedirectsError, {}, 3},
    };
    // A failure in Qt's round means that the table expects the wrong thing; one in the checked
    // round alone means that the two clients differ.
    for (const bool checked : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(checked ? "checked: " : "Qt's: ") + c.what);
            // Each its own, so that no cookie of an earlier case goes with it.
            CheckedNetworkAccess checkedNetwork;
            QNetworkAccessManager qtNetwork;
            // The calls go through the base class as a client's would: get, post and the others
            // end in the virtual createRequest, where the checked client takes over.
            QNetworkAccessManager& network = checked ? checkedNetwork : qtNetwork;
            QNetworkRequest request(own.url(c.path));
            request.setRawHeader("Authorization", "Bearer t");
            // Enough for the rows with one hop, and low enough for /loop to reach it quickly.
            request.setMaximumRedirectsAllowed(3);
            if (c.policy) request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, *c.policy);
            const Outcome outcome = run(network, send(network, c.verb, request, c.body));
            ASSERT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.error, c.error) << outcome.errorString.toStdString();
            // A 404 is an error with a status, so both are compared; a refused redirect or a
            // failed connection has no status worth fixing here.
            if (c.error == QNetworkReply::NoError || c.status) {
                EXPECT_EQ(outcome.status, c.status);
            }
            EXPECT_EQ(outcome.body.toStdString(), c.answer.toStdString());
            EXPECT_EQ(outcome.url.path(), c.finalPath.isEmpty() ? c.path : c.finalPath);
            EXPECT_EQ(outcome.redirects.size(), c.redirects);
        }
    }
}

// Unlike the table above, one manager serves all requests of a round, because the cookie from
// /page has to be in its jar when /echo is asked.
TEST(CheckedNetworkAccess, HeadersCookiesAndALargeBodyComeAsQtGivesThem) {
    OwnServer own;
    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "checked" : "Qt's");
        CheckedNetworkAccess checkedNetwork;
        QNetworkAccessManager qtNetwork;
        QNetworkAccessManager& network = checked ? checkedNetwork : qtNetwork;
        const Outcome page = run(network, network.get(QNetworkRequest(own.url("/page"))));
        // Both values have to come, joined in the order sent, not the first or the last alone.
        EXPECT_EQ(page.answerHeader, "one, two");
        // The cookie the page set goes with the next request to its server.
        const Outcome echoed = run(network, network.get(QNetworkRequest(own.url("/echo"))));
        // The cookie is the last part of the echo, so the end of the body is enough to compare.
        EXPECT_TRUE(echoed.body.endsWith("cookie=session=s1")) << echoed.body.toStdString();
        QNetworkRequest moved(own.url("/moved"));
        moved.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Under the manual policy the caller gets the target as the server wrote it, still
        // relative and not resolved against the address asked.
        EXPECT_EQ(run(network, network.get(moved)).redirectTarget.toUrl(), QUrl("/page"));
        const Outcome large = run(network, network.get(QNetworkRequest(own.url("/large"))));
        EXPECT_EQ(large.error, QNetworkReply::NoError);
        EXPECT_EQ(large.body, QByteArray(300000, 'x'));
        // Part of the body has to be announced before the end. The exact number is left open, as
        // it depends on how the bytes arrive.
        EXPECT_GT(large.readyReads, 0);
    }
}

TEST(CheckedNetworkAccess, ATimeOutAndAnAbortEndTheReplyAsQtDoes) {
    OwnServer own;
    CheckedNetworkAccess network;
    QNetworkRequest held(own.url("/held"));
    // The server holds this request far longer than 200 ms, so the time-out must end it; the
    // message below names the same figure.
    held.setTransferTimeout(200);
    const Outcome timedOut = run(network, network.get(held));
    // Qt reports a transfer time-out with the code of an abort, so the text is what tells the two
    // apart.
    EXPECT_EQ(timedOut.error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(timedOut.errorString, "no data came for 200 ms");
    EXPECT_EQ(timedOut.status, 0);

    // The handler of the timed-out request is still waiting, so the server has to take this one
    // beside it; that makes two entries.
    QNetworkReply* aborted = network.get(QNetworkRequest(own.url("/held")));
    int finishedSignals = 0;
    QObject::connect(aborted, &QNetworkReply::finished, aborted, [&] { ++finishedSignals; });
    // This signal would mean that a head had arrived, which cannot happen rightly while the server
    // holds the request.
    QObject::connect(aborted, &QNetworkReply::metaDataChanged, aborted, [] { ADD_FAILURE() << "an answer came"; });
    // Aborted while the server has the request.
    ASSERT_TRUE(waitUntil([&] { return own.hold->entries() == 2; }));
    // The abort has to do its work before it returns: no event loop runs between here and the
    // checks, so a finish that was merely queued would fail them.
    aborted->abort();
    EXPECT_TRUE(aborted->isFinished());
    EXPECT_EQ(aborted->error(), QNetworkReply::OperationCanceledError);
    EXPECT_EQ(finishedSignals, 1);
    // Only now do the handlers answer, one to a reply already gone and one to the aborted reply,
    // which must stay silent.
    own.hold->release();
    // What the server sends later reaches a reply that ended no more.
    EXPECT_FALSE(waitUntil([&] { return finishedSignals > 1; }, 300));
    delete aborted;
}

// Here the connect itself fails. The code is the same as for another account's listener, so a
// caller can tell the two apart by the text alone.
TEST(CheckedNetworkAccess, NothingListeningIsAConnectionFailure) {
    CheckedNetworkAccess network;
    const int port = plix::testing::freeLoopbackPort();
    const Outcome outcome =
        run(network, network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)))));
    EXPECT_EQ(outcome.error, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(outcome.status, 0);
}

// Any account can listen first on a loopback port: another account's listener there hears neither the request nor
// its token, whichever name reaches it, and the failure says whose listener it was.
TEST(CheckedNetworkAccess, AnotherAccountsListenerOnThePortHearsNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port, AF_INET, plix::testing::ForeignListener::Serving::record);
    // Must hold before going on: with no listener the connect would fail with the same error code.
    ASSERT_TRUE(squatter.listening());
    CheckedNetworkAccess network;
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        SCOPED_TRACE(host.toStdString());
        QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/api/token").arg(host).arg(port)));
        // Header and body both carry something secret, so whatever part of the request leaked
        // would show in what the listener recorded.
        request.setRawHeader("Authorization", "Bearer secret-token");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
        const Outcome outcome = run(network, network.post(request, QByteArray("refresh=secret")));
        EXPECT_EQ(outcome.error, QNetworkReply::ConnectionRefusedError);
        EXPECT_EQ(outcome.errorString,
                  QStringLiteral("the server listening on 127.0.0.1:%1 belongs to another account; nothing was sent")
                      .arg(port));
        EXPECT_EQ(outcome.status, 0);
    }
    // Asked after both rounds, so one empty record answers for both names.
    EXPECT_EQ(squatter.leave(), "");
}

// An https server on loopback with a certificate made for the test: each path answers a redirect, or a page.
class TlsServer {
public:
    TlsServer() {
        const QString cert = folder.filePath("cert.pem");
        const QString key = folder.filePath("key.pem");
        // Needs the openssl command. The address stands in subjectAltName because the client
        // connects by address and checks it there; the key is left without a passphrase so that
        // QSslKey can read it as it is.
        const int made =
            QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                          "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        EXPECT_EQ(made, 0);
        // Gives a null certificate when the file holds none, where indexing would run out of
        // range.
        certificate = QSslCertificate::fromPath(cert).value(0);
        QFile keyFile(key);
        EXPECT_TRUE(keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        // The algorithm has to match the "ec" key asked of openssl above.
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        server.setSslConfiguration(config);
        // The server lives on the test's thread, so it answers while an event loop runs there, as
        // it does in run().
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this] {
            while (server.hasPendingConnections()) serve(qobject_cast<QSslSocket*>(server.nextPendingConnection()));
        });
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }

    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
    // What a client must trust to reach it.
    QSslConfiguration trusting() const {
        // The certificate is self-signed and thus its own authority; naming it is enough for the
        // client to accept this server.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates({certificate});
        return config;
    }

    struct Page {
        int status;
        QString location;  // a redirect's, when not empty
        QByteArray body = {};
    };
    // Filled after construction, because redirects between pages need url(), and that needs the
    // port.
    QHash<QString, Page> pages;

private:
    void serve(QSslSocket* socket) {
        // The socket would otherwise stay with the server until the end; its handlers go with it.
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Each socket has its own copy of asked, which grows from signal to signal, as a request
        // may arrive in pieces.
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, asked = QByteArray()]() mutable {
            asked += socket->readAll();
            const qsizetype headEnd = asked.indexOf("\r\n\r\n");
            if (headEnd < 0) return;
            // Stays 0 for a request without the header, such as a GET, which is then complete at
            // the blank line. The name with its colon is 15 characters, hence the cut at 15.
            qsizetype length = 0;
            for (const QByteArray& line : asked.left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
            // Waits for the whole body too: for a POST of "z" that is one byte past the blank
            // line. Closing with bytes unread could reset the connection and lose the answer.
            if (asked.size() < headEnd + 4 + length) return;
            // The second word of the request line: "GET /hop HTTP/1.1" gives "/hop".
            const QString path = QString::fromLatin1(asked.split(' ').value(1));
            const Page page = pages.value(path, Page{404, {}, "no such page"});
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(page.status) + " Answer\r\nConnection: close\r\n";
            if (!page.location.isEmpty()) answer += "Location: " + page.location.toLatin1() + "\r\n";
            answer += "Content-Length: " + QByteArray::number(page.body.size()) + "\r\n\r\n" + page.body;
            socket->write(answer);
            // Closes once the queued answer is written, so each hop comes on a connection of its
            // own.
            socket->disconnectFromHost();
        });
    }

    QTemporaryDir folder;
    QSslCertificate certificate;
    QSslServer server;
};

// Under the user-verified policy the caller allows each hop, those Qt's reply makes after a redirect to https too;
// one back to plain http runs on the checked client again.
TEST(CheckedNetworkAccess, ARedirectChainThroughHttpsGoesOnAsTheCallerAllowsIt) {
    OwnServer own;
    TlsServer tls;
    ASSERT_FALSE(tls.url("").isEmpty());
    // Chosen now because the redirect needs the number; the foreign listener takes the port only
    // at the end of the test.
    const int foreignPort = plix::testing::freeLoopbackPort();
    tls.pages.insert("/hop", {302, tls.url("/tls-page")});
    tls.pages.insert("/tls-page", {200, {}, "secure"});
    tls.pages.insert("/back", {302, own.address + "/page"});
    tls.pages.insert("/see-other", {303, own.address + "/echo"});
    tls.pages.insert("/foreign", {302, QStringLiteral("http://127.0.0.1:%1/api/token").arg(foreignPort)});
    // Puts a plain http entry before each https page. A GET of /to/hop goes to /hop over https and
    // from there to /tls-page; /to/back returns to /page on the plain server.
    for (const QString& path : QStringList{"/hop", "/back", "/see-other", "/foreign"})
        own.server.router().add("GET", ("/to" + path).toStdString(), [to = tls.url(path)](Request&) {
            return answer(302, "", {{"Location", to.toStdString()}});
        });
    // A 307 here, since after a 302 the POST would go on as a GET and the https server's 303 would
    // have nothing to change.
    own.server.router().add("POST", "/to/see-other", [to = tls.url("/see-other")](Request&) {
        return answer(307, "", {{"Location", to.toStdString()}});
    });
    struct Case {
        const char* what;
        QByteArray verb;
        QString path;
        QByteArray answer;
        QString finalUrl;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };
    const Case cases[] = {
        {"on to https", "GET", "/to/hop", "secure", tls.url("/tls-page")},
        {"back to plain http", "GET", "/to/back", "hello", own.address + "/page"},
        // A 307 keeps the POST to https, whose 303 asks the plain server with GET.
        {"a 303 back to plain http", "POST", "/to/see-other", "GET  type=- auth=Bearer t cookie=-",
         own.address + "/echo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckedNetworkAccess network;
        QNetworkRequest request(own.url(c.path));
        request.setRawHeader("Authorization", "Bearer t");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        // Has to travel with the request across the redirect: without it the reply made for https
        // would not accept the test's certificate.
        request.setSslConfiguration(tls.trusting());
        QNetworkReply* reply =
            send(network, c.verb, request, c.verb == "POST" ? std::optional<QByteArray>("z") : std::nullopt);
        // Under this policy a reply stops at each redirect until it is allowed, so without the
        // answer the chain would hang at its first hop.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply] { emit reply->redirectAllowed(); });
        const Outcome outcome = run(network, reply, 10000);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.error, c.error) << outcome.errorString.toStdString();
        EXPECT_EQ(outcome.body.toStdString(), c.answer.toStdString());
        EXPECT_EQ(outcome.url.toString(), c.finalUrl);
        // Both hops must be signalled on the caller's reply, the one out of the plain client and
        // the one met by Qt's reply behind it.
        EXPECT_EQ(outcome.redirects.size(), 2);
    }
    // The limit holds across both clients: one hop allowed, two asked for.
    {
        CheckedNetworkAccess network;
        QNetworkRequest request(own.url("/to/back"));
        // The step to https uses up the one allowed, so the step back to /page has to fail; a
        // count begun afresh at the change of client would let it through.
        request.setMaximumRedirectsAllowed(1);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setSslConfiguration(tls.trusting());
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply] { emit reply->redirectAllowed(); });
        const Outcome outcome = run(network, reply, 10000);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.error, QNetworkReply::TooManyRedirectsError) << outcome.errorString.toStdString();
    }
    // Placed after the checks that any account can run, so that they still count without root.
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    // The hop back to plain http is owner-checked: another account's listener there hears nothing.
    plix::testing::ForeignListener squatter(65534, foreignPort, AF_INET,
                                            plix::testing::ForeignListener::Serving::record);
    ASSERT_TRUE(squatter.listening());
    CheckedNetworkAccess network;
    // Goes from plain http to https and then to the foreign port, so the last hop starts from a
    // reply that Qt made, not from the caller's own request.
    QNetworkRequest request(own.url("/to/foreign"));
    request.setRawHeader("Authorization", "Bearer secret-token");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setSslConfiguration(tls.trusting());
    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply] { emit reply->redirectAllowed(); });
    const Outcome outcome = run(network, reply, 10000);
    EXPECT_EQ(outcome.error, QNetworkReply::ConnectionRefusedError) << outcome.errorString.toStdString();
    // The token was allowed along the chain, so an empty record shows that the refusal came before
    // anything was written.
    EXPECT_EQ(squatter.leave(), "");
}

}  // namespace
