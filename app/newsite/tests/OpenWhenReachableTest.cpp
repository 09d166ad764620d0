#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/OpenWhenReachable.h"
#include "app/newsite/tests/BrowserStandIn.h"

namespace plix {

namespace {

using plix::testing::waitUntil;

// A site on loopback answering each request with the next status of its list (the last one for ever); a status
// of 0 accepts the request and never answers.
class Site : public QObject {
public:
    explicit Site(QList<int> statuses) : statuses_(std::move(statuses)) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed; });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    const int status = statuses_[std::min<qsizetype>(requests, statuses_.size() - 1)];
                    ++requests;
                    if (status == 0) return;
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 0\r\n\r\n");
                });
            }
        });
    }
    QString address() const { return QString("http://127.0.0.1:%1/").arg(server_.serverPort()); }
    int requests = 0, connections = 0, closed = 0;

private:
    QTcpServer server_;
    QList<int> statuses_;
};

TEST(OpenWhenReachable, OpensOnceTheSiteAnswers) {
    BrowserStandIn browser;
    Site site({503, 502, 302});
    ASSERT_TRUE(openWhenReachable(site.address(), {1000, 10, 20000}));
    ASSERT_TRUE(waitUntil([&] { return !browser.opened.isEmpty(); }, 15000));
    EXPECT_EQ(site.requests, 3);
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(site.address())});
}

// Once the page is opened nothing of the probes stays: the connection they kept to the site is closed, and the
// next run works as the first.
TEST(OpenWhenReachable, LetsGoOfItsConnectionsOnceThePageIsOpened) {
    BrowserStandIn browser;
    Site site({200});
    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(openWhenReachable(site.address(), {5000, 10, 20000}));
        ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == run; }, 15000)) << run;
        EXPECT_TRUE(waitUntil([&] { return site.connections > 0 && site.closed == site.connections; }, 15000))
            << run << ": " << site.closed << " of " << site.connections << " connections closed";
    }
    EXPECT_EQ(site.requests, 2);
}

TEST(OpenWhenReachable, OpensAnywayWhenTimeIsUp) {
    BrowserStandIn browser;
    Site failing({500});
    Site silent({0});
    ASSERT_TRUE(openWhenReachable(failing.address(), {1000, 20, 400}));
    // Each request of the silent site ends at its own limit, so there is time for more than one.
    ASSERT_TRUE(openWhenReachable(silent.address(), {100, 10, 600}));
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == 2; }, 15000));
    EXPECT_GE(failing.requests, 2);
    EXPECT_GE(silent.requests, 2);
    EXPECT_TRUE(browser.opened.contains(QUrl(failing.address())));
    EXPECT_TRUE(browser.opened.contains(QUrl(silent.address())));
}

TEST(OpenWhenReachable, RefusesWhatIsNoWebAddress) {
    for (const char* text : {"", "blog.test", "not a url", "ftp://blog.test/", "file:///etc/passwd", "http://"})
        EXPECT_FALSE(openWhenReachable(text)) << text;
}

}  // namespace
}  // namespace plix
