/*
 * Keeps one process-wide set of busy sites, announces real changes to it, and reduces a host or
 * URL text to the bare name that set is searched by.
 */
#include "app/sites/browser/AgentActivityStore.h"

#include <QUrl>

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

QString siteName(const QString& text) {
    const QString trimmed = text.trimmed();
    QString host;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
        host = url.host();
    } else {
        // "blog.test:8080/x" parses without a host, so it is cut at "/" and ":" and ends as
        // "blog".
        host = trimmed.section(QLatin1Char('/'), 0, 0).section(QLatin1Char(':'), 0, 0);
    }
    host = host.toLower();
    if (host.endsWith(QLatin1String(".test"))) host.chop(5);
    return host;
}

}  // namespace plix
