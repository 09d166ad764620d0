/*
 * Shows the selected service as a scrollable column of configuration, actions, environment and,
 * while it has a running object, logs; without a selection a placeholder fills the panel.
 * ServiceDetailPanel::redraw answers changes of the selection, the stored services and the
 * manager's services. It keeps the configuration section and its fields while the service id stays
 * the same, but builds the actions and environment sections afresh. The configuration section
 * compares its fields with service_, the last known stored state, and hands edits to the view
 * model after a pause, on Return, on a toggle or when focus leaves both text fields.
 */
#include "app/services/views/ServiceDetailPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/services/ExtraService.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/sites/SiteServiceCategory.h"
#include "app/services/views/DetailBlocks.h"
#include "app/services/views/ServiceEnvironmentSection.h"
#include "app/services/views/ServiceLogWindow.h"
#include "app/services/views/ServiceRunControls.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

// An installed preferred app is returned alone, even when others are installed too: with a
// preferred app and two more present the list has one entry. Without it, the installed ones among
// externalApps() are listed in their order. The list is empty when the service type makes no
// object.
QList<std::shared_ptr<ExternalApp>> availableClientApps(const StoredService& service) {
    const std::unique_ptr<ExtraService> made = service.makeService();
    if (!made) return {};
    if (std::shared_ptr<ExternalApp> preferred = made->preferredExternalApp(); preferred && preferred->isInstalled())
        return {preferred};
    QList<std::shared_ptr<ExternalApp>> apps;
    for (const std::shared_ptr<ExternalApp>& app : service.makeService()->externalApps())
        if (app && app->isInstalled()) apps << app;
    return apps;
}

namespace {

QFont smallFont(const QFont& base, bool monospaced) {
    if (monospaced) return monospacedFont(11);
    QFont font = base;
    font.setPixelSize(11);
    return font;
}

// A path as a plain button that opens it. It asks for the room of the whole path (at most 240) and takes less when
// the panel is narrow: the middle of the path is elided to the width it gets.
class PathButton : public QPushButton {
public:
    PathButton(const QString& path, QWidget* parent) : QPushButton(parent), path_(path) {
        setFlat(true);
        setFont(smallFont(parent->font(), true));
        setToolTip(QStringLiteral("Open in File Manager"));
        setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: right; padding: 0; }"));
        setProperty("path", path);
        setForegroundRole(QPalette::PlaceholderText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Needs the font set above, because the cut is measured with font().
        elide(maximumTextWidth);
    }
    // Measured from the whole path rather than the text now shown, so an elided button still asks
    // for its full room and can grow back. A path 100 pixels wide gives 102, one of 300 gives 242.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {std::min(maximumTextWidth, metrics.horizontalAdvance(path_)) + 2, QPushButton::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {minimumTextWidth, QPushButton::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        // Takes off the 2 pixels that sizeHint() adds: at the hinted width of 102 the text gets
        // 100 and a path of that width shows uncut. The new text does not alter the hinted width,
        // so eliding here does not start another round of width changes.
        elide(width() - 2);
    }

private:
    static constexpr int maximumTextWidth = 240, minimumTextWidth = 60;
    void elide(int width) {
        setText(QFontMetrics(font()).elidedText(path_, Qt::ElideMiddle, std::max(width, minimumTextWidth)));
    }
    QString path_;
};

QPushButton* pathButton(const QString& path, QWidget* parent) { return new PathButton(path, parent); }

QPushButton* openButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // In a dialog, an auto-default button could be clicked by Return pressed in a line edit.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

