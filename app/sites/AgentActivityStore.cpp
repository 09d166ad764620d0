/*
 * Keeps one process-wide set of busy site keys and signals when it changes. setBusy turns its site
 * into a key through siteName, edits a copy of the set and hands it to setBusySites, which stays
 * silent when nothing differs.
 */
#include "app/sites/AgentActivityStore.h"

#include <QUrl>

#include "platform/dispatch/Dispatch.h"

namespace plix {

AgentActivityStore& AgentActivityStore::shared() {
    static auto* store = new AgentActivityStore;
    return *store;
}

void AgentActivityStore::setBusySites(const QSet<QString>& sites) {
    if (busySites_ == sites) return;
    busySites_ = sites;
    emit busySitesChanged();
}

void AgentActivityStore::setBusy(bool busy, const QString& site) {
    platform::dispatch::assertMainThread();
    QSet<QString> sites = busySites_;
    if (busy)
        sites.insert(siteName(site));
    else
        sites.remove(siteName(site));
    setBusySites(sites);
}

QString siteName(const QString& text) {
    const QString trimmed = text.trimmed();
    QString host;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
        host = url.host();
    } else {
        // A bare "shop.test:8080/x" has no URL host, so its first slash-separated piece is taken;
        // the port and ".test" are then cut, giving "shop".
        host = trimmed.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(0, trimmed);
    }
    host = host.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0, host);
    host = host.toLower();
    if (host.endsWith(QLatin1String(".test"))) host.chop(5);
    return host;
}

}  // namespace plix
