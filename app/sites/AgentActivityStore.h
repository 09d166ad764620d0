#pragma once
// The sites on which a coding agent is busy, by site key. The Studio host fills it; the sites window reads it.
#include <QObject>
#include <QSet>
#include <QString>

namespace plix {

class AgentActivityStore : public QObject {
    Q_OBJECT
public:
    static AgentActivityStore& shared();
    const QSet<QString>& busySites() const { return busySites_; }
    void setBusySites(const QSet<QString>& sites);
    // Main thread. The key of the site (siteName) added or removed.
    void setBusy(bool busy, const QString& site);

signals:
    void busySitesChanged();

private:
    QSet<QString> busySites_;
};

// The key of a site name, host or URL: the host, lower-cased, without a trailing ".test".
QString siteName(const QString& text);

}  // namespace plix