ServiceConfigurationSection::ServiceConfigurationSection(StoredService service, ServiceViewModel& model,
                                                         QWidget* parent)
    : QWidget(parent), service_(std::move(service)), model_(model) {
    setObjectName(QStringLiteral("ServiceConfigurationSection"));
    // Single shot and restarted on each edit, so a run of keystrokes ends in one save,
    // commitDelayMs after the last of them.
    pending_.setSingleShot(true);
    pending_.setInterval(commitDelayMs);
    connect(&pending_, &QTimer::timeout, this, &ServiceConfigurationSection::commitChanges);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* section = new DetailSection(QStringLiteral("Configuration"), this);
    outer->addWidget(section);

    name_ = new QLineEdit;
    name_->setFixedWidth(145);
    port_ = new QLineEdit;
    port_->setFixedWidth(72);
    autoStart_ = new QCheckBox;
    version_ = platform::ui::secondaryLabel(QString());
    const QString versionText = service_.version;
    // A version of more than 20 characters is set in the monospaced font; one of exactly 20 keeps
    // the normal font.
    version_->setFont(smallFont(font(), versionText.size() > 20));
    version_->setText(versionText);
    version_->setProperty("monospaced", versionText.size() > 20);
    dataDirectory_ = pathButton(service_.configPath(), this);
    binariesDirectory_ = pathButton(binariesDirectory(service_), this);
    section->addRow(new DetailRow(QStringLiteral("Name"), name_));
    section->addRow(new DetailRow(QStringLiteral("Port"), port_));
    section->addRow(new DetailRow(QStringLiteral("Start Automatically"), autoStart_));
    section->addRow(new DetailRow(QStringLiteral("Version"), version_));
    section->addRow(new DetailRow(QStringLiteral("Data Directory"), dataDirectory_));
    section->addRow(new DetailRow(QStringLiteral("Binaries Directory"), binariesDirectory_));
    load(true, true, true);

    connect(dataDirectory_, &QPushButton::clicked, this,
            [this] { openServiceAddress(QUrl::fromLocalFile(service_.configPath()).toString()); });
    connect(binariesDirectory_, &QPushButton::clicked, this,
            [this] { openServiceAddress(QUrl::fromLocalFile(binariesDirectory(service_)).toString()); });
    connect(name_, &QLineEdit::textChanged, this, [this] {
        if (!loading_) scheduleCommit();
    });
    connect(port_, &QLineEdit::textChanged, this, &ServiceConfigurationSection::portEdited);
    connect(name_, &QLineEdit::returnPressed, this, &ServiceConfigurationSection::commitChanges);
    connect(port_, &QLineEdit::returnPressed, this, &ServiceConfigurationSection::commitChanges);
    connect(autoStart_, &QCheckBox::toggled, this, [this] {
        if (!loading_) commitChanges();
    });
    // Watches focus for the whole application. A move between the name and port fields does not
    // count as leaving, so both can be edited before one save.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        const bool left = old == name_ || old == port_;
        const bool inside = now == name_ || now == port_;
        if (!left || inside) return;
        // Looked at once the event is over: focus that leaves because the section goes away saves nothing.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !name_->hasFocus() && !port_->hasFocus()) commitChanges();
        });
    });
}

// Copies the chosen fields from service_. loading_ mutes the change handlers meanwhile; without
// it, setting the check box would commit at once. Equal text is not set again, since setText()
// would move the cursor to the end while the user types.
void ServiceConfigurationSection::load(bool name, bool port, bool autoStart) {
    loading_ = true;
    if (name && name_->text() != service_.name) name_->setText(service_.name);
    if (port && port_->text() != service_.port) port_->setText(service_.port);
    if (autoStart) autoStart_->setChecked(service_.autoStart);
    loading_ = false;
}

// For another service the pending save is dropped, as it would write the old drafts to the new
// service. For the same one only fields whose stored value changed are loaded: if the name was
// changed elsewhere, a half-typed port stays and its timer runs on.
void ServiceConfigurationSection::setService(const StoredService& service) {
    const StoredService before = std::exchange(service_, service);
    if (before.id != service.id) {
        pending_.stop();
        return load(true, true, true);
    }
    load(before.name != service.name, before.port != service.port, before.autoStart != service.autoStart);
}

// Keeps the digits 0 to 9 only. Other Unicode digits, which QChar::isDigit() would accept, are
// dropped as well.
void ServiceConfigurationSection::portEdited(const QString& text) {
    if (loading_) return;
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') digits += c;
    if (digits != text) {
        // The filtered text is a change of its own, which schedules the save.
        const int cursor = std::max(0, port_->cursorPosition() - int(text.size() - digits.size()));
        // Emits textChanged again, so this method runs a second time with clean text and reaches
        // scheduleCommit(). The cursor is set afterwards because setText() puts it at the end:
        // "80a1" with the cursor at 3 becomes "801" with the cursor at 2.
        port_->setText(digits);
        port_->setCursorPosition(cursor);
        return;
    }
    scheduleCommit();
}

