/*
 * Acts on one stored service record for the list views: starts and stops it, says why it is not
 * running and does the work of its right-click menu. The widgets look the record up in the
 * manager's list with runningObject() and redraw when the list or the followed service's status
 * changes. Start and Stop put their change off with a zero timer, since refresh(), which answers
 * the list's signal, may delete the button whose click is still being handled. Stop takes the
 * service out of the list; Start revives the listed object or makes and registers a new one.
 */
#include "app/services/views/ServiceRunControls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/base/Paths.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServicesManager.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

void openServiceAddress(const QString& address) {
    // An empty std::function tests false, so the desktop is used until something is assigned to
    // the opener.
    if (serviceAddressOpener) return serviceAddressOpener(address);
    openWithDesktop(address);
}

QString binariesDirectory(const StoredService& stored) {
    // The version becomes a folder name in the path, so it is checked before installPath() is
    // used. For a type "Redis" with a version that fails the check, the result is the folder
    // "redis" inside "services".
    if (StoredService::isValidVersion(stored.version)) return stored.installPath();
    // A version that may not name a folder: the type's folder, which holds every build of it.
    return Paths::ensuredFolder(stored.type.rawValue.toLower(),
                                Paths::ensuredFolder(QStringLiteral("services"), sharedPlixFolder()));
}

