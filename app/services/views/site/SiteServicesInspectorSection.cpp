/*
 * Keeps a copy of what one site's .env selects and draws it as one row per category. Showing the
 * widget runs load(), which works out the kind of project, queues the reads on the site's queue
 * and fills the members on the main thread. Every change goes the same way: a menu entry calls
 * select() or install(), background work writes the .env, and refresh() reads the category back,
 * so a label shows what was read and not what was clicked. Stored database services take a detour
 * through the picker sheet. Members are touched on the main thread alone, and redraw() rebuilds
 * all content from them, so each change of state has to end in a redraw().
 */
#include "app/services/views/site/SiteServicesInspectorSection.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/services/Adminer.h"
#include "app/services/AvailableService.h"
#include "app/services/ExternalApp.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/views/DetailBlocks.h"
#include "app/sites/SiteDatabaseCredentials.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

// The switch has no default, so a compiler that checks enum switches can point here when a
// category is added; until then the new one gets an empty label.
QString siteServiceCategoryLabel(SiteServiceCategory category) {
    switch (category) {
    case SiteServiceCategory::database: return QStringLiteral("Database");
    case SiteServiceCategory::queue: return QStringLiteral("Queue");
    case SiteServiceCategory::cache: return QStringLiteral("Cache");
    case SiteServiceCategory::broadcasting: return QStringLiteral("Broadcasting");
    }
    return {};
}

namespace {

using Kind = SiteEnvFile::CurrentSelection::Kind;

// One queue per site folder: two changes of one .env never interleave their read and rewrite.
std::shared_ptr<platform::dispatch::SerialQueue> siteQueue(const QString& path) {
    // The table holds weak pointers, so it doesn't keep a queue alive by itself. A path that is
    // absent or whose queue is gone gives a null lock(), and a new queue takes its entry. The
    // table has no lock of its own: inBackground() is its one caller and runs on the main thread.
    static QHash<QString, std::weak_ptr<platform::dispatch::SerialQueue>> queues;
    if (auto queue = queues.value(path).lock()) return queue;
    auto made = std::make_shared<platform::dispatch::SerialQueue>(QStringLiteral("de.tarvimox.plix.site-env"));
    queues.insert(path, made);
    return made;
}

// Only the id asked for is upper-cased: "ab12" finds the record whose idText() is "AB12". The
// record comes back as a copy, so it stays valid when the list changes, and an unknown id gives
// nullopt.
std::optional<StoredService> storedWithId(const QList<StoredService>& services, const QString& id) {
    for (const StoredService& service : services)
        if (service.idText() == id.toUpper()) return service;
    return std::nullopt;
}

QFont captionFont(QFont font) {
    font.setPixelSize(10);
    return font;
}

// A category's menu button: as wide as its whole label asks, cut in the middle only when the row gives it less.
class SelectionButton : public QPushButton {
public:
    // label_ keeps the whole text for the button's lifetime, while text() may hold a shortened
    // form. The tooltip is set from the whole label and so still tells it when the button is cut.
    explicit SelectionButton(QString label) : label_(std::move(label)) {
        setText(label_);
        setToolTip(label_);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Measured from label_, not from text(): a shortened text would otherwise shrink the hint and
    // the button could not grow back to its full label.
    QSize sizeHint() const override { return hintFor(label_); }
    // The least width is that of a lone ellipsis, which lets a narrow row squeeze the button. The
    // bound keeps the minimum from exceeding the preferred size when the label itself is shorter
    // than the ellipsis.
    QSize minimumSizeHint() const override { return hintFor(QStringLiteral("\u2026")).boundedTo(sizeHint()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        // What the style adds around a text, measured on one past the style's smallest button width.
        const QString wide(40, QLatin1Char('x'));
        // The style's extra width is the full hint less the bare text. If 40 letters take 240
        // pixels and the hint is 270, then 30 pixels are taken up around the text, and a button
        // 130 wide has 100 left for its label.
        const int chrome = hintFor(wide).width() - fontMetrics().horizontalAdvance(wide);
        const QString shown = width() >= sizeHint().width()
                                  ? label_
                                  : fontMetrics().elidedText(label_, Qt::ElideMiddle, std::max(0, width() - chrome));
        // Setting a text makes the button ask for a new layout, so it is set only when it differs;
        // otherwise each resize would ask for another one.
        if (shown != text()) setText(shown);
    }

private:
    // What the style asks around that text, the menu's arrow included, as the button's own hint measures it.
    QSize hintFor(const QString& text) const {
        // The option is filled from the button and then given the text to measure, so a hint for
        // any text can be had without changing the one on screen. The menu arrow is added only
        // once setMenu() has run, which is why the hint is worked out anew on each call.
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text = text;
        QSize contents(fontMetrics().horizontalAdvance(text), fontMetrics().height());
        if (menu()) contents.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, this);
    }
    QString label_;
};

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: palette(link); text-align: left; padding: 0; }"));
    return button;
}

}  // namespace