// A hidden section must not save later on, so the timer stops; the typed text stays in the fields.
void ServiceConfigurationSection::hideEvent(QHideEvent* event) {
    pending_.stop();
    QWidget::hideEvent(event);
}

// The port is compared as text, so "05432" against a stored "5432" counts as a change.
bool ServiceConfigurationSection::hasChanges() const {
    return name_->text() != service_.name || port_->text() != service_.port ||
           autoStart_->isChecked() != service_.autoStart;
}

// The old timer stops even when no new one starts: typing back to the stored value, or emptying a
// field, cancels the save that was due.
void ServiceConfigurationSection::scheduleCommit() {
    pending_.stop();
    if (hasChanges() && !name_->text().isEmpty() && !port_->text().isEmpty()) pending_.start();
}

// Can be called when there is nothing to save, as when focus leaves right after Return: unchanged
// or empty fields end it here. Stopping the timer first prevents a second save of the same edit.
void ServiceConfigurationSection::commitChanges() {
    pending_.stop();
    if (!hasChanges() || name_->text().isEmpty() || port_->text().isEmpty()) return;
    const QString name = name_->text(), port = port_->text();
    const bool autoStart = autoStart_->isChecked();
    // A refused value keeps what was typed: the view model has shown why.
    if (!model_.editService(service_, name, port, autoStart)) return;
    // Takes the entry back from the model, so service_ and the fields match what was stored and
    // hasChanges() turns false.
    for (const StoredService& stored : model_.storedServices()) {
        if (stored.id == service_.id) {
            service_ = stored;
            load(true, true, true);
        }
    }
}

// A snapshot of the service and its running object, which is why redraw() replaces the whole
// section instead of updating it. The dashboard and logs rows exist only if there is a running
// object at this moment.
ServiceActionsSection::ServiceActionsSection(const StoredService& service, ServicesManager& manager, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ServiceActionsSection"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    section_ = new DetailSection(QStringLiteral("Actions"), this);
    outer->addWidget(section_);
    auto* docs = openButton(QStringLiteral("Open"), this);
    connect(docs, &QPushButton::clicked, this, [type = service.type.rawValue] {
        // A text without a scheme, such as "docs/page", still parses as a valid relative URL, so
        // the scheme is checked as well.
        const QUrl url(serviceDocumentationPage(type));
        if (url.isValid() && !url.scheme().isEmpty()) openServiceAddress(url.toString());
    });
    section_->addRow(new DetailRow(QStringLiteral("Documentation"), docs));
    for (const std::shared_ptr<ExternalApp>& app : availableClientApps(service)) {
        auto* button = openButton(app->action, this);
        connect(button, &QPushButton::clicked, this, [app, service] { app->open(service); });
        section_->addRow(new DetailRow(app->name, button));
    }
    ExtraService* running = runningObject(manager, service);
    if (running && !running->dashboard.isEmpty()) {
        auto* dashboard = openButton(QStringLiteral("Open"), this);
        // The address is copied, so the click does not depend on the running object still being
        // there.
        connect(dashboard, &QPushButton::clicked, this, [address = running->dashboard] {
            const QUrl url(address);
            if (url.isValid() && !url.scheme().isEmpty()) openServiceAddress(url.toString());
        });
        section_->addRow(new DetailRow(QStringLiteral("Dashboard"), dashboard));
    }
    if (running) {
        auto* logs = openButton(QStringLiteral("Open"), this);
        connect(logs, &QPushButton::clicked, this, [&manager, service] {
            // The manager is the timer's context, not this section: a redraw may delete the
            // section before the timer fires, and the window should still open.
            QTimer::singleShot(0, &manager, [&manager, service] {
                // The running object may have gone meanwhile.
                if (ExtraService* now = runningObject(manager, service)) openServiceLogsWindow(now);
            });
        });
        section_->addRow(new DetailRow(QStringLiteral("Logs"), logs));
    }
}

QStringList ServiceActionsSection::rowTitles() const {
    QStringList titles;
    for (DetailRow* row : findChildren<DetailRow*>()) titles << row->title();
    return titles;
}

// The first row with that title decides; null when there is none or its content is not a push
// button.
QPushButton* ServiceActionsSection::button(const QString& rowTitle) const {
    for (DetailRow* row : findChildren<DetailRow*>())
        if (row->title() == rowTitle) return qobject_cast<QPushButton*>(row->content());
    return nullptr;
}