namespace {

QHBoxLayout* bare(QWidget* widget) {
    // Passing the widget to the constructor installs the layout on it, which is why
    // ServiceRunButton can later reach it through layout() without keeping a pointer.
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

RunningServiceRunButton::RunningServiceRunButton(ExtraService* service, bool, ServicesManager& manager, QWidget* parent)
    : QWidget(parent), service_(service) {
    button_ = new QPushButton(QStringLiteral("Stop"), this);
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bare(this)->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, [this, &manager] {
        // The service may have been destroyed since the button was made; the QPointer is null then
        // and the click does nothing.
        if (!service_) return;
        // The pid is copied now because the service may be gone when the timer fires. The removal
        // waits for the event loop: it can lead to ServiceRunButton::refresh(), which deletes this
        // widget and its button while clicked() would still be on the stack.
        const QString pid = service_->pid;
        QTimer::singleShot(0, &manager, [&manager, pid] { manager.removeServiceWithPid(pid); });
    });
}

ServiceRunButton::ServiceRunButton(StoredService storedService, bool prominentStop, ServicesManager& manager,
                                   ServiceViewModel& model, QWidget* parent)
    : QWidget(parent),
      stored_(std::move(storedService)),
      prominentStop_(prominentStop),
      manager_(manager),
      model_(model) {
    // The layout has to exist before the first refresh(), which adds the Start or Stop button to
    // it.
    bare(this);
    connect(&manager_, &ServicesManager::servicesChanged, this, &ServiceRunButton::refresh);
    connect(&model_, &ServiceViewModel::updatingServiceChanged, this, &ServiceRunButton::refresh);
    refresh();
}

bool isRunning(const ExtraService& service) {
    // Active until its end is handled: the runner knows of the end a moment before the status does.
    return service.isStarted() || service.status() == ServiceStatus::active;
}

// Excludes isRunning() in every case: that one needs a started service or the status active, this
// one an unstarted service with the status error. A service that is neither, such as one that
// ended normally, gets a Start button and no refusal text.
bool stoppedByError(const ExtraService& service) {
    return !service.isStarted() && service.status() == ServiceStatus::error;
}

// The pointer is good until the next refresh() that swaps the buttons, as the swap deletes the old
// one. Ask again instead of keeping it.
QPushButton* ServiceRunButton::button() const { return running_ ? running_->button() : start_; }

void ServiceRunButton::refresh() {
    ExtraService* listed = runningObject(manager_, stored_);
    // Connects once for each newly seen object, not at each refresh, or one status change would
    // call refresh() several times. followed_ is a QPointer and turns null when the service is
    // destroyed, so a successor is followed in its turn.
    if (listed && listed != followed_) {
        followed_ = listed;
        connect(listed, &Service::statusChanged, this, &ServiceRunButton::refresh);
    }
    ExtraService* running = listed && isRunning(*listed) ? listed : nullptr;
    // The Stop button for this pid is already shown. Keeping it avoids replacing the widget, and
    // losing its focus or pressed state, at each status change.
    if (running && running_ && running_->property("pid").toString() == running->pid) return;
    // From here on the shown Stop button is out of date, either because nothing runs or because
    // another pid does. On the first call the pointer is null and the delete has no effect. At
    // most one of start_ and running_ is set when refresh() returns, which button() relies on.
    delete running_;
    running_ = nullptr;
    if (running) {
        delete start_;
        start_ = nullptr;
        running_ = new RunningServiceRunButton(running, prominentStop_, manager_, this);
        // The pid is kept as a dynamic property so that the next refresh() can compare it without
        // reaching into the button's private service pointer.
        running_->setProperty("pid", running->pid);
        layout()->addWidget(running_);
        return;
    }
    if (!start_) {
        start_ = new QPushButton(QStringLiteral("Start"), this);
        start_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(start_, &QPushButton::clicked, this, &ServiceRunButton::start);
        layout()->addWidget(start_);
    }
    // Start is greyed out while this very record is being updated; an update of another record
    // leaves it usable.
    const auto& updating = model_.updatingService();
    start_->setEnabled(!(updating && updating->id == stored_.id));
}

void ServiceRunButton::start() {
    // A listed service that does not run is started again, as the record says now.
    if (auto* listed = qobject_cast<ExtraService*>(manager_.firstServiceWithPid(stored_.idText()))) {
        // The button may lag behind the service, so the state is checked at the click and again
        // when the timer fires. Two quick clicks queue two calls, and the second finds the service
        // running and returns.
        if (isRunning(*listed)) return;
        // The listed object is the timer's context: if it is destroyed first, the call is dropped
        // and the captured pointer is not used. The record is captured by value, so the call does
        // not depend on this button still existing.
        QTimer::singleShot(0, listed, [listed, record = stored_] {
            if (isRunning(*listed)) return;
            listed->storedService = record;
            listed->name = record.name;
            listed->start();
        });
        return;
    }
    // Nothing is listed for the record, so a new service object is made from it. A record that
    // yields no object is left alone.
    std::unique_ptr<ExtraService> service = stored_.makeService();
    if (!service) return;
    // A lambda holding a unique_ptr cannot be copied, so the raw pointer is released into it and
    // handed on to startAndRegister().
    QTimer::singleShot(0, &manager_, [made = service.release()] { StoredService::startAndRegister(made); });
}

ServiceRefusalLabel::ServiceRefusalLabel(StoredService storedService, ServicesManager& manager, QWidget* parent)
    : QLabel(parent), stored_(std::move(storedService)), manager_(manager) {
    setObjectName(QStringLiteral("ServiceRefusal"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setStyleSheet(QStringLiteral("QLabel { color: rgb(215, 38, 38); }"));
    connect(&manager_, &ServicesManager::servicesChanged, this, &ServiceRefusalLabel::refresh);
    refresh();
}

void ServiceRefusalLabel::refresh() {
    // The same following as in ServiceRunButton::refresh(): look up the listed object, connect to
    // it once, then draw from its present state.
    ExtraService* listed = runningObject(manager_, stored_);
    if (listed && listed != followed_) {
        followed_ = listed;
        connect(listed, &Service::statusChanged, this, &ServiceRefusalLabel::refresh);
    }
    // The reason is read only for a service that ended in error. One that is unlisted, running or
    // ended normally gives an empty text, which also hides the label, so an old reason goes away
    // as soon as the service is started again.
    const QString reason = listed && stoppedByError(*listed) ? listed->statusReason() : QString();
    setText(reason);
    setVisible(!reason.isEmpty());
}

ServiceContextMenu::ServiceContextMenu(StoredService service, ServiceSelection& selection, ServiceViewModel& model,
                                       ServicesManager& manager, QWidget* parent)
    : QMenu(parent), service_(std::move(service)), selection_(&selection), model_(model), manager_(manager) {
    setObjectName(QStringLiteral("ServiceContextMenu"));
    // The page shows the edit sheet for the record of its editing field.
    addAction(QStringLiteral("Edit\u2026"), this, [this] {
        // The selection belongs to the page and may be gone before the entry is chosen, hence the
        // QPointer and this check.
        if (!selection_) return;
        // The record is selected and put in the editing field before the sheet is shown, so the
        // sheet opens on this record and not on the one edited before.
        selection_->setSelectedService(service_);
        model_.setEditingService(service_);
        selection_->setShowingEditSheet(true);
    });
    addSeparator();
    addAction(QStringLiteral("Open data directory"), this,
              [this] { openServiceAddress(QUrl::fromLocalFile(service_.configPath()).toString()); });
    addAction(QStringLiteral("Open binaries directory"), this,
              [this] { openServiceAddress(QUrl::fromLocalFile(binariesDirectory(service_)).toString()); });
    addSeparator();
    addAction(QStringLiteral("Clone"), this, &ServiceContextMenu::clone);
    // A throwaway object, never started, that answers what this kind of service can do. It lives
    // until the end of the constructor, so the handlers below make their own or capture plain
    // values.
    const std::unique_ptr<ExtraService> probe = service_.makeService();
    // The entry is left out only when the service is known to have no client tools. If no object
    // could be made, it is shown unticked.
    if (!probe || !probe->clientTools().isEmpty()) {
        QAction* symlink = addAction(QStringLiteral("Symlink"));
        symlink->setCheckable(true);
        // Ticked before the connection is made, so showing the present state does not itself link
        // or unlink the tools.
        symlink->setChecked(probe && probe->areToolsLinked());
        connect(symlink, &QAction::toggled, this, [this](bool on) {
            const std::unique_ptr<ExtraService> tools = service_.makeService();
            if (!tools) return;
            on ? tools->linkTools() : tools->unlinkTools();
        });
    }
    if (const ServiceKind* kind = serviceKind(service_.type.rawValue);
        kind && kind->envLines == ServiceEnvLines::mysqlDatabase) {
        QAction* localhost = addAction(QStringLiteral("Use for localhost"));
        localhost->setCheckable(true);
        // The choice is read once, when the menu is built.
        const auto chosen = manager_.localhostMysqlService(model_.storedServices());
        localhost->setChecked(chosen && chosen->id == service_.id);
        // The chosen one stays chosen until another is: unticking it would leave "localhost" to the list's order.
        localhost->setEnabled(!localhost->isChecked());
        connect(localhost, &QAction::triggered, this, [this] { manager_.markLocalhostMysqlService(service_.id); });
    }
    addSeparator();
    // The URL is captured by value, so the copied text is the one the record had when the menu was
    // built. Records without a URL get neither the entry nor its divider.
    const QString url = service_.connectionURL();
    if (!url.isEmpty()) {
        addAction(QStringLiteral("Copy Connection URL"), this, [url] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(url);
        });
        addSeparator();
    }
    if (probe && probe->supportsUpdate()) {
        addAction(QStringLiteral("Update"), this, [this] {
            model_.updateService(service_);
            if (selection_) selection_->setSelectedService(std::nullopt);
        });
        addSeparator();
    }
    addAction(QStringLiteral("Force Quit"), this, &ServiceContextMenu::forceQuit);
    addSeparator();
    addAction(QStringLiteral("Delete"), this, &ServiceContextMenu::deleteService);
}

// Matches the exact text, so "Edit" with three dots does not find "Edit…", which is written with
// the single ellipsis character. Entries that depend on the kind, such as "Update", give null when
// left out.
QAction* ServiceContextMenu::entry(const QString& text) const {
    for (QAction* action : actions()) {
        if (!action->isSeparator() && action->text() == text) return action;
    }
    return nullptr;
}

QStringList ServiceContextMenu::entryTexts() const {
    QStringList texts;
    for (QAction* action : actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

void ServiceContextMenu::forceQuit() {
    // The lookup gives the listed object whether or not it runs, and no state is checked here, so
    // a service stuck in any state can be forced out of the list.
    ExtraService* running = runningObject(manager_, service_);
    if (!running) return;
    // Only this service's own server processes: matched by the executables of its build.
    running->killServerProcesses();
    // The entry goes after the kill, because the processes are ended through the listed object and
    // its pid is read from it.
    manager_.removeServiceWithPid(running->pid);
}

void ServiceContextMenu::deleteService() {
    model_.deleteService(service_);
    // Also after "Cancel": the detail panel shows no service.
    if (selection_) selection_->setSelectedService(std::nullopt);
}

void ServiceContextMenu::clone() {
    ServiceViewModel* model = &model_;
    // Captures the model and not the menu, because it is also called from the queued work below,
    // when the menu may be closed and destroyed.
    auto fail = [model](const QString& text) {
        model->showAlert(
            {QStringLiteral("Failed to Clone Service"), text, AlertStyle::warning, {QStringLiteral("OK")}});
    };
    const QString noPort = QStringLiteral("Could not find an available port for the cloned service.");
    const std::optional<std::uint16_t> port = portValue(service_.port);
    // The search begins after the source's port: 3306 leads to 3307 and up, while 65535 has
    // nothing after it. A port that is not a number has no starting point either.
    if (!port || *port == 65535) return fail(noPort);
    // Name, record and selection are taken here on the main thread, and the background work gets
    // copies. It does not capture the menu itself.
    const QString name = model_.cloneName(service_.name);
    const StoredService source = service_;
    QPointer<ServiceSelection> selection = selection_;
    // The view model picks the port (the first after the source's that no stored record takes, running or not, and
    // on which nothing listens) and copies the data folder: both block, so they run off the main thread.
    platform::dispatch::globalAsync([=] {
        std::expected<StoredService, QString> made = model->cloneService(source, name, std::nullopt, true);
        // Alerts and the selection belong to the user interface, so the result returns to the main
        // thread. The selection is checked there, as the page may have closed during the copy.
        platform::dispatch::mainAsync([=] {
            if (!made) return fail(made.error());
            if (selection) selection->setSelectedService(*made);
        });
    });
}

}  // namespace plix