// The path and name are copied from the site, so background work needs neither the site nor the
// section. Without a given view model the shared one is used. The first redraw() comes before
// anything is read: isQuandor_ is false and dialect_ has its initial value, so the unsupported
// text stands there until the widget is shown and load() has run.
SiteServicesInspectorSection::SiteServicesInspectorSection(std::shared_ptr<TessikSite> site,
                                                           platform::ui::SettingsNavigator& settings,
                                                           ServiceViewModel* serviceVM, QWidget* parent)
    : QWidget(parent),
      site_(std::move(site)),
      settings_(settings),
      serviceVM_(serviceVM ? *serviceVM : ServiceViewModel::shared()),
      path_(site_->path()),
      siteName_(site_->site()) {
    setObjectName(QStringLiteral("SiteServicesInspectorSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new InspectorSectionHeading(QStringLiteral("Services"), this));
    box_ = new InspectorSection(this);
    column->addWidget(box_);
    column->addStretch(1);
    // A stored service that is added, renamed or removed can change labels and rows without any
    // change to the .env, so a redraw is enough here and no reading is queued.
    connect(&serviceVM_, &ServiceViewModel::storedServicesChanged, this, &SiteServicesInspectorSection::redraw);
    connect(&serviceVM_, &ServiceViewModel::availableServicesChanged, this, &SiteServicesInspectorSection::redraw);
    redraw();
}

// Results still on their way check this flag before they touch the section. It is cleared first,
// before the members and the QObject part go away.
SiteServicesInspectorSection::~SiteServicesInspectorSection() { *alive_ = false; }

// Each showing reads again, so an .env edited elsewhere while the section was hidden is picked up.
void SiteServicesInspectorSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load();
}

// The dialect's initial value, quandor, does not count as support by itself; for that one the
// marker file found by load() decides. The Rust and Go dialects are enough on their own.
bool SiteServicesInspectorSection::isSupported() const {
    return isQuandor_ || dialect_ == SiteEnvDialect::quandorRust || dialect_ == SiteEnvDialect::quandorGo;
}

// Takes work in two halves: the outer function runs on the site's queue and returns the inner one,
// which runs on the main thread. The outer half may carry the section's pointer but must not use
// it, since the section may be gone by then; it works on copies taken beforehand. It must also
// return a callable, because done() is called without a test.
void SiteServicesInspectorSection::inBackground(std::function<std::function<void()>()> work) {
    ++pending_;
    std::weak_ptr<bool> alive = alive_;
    QPointer<SiteServicesInspectorSection> self(this);
    siteQueue(path_)->async([work = std::move(work), alive, self] {
        std::function<void()> done = work();
        platform::dispatch::mainAsync([done = std::move(done), alive, self] {
            const auto living = alive.lock();
            if (!living || !*living || !self) return;
            // Counted down before done() runs, since done() may queue more work: after a
            // successful select() the count goes 1, 0, 1 within one turn of the event loop, so the
            // end of the chain is where it stays at 0.
            --self->pending_;
            done();
        });
    });
}

void SiteServicesInspectorSection::load() {
    // The file name is appended without a separator, so path_ has to end in a slash:
    // "/sites/shop/" gives "/sites/shop/tolvane".
    isQuandor_ = QFileInfo::exists(path_ + QStringLiteral("tolvane"));
    dialect_ = detectSiteEnvDialect(path_);
    redraw();
    // Nothing of a site that is no framework application is read.
    if (!isSupported()) return;
    // Queued ahead of the reading below, and the queue is serial, so the credentials are read
    // before the selections.
    refreshDatabaseApp();
    const QString path = path_;
    // The list is copied on the main thread; the background work must not ask the view model
    // itself.
    const QList<StoredService> services = serviceVM_.storedServices();
    inBackground([this, path, services]() -> std::function<void()> {
        QMap<SiteServiceCategory, SiteEnvFile::CurrentSelection> read;
        for (SiteServiceCategory category : allSiteServiceCategories())
            read.insert(category, SiteEnvFile::currentSelection(category, path, services));
        const std::optional<QString> name = SiteEnvFile::currentDatabaseName(path);
        return [this, read, name] {
            // The whole map is replaced, so no selection of an earlier reading is left behind.
            selections_ = read;
            databaseName_ = name;
            redraw();
        };
    });
}

// Reads back a single category after a change and leaves the others as they are. For the database
// the name and the client belong to the same change, so they are renewed too; for another category
// databaseName_ keeps its value.
void SiteServicesInspectorSection::refresh(SiteServiceCategory category) {
    const QString path = path_;
    const QList<StoredService> services = serviceVM_.storedServices();
    inBackground([this, path, services, category]() -> std::function<void()> {
        const SiteEnvFile::CurrentSelection selection = SiteEnvFile::currentSelection(category, path, services);
        const bool database = category == SiteServiceCategory::database;
        const std::optional<QString> name = database ? SiteEnvFile::currentDatabaseName(path) : std::nullopt;
        return [this, category, selection, database, name] {
            selections_.insert(category, selection);
            if (database) {
                databaseName_ = name;
                refreshDatabaseApp();
            }
            redraw();
        };
    });
}

// Both the credentials and the client that opens them are decided here and stored together.
// Without credentials there is no client at all, and redraw() then shows the name as plain text
// instead of a link.
void SiteServicesInspectorSection::refreshDatabaseApp() {
    const QString path = path_;
    inBackground([this, path]() -> std::function<void()> {
        const std::optional<DatabaseCredentials> credentials = readSiteDatabaseCredentials(path);
        // Asking the desktop for a scheme handler runs a program: not on the main thread either.
        const bool tablePlus = credentials && TablePlus().isInstalled();
        return [this, credentials, tablePlus] {
            databaseCredentials_ = credentials;
            if (!credentials)
                databaseApp_.reset();
            else if (tablePlus)
                databaseApp_ = std::make_shared<TablePlus>();
            else
                databaseApp_ = std::make_shared<Adminer>();
            redraw();
        };
    });
}

// The name read from the .env wins over the one in the credentials. The latter may be a file path;
// inside the site it is shortened, so with path_ "/sites/shop/" the name
// "/sites/shop/database/app.sqlite" shows as "database/app.sqlite". A path elsewhere is shown
// whole.
std::optional<QString> SiteServicesInspectorSection::shownDatabaseName() const {
    if (databaseName_) return databaseName_;
    if (!databaseCredentials_) return std::nullopt;
    QString name = databaseCredentials_->database;
    if (name.startsWith(path_)) name = name.mid(path_.size());
    return name;
}

// A category that has not been read yet gets the same words as one read as unmanaged. A built-in
// choice unknown to the current dialect shows its raw id. A service is looked up in the store at
// each call, so a new name shows at the next redraw and a removed record becomes plain "Service".
QString SiteServicesInspectorSection::selectionLabel(SiteServiceCategory category) const {
    const auto found = selections_.find(category);
    if (found == selections_.end()) return QStringLiteral("Not managed by Plix");
    switch (found->kind) {
    case Kind::native:
        for (const NativeServiceOption& option : NativeServiceOption::options(dialect_, category))
            if (option.id == found->id) return option.displayName;
        return found->id;
    case Kind::service:
        if (const auto stored = storedWithId(serviceVM_.storedServices(), found->id)) return stored->name;
        return QStringLiteral("Service");
    case Kind::unmanaged: break;
    }
    return QStringLiteral("Not managed by Plix");
}

void SiteServicesInspectorSection::select(const QString& id, Kind kind, SiteServiceCategory category) {
    // Service ids are brought to upper case so that the comparison below does not depend on how
    // the caller wrote them; built-in ids are compared as given.
    const SiteEnvFile::CurrentSelection choice{kind, kind == Kind::service ? id.toUpper() : id};
    // Choosing what is already selected ends here: no rewrite of the .env, and an error message on
    // show stays.
    if (const auto found = selections_.find(category); found != selections_.end() && *found == choice) return;
    errorMessage_.reset();
    // A database service also needs a database chosen on it, so nothing is written here: the
    // picker opens, and its callback refreshes the row. An id that is no longer in the store falls
    // through to the ordinary path below.
    if (category == SiteServiceCategory::database && kind == Kind::service) {
        if (const auto stored = storedWithId(serviceVM_.storedServices(), id)) {
            databasePicker_ = SiteDatabasePickerRequest::switchEngine(*stored);
            redraw();
            return presentPicker();
        }
    }
    redraw();
    const QString path = path_;
    const QList<StoredService> services = serviceVM_.storedServices();
    inBackground([this, choice, category, path, services]() -> std::function<void()> {
        QString reason;
        const bool applied = SiteEnvFile::applySelection(choice, category, path, services, std::nullopt, &reason);
        // selections_ has not been touched so far, so a failure needs no rollback: the row goes on
        // showing the old choice with the message below it. Success is shown by reading the file
        // again.
        return [this, applied, category] {
            if (applied) return refresh(category);
            errorMessage_ =
                QStringLiteral("Couldn't update ") + siteServiceCategoryLabel(category) + QStringLiteral(".");
            redraw();
        };
    });
}

void SiteServicesInspectorSection::install(AvailableService* entry, SiteServiceCategory category) {
    // The menu holds the entry through a QPointer, which is null when the catalogue freed the
    // entry between opening the menu and the click.
    if (!entry) return;
    errorMessage_.reset();
    // From here redraw() shows a progress bar in place of the category's menu button, so no second
    // choice can be made in that row's menu until the entry is removed again.
    installing_.insert(category, 0.0);
    redraw();
    // Copied now, because the entry may be freed before the completion needs its label.
    const QString label = entry->label;
    std::weak_ptr<bool> alive = alive_;
    QPointer<SiteServicesInspectorSection> self(this);
    auto living = [alive, self] {
        const auto flag = alive.lock();
        return flag && *flag && self;
    };
    auto progress = [self, living, category](double fraction) {
        platform::dispatch::mainAsync([self, living, category, fraction] {
            // A report that arrives after the completion must be dropped: inserting it would bring
            // the progress bar back with nothing left to remove it.
            if (!living() || !self->installing_.contains(category)) return;
            self->installing_.insert(category, fraction);
            self->redraw();
        });
    };
    auto completion = [self, living, category, label](std::optional<StoredService> record,
                                                      std::optional<QString> message) {
        platform::dispatch::mainAsync([self, living, category, label, record, message] {
            if (!living()) return;
            // Removed before either outcome is handled, so the menu button returns after a failure
            // as well.
            self->installing_.remove(category);
            if (!record) {
                self->errorMessage_ =
                    message.value_or(QStringLiteral("Couldn't install ") + label + QStringLiteral("."));
                return self->redraw();
            }
            // As in select(), a database service goes on to the picker instead of being written
            // straight into the .env.
            if (category == SiteServiceCategory::database) {
                self->databasePicker_ = SiteDatabasePickerRequest::switchEngine(*record);
                self->redraw();
                return self->presentPicker();
            }
            self->redraw();
            // Looked up again so that the values come from the record as the store now holds it.
            // If it is not there, wired stays false and the message below is shown.
            const std::optional<StoredService> stored =
                storedWithId(self->serviceVM_.storedServices(), record->idText());
            const QString path = self->path_;
            self->inBackground([self, stored, category, path, label]() -> std::function<void()> {
                bool wired = false;
                if (stored) {
                    if (const auto values = SiteEnvFile::serviceEnvValues(*stored, category, path, std::nullopt))
                        wired = SiteEnvFile::apply(category, *values, path);
                }
                return [self, wired, category, label] {
                    if (wired) return self->refresh(category);
                    // The service stays installed in this case; only the .env was not changed. For
                    // the label "Redis" and the cache this reads "Redis installed but couldn't
                    // update Cache."
                    self->errorMessage_ = label + QStringLiteral(" installed but couldn't update ") +
                                          siteServiceCategoryLabel(category) + QStringLiteral(".");
                    self->redraw();
                };
            });
        });
    };
    serviceVM_.installService(entry->type, std::nullopt, std::nullopt, completion, progress);
}

void SiteServicesInspectorSection::openDatabase() {
    if (!databaseCredentials_ || !databaseApp_) return;
    // Works on a copy: the name and path put in below are meant for the client, and
    // databaseCredentials_ stays as it was read.
    DatabaseCredentials credentials = *databaseCredentials_;
    if (databaseName_) credentials.database = *databaseName_;
    // A relative database file is taken from the site's folder, since the client does not run
    // there: "database/app.sqlite" in "/sites/shop/" becomes "/sites/shop/database/app.sqlite".
    // The check comes after the name was replaced, so it covers that one as well.
    if (credentials.driver == QLatin1String("sqlite") && !credentials.database.startsWith(u'/'))
        credentials.database = QDir(path_).filePath(credentials.database);
    databaseApp_->open(credentials);
    AnalyticsClient::shared().capture(QStringLiteral("general_site_click"),
                                      {{QStringLiteral("button"), QStringLiteral("Database")}});
}

void SiteServicesInspectorSection::changeDatabase() {
    errorMessage_.reset();
    databasePicker_ = SiteDatabasePickerRequest::change();
    redraw();
    presentPicker();
}

void SiteServicesInspectorSection::openServicesSettings() { settings_.openSettings(QStringLiteral("services")); }

// Expects databasePicker_ to hold the request, which select(), install() and changeDatabase() set
// just before; without one it does nothing.
void SiteServicesInspectorSection::presentPicker() {
    if (!databasePicker_) return;
    if (sheet_) sheet_->close();
    sheet_ = new SiteDatabasePickerSheet(
        *databasePicker_, path_, siteName_, databaseName_, serviceVM_.storedServices(),
        [self = QPointer(this)] {
            if (self) self->refresh(SiteServiceCategory::database);
        },
        this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    // Comes after accepting and cancelling alike, so the request never outlives its sheet. A
    // changed database is reported through the callback given above, not through this signal.
    connect(sheet_, &QDialog::finished, this, [this] {
        databasePicker_.reset();
        redraw();
    });
    // Returns at once and leaves the event loop running; the outcome arrives through the callback
    // and the signal.
    sheet_->open();
}

// Built afresh on each call, in the order built-in options, stored services, installable ones. An
// entry without an action is a divider. The actions hold ids by value, since the lists they come
// from end with this call.
QList<SiteServicesInspectorSection::Entry> SiteServicesInspectorSection::menuFor(SiteServiceCategory category) {
    QList<Entry> entries;
    for (const NativeServiceOption& option : NativeServiceOption::options(dialect_, category))
        entries.append({option.displayName, [this, id = option.id, category] { select(id, Kind::native, category); }});
    const QList<StoredService> candidates = storedCandidates(serviceVM_.storedServices(), dialect_, category);
    if (!candidates.isEmpty()) {
        entries.append({QStringLiteral("-"), {}});
        for (const StoredService& candidate : candidates)
            entries.append(
                {candidate.name, [this, id = candidate.idText(), category] { select(id, Kind::service, category); }});
    }
    const QList<AvailableService*> installable =
        typeOptions(serviceVM_.storedServices(), dialect_, category, serviceVM_.availableServices());
    if (!installable.isEmpty()) {
        entries.append({QStringLiteral("-"), {}});
        for (AvailableService* entry : installable)
            entries.append({QStringLiteral("Install ") + entry->label + QStringLiteral("\u2026"),
                            [this, entry = QPointer(entry), category] { install(entry, category); }});
    }
    return entries;
}

QStringList SiteServicesInspectorSection::menuEntries(SiteServiceCategory category) const {
    QStringList texts;
    // The cast is needed because menuFor() makes actions that change the section and so is not
    // const. Only the texts are read here; no action is run.
    for (const Entry& entry : const_cast<SiteServicesInspectorSection*>(this)->menuFor(category)) texts << entry.text;
    return texts;
}

bool SiteServicesInspectorSection::chooseMenuEntry(SiteServiceCategory category, const QString& text) {
    // The loop runs over its own list, so an action may redraw the section without pulling the
    // entries from under it. Dividers have no action and cannot be chosen; of two entries with the
    // same text the first one runs.
    for (const Entry& entry : menuFor(category)) {
        if (entry.text == text && entry.action) {
            entry.action();
            return true;
        }
    }
    return false;
}

QString SiteServicesInspectorSection::shownErrorText() const { return errorLabel_ ? errorLabel_->text() : QString(); }

QPushButton* SiteServicesInspectorSection::menuButton(SiteServiceCategory category) const {
    return menus_.value(category);
}

void SiteServicesInspectorSection::redraw() {
    QVBoxLayout* content = box_->content();
    while (QLayoutItem* item = content->takeAt(0)) {
        // Deleted later and not at once, because redraw() can run from a click or menu action of
        // the very widget being removed.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        if (QLayout* layout = item->layout()) layout->deleteLater();
        delete item;
    }
    // menus_ holds plain pointers to buttons that are about to be deleted, so it is emptied in the
    // same pass. A category that is installing, or an unsupported site, then has no entry and
    // menuButton() gives null.
    menus_.clear();
    errorLabel_.clear();
    if (!isSupported()) {
        auto* text = new QLabel(
            QStringLiteral("Per-site service switching is available for Quandor apps, on PHP or Rust."), box_);
        text->setObjectName(QStringLiteral("unsupportedText"));
        text->setWordWrap(true);
        text->setFont(captionFont(text->font()));
        text->setForegroundRole(QPalette::PlaceholderText);
        content->addWidget(text);
        content->addWidget(new InspectorActionButton(
            QStringLiteral("Manage Services"), QStringLiteral("gearshape"), [this] { openServicesSettings(); }, box_));
        emit redrawn();
        return;
    }
    bool first = true;
    for (SiteServiceCategory category : allSiteServiceCategories()) {
        if (!first) content->addWidget(platform::ui::divider(box_, Qt::Horizontal, QPalette::Mid));
        first = false;
        QWidget* control;
        if (installing_.contains(category)) {
            control = new QWidget;
            auto* row = new QHBoxLayout(control);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            auto* bar = new QProgressBar(control);
            bar->setObjectName(QStringLiteral("installProgress"));
            bar->setRange(0, 1000);
            // Thousandths of the fraction: 0.375 becomes 375 of 1000, fine enough for a bar 90
            // pixels wide.
            bar->setValue(int(installing_.value(category) * 1000));
            bar->setTextVisible(false);
            bar->setFixedSize(90, 6);
            row->addWidget(bar);
            auto* label = new QLabel(QStringLiteral("Installing\u2026"), control);
            label->setFont(captionFont(label->font()));
            label->setForegroundRole(QPalette::PlaceholderText);
            row->addWidget(label);
        } else {
            const QString label = selectionLabel(category);
            auto* button = new SelectionButton(label);
            // Keeps the whole label readable from outside, since text() may be shortened.
            button->setProperty("label", label);
            auto* menu = new QMenu(button);
            // The menu is filled as it opens, not here, so it lists the services and installable
            // entries of that moment.
            connect(menu, &QMenu::aboutToShow, menu, [this, menu, category] {
                menu->clear();
                for (const Entry& entry : menuFor(category)) {
                    if (!entry.action)
                        menu->addSeparator();
                    else
                        menu->addAction(entry.text, this, entry.action);
                }
            });
            button->setMenu(menu);
            menus_.insert(category, button);
            control = button;
        }
        content->addWidget(new InspectorPickerRow(siteServiceCategoryLabel(category), control, box_));
        if (category == SiteServiceCategory::database) {
            if (const std::optional<QString> name = shownDatabaseName()) {
                auto* line = new QWidget(box_);
                line->setObjectName(QStringLiteral("databaseLine"));
                auto* row = new QHBoxLayout(line);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(8);
                const QFont mono = monospacedFont(10);
                // The same two conditions openDatabase() checks, so a link is drawn only when a
                // click on it can open something.
                if (databaseApp_ && databaseCredentials_) {
                    auto* open = linkButton(*name + QStringLiteral(" \u2197"), line);
                    open->setObjectName(QStringLiteral("openDatabase"));
                    open->setFont(mono);
                    open->setToolTip(QStringLiteral("Open ") + *name + QStringLiteral(" in ") + databaseApp_->name);
                    connect(open, &QPushButton::clicked, this, &SiteServicesInspectorSection::openDatabase);
                    row->addWidget(open);
                } else {
                    auto* text = new QLabel(*name, line);
                    text->setObjectName(QStringLiteral("databaseName"));
                    text->setFont(mono);
                    text->setToolTip(*name);
                    text->setForegroundRole(QPalette::PlaceholderText);
                    row->addWidget(text);
                }
                row->addStretch();
                const auto found = selections_.find(SiteServiceCategory::database);
                // The picker works on a stored service, so a built-in or unmanaged database gets
                // no link to change it.
                if (found != selections_.end() && found->kind == Kind::service) {
                    auto* change = linkButton(QStringLiteral("Change\u2026"), line);
                    change->setObjectName(QStringLiteral("changeDatabase"));
                    change->setFont(captionFont(change->font()));
                    connect(change, &QPushButton::clicked, this, &SiteServicesInspectorSection::changeDatabase);
                    row->addWidget(change);
                }
                content->addWidget(line);
            }
        }
    }
    content->addWidget(platform::ui::divider(box_, Qt::Horizontal, QPalette::Mid));
    auto* manage = linkButton(QStringLiteral("Manage Services\u2026"), box_);
    manage->setObjectName(QStringLiteral("manageServices"));
    connect(manage, &QPushButton::clicked, this, &SiteServicesInspectorSection::openServicesSettings);
    content->addWidget(manage);
    // One message serves all categories, so a newer error replaces an older one. The label is
    // remembered for shownErrorText(), which reads what is on display and not the member.
    if (errorMessage_) {
        content->addWidget(platform::ui::divider(box_, Qt::Horizontal, QPalette::Mid));
        auto* message = new QLabel(*errorMessage_, box_);
        message->setObjectName(QStringLiteral("errorMessage"));
        message->setWordWrap(true);
        message->setFont(captionFont(message->font()));
        message->setForegroundRole(QPalette::PlaceholderText);
        content->addWidget(message);
        errorLabel_ = message;
    }
    emit redrawn();
}

}  // namespace plix
