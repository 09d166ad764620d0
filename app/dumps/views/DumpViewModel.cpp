/*
 * Keeps a page of the newest dumps and the total count in step with the store. The first request
 * for either runs fetchDumps, which registers the change observer before it reads; from then on
 * store changes lead back to fetchDumps, at once or through the refetch_ timer. The setters signal
 * their value even when it is unchanged.
 */
#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/Logging.h"

#include <QPointer>

#include <algorithm>

namespace plix {

platform::store::FetchRequest makeDumpFetchRequest(const platform::store::Predicate& predicate) {
    platform::store::FetchRequest request = CDDump::fetchRequest();
    request.predicate = predicate;
    request.sortDescriptors = {{QStringLiteral("date"), false}};
    return request;
}

DumpViewModel& DumpViewModel::shared() {
    static DumpViewModel* model = [] {
        return new DumpViewModel(PersistenceController::shared().container.viewContext());
    }();
    return *model;
}

DumpViewModel::DumpViewModel(platform::store::Context& context, QObject* parent) : QObject(parent), context_(context) {
    refetch_.setSingleShot(true);
    refetch_.setInterval(refetchDelayMs);
    connect(&refetch_, &QTimer::timeout, this, [this] { fetchDumps(); });
}

DumpViewModel::~DumpViewModel() {
    // observer_ stays at -1 until the first fetch, so a model that never read the store has
    // nothing to remove.
    if (observer_ >= 0) context_.removeChangeObserver(observer_);
}

void DumpViewModel::followStore() {
    if (!following_) fetchDumps();
}

void DumpViewModel::setSearchText(const QString& text) {
    searchText_ = text;
    emit searchTextChanged(text);
}

void DumpViewModel::setHighlightIndex(int index) {
    highlightIndex_ = index;
    emit highlightIndexChanged(index);
}

void DumpViewModel::setPort(int port) {
    port_ = port;
    emit portChanged(port);
}

void DumpViewModel::setIde(const QString& ide) {
    ide_ = ide;
    emit ideChanged(ide);
}

void DumpViewModel::observeContextChanges() {
    // A change restarts the timer, so that a burst leads to one refetch after its last change; one that deleted a
    // shown dump (a clear) is fetched at once, so that no deleted dump stays listed.
    QPointer<DumpViewModel> self(this);
    observer_ = context_.addChangeObserver([self] {
        if (!self) return;
        // Checks the page held from the last fetch, so deleting a dump outside it takes the timer
        // like other changes: with changes at 0, 200 and 400 ms the refetch comes at about 900 ms.
        if (std::ranges::any_of(self->fetchedDumps_, [](const auto& dump) { return dump->isDeleted(); })) {
            self->refetch_.stop();
            self->fetchDumps();
        } else {
            self->refetch_.start();
        }
    });
}

void DumpViewModel::fetchDumps(const std::function<void()>& completion) {
    // Set before the fetch and kept even when it fails: later reads return what is held, and the
    // next store change tries again. A slot of fetchedDumpsChanged can thus call fetchedDumps()
    // without starting another fetch.
    if (!following_) {
        following_ = true;
        observeContextChanges();
    }
    platform::store::FetchRequest request = makeDumpFetchRequest(platform::store::Predicate::truePredicate());
    request.fetchLimit = pageSize;
    auto dumps = context_.fetch<CDDump>(request);
    // Counted by the store, without reading the records.
    auto count = dumps ? context_.count(CDDump::fetchRequest()) : std::expected<qint64, platform::store::Error>(0);
    if (!dumps || !count) {
        const auto& error = !dumps ? dumps.error() : count.error();
        qCInfo(lcDumpsViews).noquote() << QStringLiteral("Error fetching dumps: ") + error.description;
        return;
    }
    // Reached when both reads worked, so a failure leaves the earlier page and count in place.
    // Both are replaced before the signal; with 1,000 stored dumps the page holds 200 and the
    // count is 1,000.
    fetchedDumps_ = std::move(*dumps);
    storedDumpCount_ = *count;
    emit fetchedDumpsChanged();
    if (completion) completion();
}

}  // namespace plix
