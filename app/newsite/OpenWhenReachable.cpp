#include "app/newsite/OpenWhenReachable.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <utility>

#include "app/foundation/ApplicationNetwork.h"

namespace plix {

namespace {

// Made for the probes that run and deleted once the last has ended: its HTTP thread, its kept connections and its
// name lookups stay in the application no longer than a wizard's run.
QPointer<QNetworkAccessManager> probeNetwork;
int runningProbes = 0;

// One probe run; it deletes itself once the page has been opened.
class ReachabilityProbe : public QObject {
public:
    ReachabilityProbe(QUrl url, ReachabilityLimits limits) : url_(std::move(url)), limits_(limits) {
        clock_.start();
        ++runningProbes;
    }
    ~ReachabilityProbe() override {
        // Out of the slot at once: a probe started before the deletion is done makes a network of its own.
        if (--runningProbes == 0 && probeNetwork) std::exchange(probeNetwork, nullptr)->deleteLater();
    }

    void request() {
        QNetworkRequest probe(url_);
        probe.setTransferTimeout(limits_.requestMs);
        probe.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = applicationNetwork(probeNetwork).get(probe);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status >= 200 && status <= 399) return open();
            const qint64 left = limits_.totalMs - clock_.elapsed();
            if (left <= 0) return open();
            QTimer::singleShot(std::min<qint64>(limits_.pauseMs, left), this, [this] {
                if (clock_.elapsed() >= limits_.totalMs) return open();
                request();
            });
        });
    }

private:
    void open() {
        // Requests aborted as the application quits open nothing.
        if (!QCoreApplication::closingDown()) QDesktopServices::openUrl(url_);
        deleteLater();
    }

    QUrl url_;
    ReachabilityLimits limits_;
    QElapsedTimer clock_;
};

}  // namespace

bool openWhenReachable(const QString& address, ReachabilityLimits limits) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    auto* probe = new ReachabilityProbe(url, limits);
    probe->request();
    return true;
}

}  // namespace plix
