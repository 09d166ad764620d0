/*
 * Keeps a database combo box in step with two view models. Picking an entry hands its stored value
 * to applyDatabaseSelection, and the models' change signals lead back to refresh, which rebuilds
 * the entries and decides between picker, progress bar and error line. The widget holds no choice
 * of its own, so a rebuild loses nothing. When the row comes on screen, prepare reconciles the
 * choice and asks for the catalogue if it is empty.
 */
#include "app/newsite/views/DatabasePicker.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/newsite/SitesSettings.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/WizardStyle.h"
#include "app/services/AvailableService.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"

namespace plix {

namespace {

// The kinds with servers, in the order their groups appear, and the names they are shown by: by type, since two kinds
// may share a framework value.
QList<std::pair<QString, QString>> serverKindTitles() {
    // A kind counts as having servers when its frameworkDatabase is set; the others are left out,
    // and the order of serviceKinds() is kept.
    QList<std::pair<QString, QString>> titles;
    for (const ServiceKind& kind : serviceKinds())
        if (!kind.frameworkDatabase.isEmpty()) titles.append({kind.type, kind.displayName});
    return titles;
}

// One past Qt::UserRole, because addItem and itemData keep an entry's value under UserRole itself.
// A group title marked there would look like an entry with a value.
constexpr int roleTitle = Qt::UserRole + 1;

}  // namespace

DatabasePicker::DatabasePicker(WizardViewModel& wizard, ServiceViewModel& services, QWidget* parent)
    : QWidget(parent), wizard_(wizard), services_(services) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* label = new QLabel(QStringLiteral("Database"));
    picker_ = new QComboBox;
    picker_->setAccessibleName(QStringLiteral("Database"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(picker_);

    progressRow_ = new QWidget;
    auto* progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(10);
    progressBar_ = new QProgressBar;
    progressBar_->setRange(0, 1000);
    progressBar_->setFixedWidth(90);
    progressBar_->setMaximumHeight(8);
    progressBar_->setTextVisible(false);
    auto* installing = new QLabel(QStringLiteral("Installing…"));
    makeCaption(installing);
    makeSecondary(installing);
    progressLayout->addWidget(progressBar_, 0, Qt::AlignVCenter);
    progressLayout->addWidget(installing, 0, Qt::AlignVCenter);

    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(picker_);
    row->addWidget(progressRow_);
    layout->addLayout(row);
    error_ = new QLabel;
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    makeCaption(error_);
    makeSecondary(error_);
    layout->addWidget(error_);

    // Separators and group titles carry no value, so they never reach applyDatabaseSelection.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QString value = picker_->itemData(index).toString();
        if (!value.isEmpty()) applyDatabaseSelection(value, wizard_, services_);
        // An entry that changed nothing (a server gone meanwhile) shows the choice again.
        refresh();
    });
    // The braced list needs one pointer type for all its elements, so a signal with another
    // signature must get its own connect.
    for (auto signal : {&WizardViewModel::databaseServiceIdChanged, &WizardViewModel::databaseInstallProgressChanged,
                        &WizardViewModel::databaseInstallErrorChanged})
        connect(&wizard_, signal, this, &DatabasePicker::refresh);
    connect(&wizard_, &WizardViewModel::databaseChanged, this, &DatabasePicker::refresh);
    connect(&services_, &ServiceViewModel::storedServicesChanged, this, &DatabasePicker::refresh);
    connect(&services_, &ServiceViewModel::availableServicesChanged, this, &DatabasePicker::refresh);
    refresh();
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. They do not prepare the row again.
void DatabasePicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) prepare();
}

void DatabasePicker::prepare() {
    reconcileDatabaseSelection(wizard_, services_);
    if (services_.availableServices().isEmpty()) services_.fetchAvailableServices(true);
}

// Rebuilds the list from scratch, then sets the selection and the visibility of the other parts.
// It must run after the constructor has made every child widget, since it uses them all.
void DatabasePicker::refresh() {
    // Clearing and refilling moves the current index; the blocker keeps those moves from being
    // signalled as changes.
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    // The cast relies on QComboBox's default model being a QStandardItemModel; headings need its
    // items to set flags and a font.
    auto* model = qobject_cast<QStandardItemModel*>(picker_->model());
    picker_->addItem(QStringLiteral("SQLite"), QStringLiteral("sqlite"));
    picker_->addItem(QStringLiteral("SQL Server"), QStringLiteral("sqlsrv"));

    const QList<StoredService> servers = installedDatabaseServers(services_);
    for (const auto& [type, title] : serverKindTitles()) {
        QList<StoredService> group;
        for (const StoredService& server : servers)
            if (server.type.rawValue == type) group << server;
        if (group.isEmpty()) continue;
        picker_->insertSeparator(picker_->count());
        // A heading appears only if some name does not already start with the kind's title,
        // ignoring case. Under the title MySQL, "mysql test" alone needs none, but adding "Shop"
        // brings the heading in for the whole group.
        const bool titled = std::any_of(group.begin(), group.end(), [&title](const StoredService& server) {
            return !server.name.startsWith(title, Qt::CaseInsensitive);
        });
        if (titled) {
            picker_->addItem(title);
            QStandardItem* heading = model->item(picker_->count() - 1);
            // Without flags the title can be neither selected nor highlighted.
            heading->setFlags(Qt::NoItemFlags);
            heading->setData(true, roleTitle);
            QFont font = picker_->font();
            font.setBold(true);
            heading->setFont(font);
        }
        for (const StoredService& server : group) picker_->addItem(server.name, serviceSelection(server));
    }
    const QList<AvailableService*> installable = installableDatabaseServers(services_);
    if (!installable.isEmpty()) {
        picker_->insertSeparator(picker_->count());
        for (const AvailableService* entry : installable)
            picker_->addItem(QStringLiteral("Install ") + entry->label + QStringLiteral("…"),
                             installSelection(entry->type, std::nullopt));
    }
    // findData gives -1 for a tag that no entry carries, and the picker then shows no selection.
    picker_->setCurrentIndex(picker_->findData(databaseSelectionTag(wizard_, services_)));

    const auto& progress = wizard_.databaseInstallProgress();
    picker_->setVisible(!progress);
    progressRow_->setVisible(progress.has_value());
    // The bar counts in thousandths: 0.375 becomes 375, and 1.2 is clamped to 1000.
    if (progress) progressBar_->setValue(int(std::clamp(*progress, 0.0, 1.0) * 1000));
    const auto& error = wizard_.databaseInstallError();
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

QStringList DatabasePicker::shownEntries() const {
    QStringList entries;
    for (int i = 0; i < picker_->count(); ++i) {
        // insertSeparator marks its row with this accessible description, which is how a divider
        // is told from an entry.
        if (picker_->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator"))
            entries << QStringLiteral("—");
        else if (picker_->itemData(i, roleTitle).toBool())
            entries << QLatin1Char('[') + picker_->itemText(i) + QLatin1Char(']');
        else
            entries << picker_->itemText(i);
    }
    return entries;
}

// Only entries that can be chosen have a value, so this list is shorter than shownEntries whenever
// dividers or titles are present.
QStringList DatabasePicker::entryValues() const {
    QStringList values;
    for (int i = 0; i < picker_->count(); ++i)
        if (const QString value = picker_->itemData(i).toString(); !value.isEmpty()) values << value;
    return values;
}

}  // namespace plix