ServiceDetailPanel::ServiceDetailPanel(ServiceSelection& selection, ServicesManager& manager, ServiceViewModel& model,
                                       QWidget* parent)
    : QWidget(parent), selection_(selection), manager_(manager), model_(model) {
    setObjectName(QStringLiteral("ServiceDetailPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The column takes the panel's width: its rows shrink (paths elide) rather than run out of sight.
    scroll_ = platform::ui::scrollArea(this);
    outer->addWidget(scroll_);
    connect(&selection_, &ServiceSelection::selectedServiceChanged, this, &ServiceDetailPanel::redraw);
    connect(&model_, &ServiceViewModel::storedServicesChanged, this, &ServiceDetailPanel::redraw);
    connect(&manager_, &ServicesManager::servicesChanged, this, &ServiceDetailPanel::redraw);
    redraw();
}

void ServiceDetailPanel::redraw() {
    const std::optional<StoredService>& selected = selection_.selectedService();
    if (!selected) {
        // The pointers are cleared without delete because setWidget() below destroys the old
        // column with its sections. A null configuration_ also makes the next selection build a
        // new column.
        configuration_ = nullptr;
        actions_ = nullptr;
        environment_ = nullptr;
        logs_ = nullptr;
        column_ = nullptr;
        runtimes_.reset();
        placeholder_ = new QLabel(QStringLiteral("No service selected"));
        QFont font = placeholder_->font();
        font.setPixelSize(14);
        font.setWeight(QFont::Medium);
        placeholder_->setFont(font);
        placeholder_->setAlignment(Qt::AlignCenter);
        placeholder_->setForegroundRole(QPalette::PlaceholderText);
        scroll_->setWidget(placeholder_);
        return;
    }
    // The selection may hold an older copy, so the stored entry with the same id wins; the
    // selected copy serves when the store has none.
    StoredService shown = *selected;
    for (const StoredService& stored : model_.storedServices())
        if (stored.id == selected->id) shown = stored;

    // The configuration keeps its fields (and a pending save) while the same service stays selected.
    const bool same = configuration_ && configuration_->service().id == shown.id;
    if (!same) {
        placeholder_ = nullptr;
        column_ = new QWidget;
        auto* layout = new QVBoxLayout(column_);
        layout->setContentsMargins(12, 4 + 12, 12, 12);
        layout->setSpacing(18);
        configuration_ = new ServiceConfigurationSection(shown, model_, column_);
        layout->addWidget(configuration_);
        // These still point into the old column, which setWidget() destroys below. Left set, they
        // would be deleted a second time further down.
        actions_ = nullptr;
        environment_ = nullptr;
        logs_ = nullptr;
        logsFor_.clear();
        // Detected once while the service stays on screen.
        runtimes_ = runtimeDetector ? runtimeDetector() : detectInstalledRuntimes();
        scroll_->setWidget(column_);
    } else {
        configuration_->setService(shown);
    }
    auto* layout = static_cast<QVBoxLayout*>(column_->layout());
    // Deleting a widget also takes it out of the layout, so the fixed places hold: configuration
    // 0, actions 1, environment 2, logs 3, then the stretch.
    delete actions_;
    actions_ = new ServiceActionsSection(shown, manager_, column_);
    layout->insertWidget(1, actions_);
    delete environment_;
    environment_ = new ServiceEnvironmentSection(shown, *runtimes_, column_);
    layout->insertWidget(2, environment_);
    ExtraService* running = runningObject(manager_, shown);
    // The log section is kept while the same object runs, and replaced when the service stops or a
    // new object takes over.
    if (!running || running != logsFor_) {
        delete logs_;
        logs_ = nullptr;
        logsFor_ = running;
        if (running) {
            logs_ = new ServiceLogsSection(running, shown.type.rawValue + QStringLiteral(".log"), column_);
            layout->insertWidget(3, logs_);
        }
    }
    // Adds the stretch once, on the first pass over a column. Later passes find it last, because
    // the sections are inserted in front of it; otherwise each redraw would add another.
    if (layout->count() == 0 || layout->itemAt(layout->count() - 1)->spacerItem() == nullptr) layout->addStretch();
}

}  // namespace plix
