#pragma once
// The one observable model of the Insights window: the newest stored dump records, a page of them, and how many
// are stored, counted by the store (one refetch 500 ms after a burst of store changes), the search text of the window's search field, the match cursor that Return
// advances, the internal API port and the editor in which source locations open. Main thread only; every
// published field has its own change signal.
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/mail/PersistenceController.h"

namespace plix {

class DumpViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int refetchDelayMs = 500;
    // The records held: a store of any size costs the model (and every refetch) no more than these.
    static constexpr int pageSize = 200;

    // Created on first use on the store's view context; lives as long as the application.
    static DumpViewModel& shared();
    explicit DumpViewModel(platform::store::Context& context, QObject* parent = nullptr);
    ~DumpViewModel() override;

    // The newest records, at most pageSize, and how many are stored. Read from the store when first asked for and
    // followed from then on, so that an application that never asks (the window shows the server's payloads) holds
    // none of them.
    const QList<std::shared_ptr<CDDump>>& fetchedDumps() {
        followStore();
        return fetchedDumps_;
    }
    qint64 storedDumpCount() {
        followStore();
        return storedDumpCount_;
    }
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    int highlightIndex() const { return highlightIndex_; }
    void setHighlightIndex(int index);
    int port() const { return port_; }
    void setPort(int port);
    QString ide() const { return ide_; }
    void setIde(const QString& ide);

    // Fetches the newest page and the count and publishes them; the completion runs only after a fetch that worked.
    void fetchDumps(const std::function<void()>& completion = {});

signals:
    void fetchedDumpsChanged();
    void searchTextChanged(const QString& text);
    void highlightIndexChanged(int index);
    void portChanged(int port);
    void ideChanged(const QString& ide);

private:
    void observeContextChanges();
    void followStore();

    platform::store::Context& context_;
    QList<std::shared_ptr<CDDump>> fetchedDumps_;
    qint64 storedDumpCount_ = 0;
    QString searchText_;
    int highlightIndex_ = 0;
    int port_ = 2304;
    QString ide_ = QStringLiteral("phpstorm");
    QTimer refetch_;
    int observer_ = -1;
    bool following_ = false;
};

// Every stored dump, newest first.
platform::store::FetchRequest makeDumpFetchRequest(const platform::store::Predicate& predicate);

}  // namespace plix
