/*
 * Feeds log text into a ServiceLogContentView. An ordinary service and the internal API push
 * theirs: the present text is set once and logsChanged brings the later ones. A privileged service
 * is asked instead, through a future whose result is applied when it finishes, with isRefreshing_
 * allowing one fetch at a time.
 */
#include "app/logs/panes/LogView.h"

#include <QFutureWatcher>
#include <QVBoxLayout>

#include "app/api/InternalAPIServer.h"
#include "app/logs/panes/ServiceLogContentView.h"
#include "app/services/PrivilegedService.h"

namespace plix {

namespace {

void fill(QWidget* owner, ServiceLogContentView* pane) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane);
}

}  // namespace

LogView::LogView(Service* service, QWidget* parent)
    : QWidget(parent), service_(service), privileged_(qobject_cast<PrivilegedService*>(service) != nullptr) {
    std::function<void()> onRefresh;
    // Stays empty for other services, and the pane then has no reload button.
    if (privileged_) onRefresh = [this] { refreshPrivilegedLogs(); };
    pane_ = new ServiceLogContentView(service ? service->name : QString(), std::move(onRefresh), this);
    fill(this, pane_);
    if (privileged_) {
        // Needs pane_ to be set, because the refresh state is passed on to it at once.
        refreshPrivilegedLogs();
        return;
    }
    if (!service) return;
    pane_->setText(service->logs());
    connect(service, &Service::logsChanged, pane_, &ServiceLogContentView::setText);
}

void LogView::setRefreshing(bool refreshing) {
    isRefreshing_ = refreshing;
    pane_->setRefreshing(refreshing);
}

void LogView::refreshPrivilegedLogs() {
    auto* service = qobject_cast<PrivilegedService*>(service_.data());
    // The service may have been destroyed since the view was opened; the guarded pointer is then
    // null.
    if (!service || isRefreshing_) return;
    setRefreshing(true);
    // The helper answers on its own thread; the text is applied here, on the main thread.
    auto* watcher = new QFutureWatcher<QString>(this);
    // Connected before setFuture, so that a fetch that ends quickly is not missed.
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // A future can finish without a result, for instance when cancelled; the text is then
        // empty.
        privilegedLogs_ =
            watcher->future().isValid() && watcher->future().resultCount() ? watcher->result() : QString();
        pane_->setText(privilegedLogs_);
        // Reset before the signal, so a receiver can start the next fetch.
        setRefreshing(false);
        emit privilegedLogsFetched();
    });
    watcher->setFuture(service->fetchLogs());
}

InternalApiLogView::InternalApiLogView(InternalAPIServer& internalApi, QWidget* parent)
    : QWidget(parent), pane_(new ServiceLogContentView(QStringLiteral("Internal API"), {}, this)) {
    fill(this, pane_);
    pane_->setText(internalApi.logs());
    connect(&internalApi, &InternalAPIServer::logsChanged, pane_, &ServiceLogContentView::setText);
}

}  // namespace plix
