/*
 * Lays out three titled sections of controls and ties them to the wizard in a loop. A user's edit
 * calls a wizard setter, the wizard's change signal calls refresh, and refresh writes the wizard's
 * values back into the controls, chooses the visible rows and fits the height. The write-back is
 * kept from signalling, so the loop ends there. The add helpers record sections, rows and controls
 * by name as they build them, and refresh and the lookups later find them by the same names.
 */
#include "app/newsite/views/InstallerOptionsForm.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/DatabasePicker.h"
#include "app/newsite/views/WizardStyle.h"

namespace plix {

namespace {

// These titles are shown on the group boxes, serve as keys in sections_ and begin every row name.
// shownRows cuts a row name at its first ": ", so a title must not contain that sequence.
const QString location = QStringLiteral("Location");
const QString starterKit = QStringLiteral("Starter Kit");
const QString project = QStringLiteral("Project");

// Gives, for example, "Starter Kit: Testing".
QString rowName(const QString& section, const QString& label) { return section + QStringLiteral(": ") + label; }

}  // namespace

// The order matters: the layout must exist before addSection uses it, and every control must exist
// before the closing refresh, which looks them all up.
InstallerOptionsForm::InstallerOptionsForm(WizardViewModel& wizard, ServiceViewModel& services, QWidget* parent)
    : QWidget(parent), wizard_(wizard) {
    setFixedWidth(formWidth);
    // The text background at 45 % behind the sections, edge to edge.
    setAutoFillBackground(true);
    QPalette shade = palette();
    QColor background = shade.color(QPalette::Base);
    background.setAlphaF(0.45f);
    // Auto-fill paints with the Window role, so the translucent Base colour has to be stored
    // there.
    shade.setColor(QPalette::Window, background);
    setPalette(shade);
    new QVBoxLayout(this);

    QFormLayout* locationForm = addSection(location);
    location_ = new QComboBox;
    location_->setAccessibleName(QStringLiteral("Install in"));
    location_->view()->setTextElideMode(Qt::ElideMiddle);
    // The width follows the minimum of 18 characters and not the longest path, which could outgrow
    // the fixed form width.
    location_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    location_->setMinimumContentsLength(18);
    addRow(locationForm, QStringLiteral("Install in"), location_);
    connect(location_, &QComboBox::activated, this, [this](int index) {
        // refresh fills the box in the order of folders_, so the entry's index is also the
        // folder's index.
        if (index >= 0 && index < folders_.size()) wizard_.setWorkingDirectory(folders_[index].toLocalFile());
    });

    QFormLayout* kitForm = addSection(starterKit);
    package_ = new QLineEdit;
    package_->setAccessibleName(QStringLiteral("Package"));
    package_->setPlaceholderText(QStringLiteral("vendor/package-name"));
    addRow(kitForm, QStringLiteral("Package"), package_);
    // textEdited is emitted for the user's typing but not for setText, so the write-back in
    // refresh does not call the setter again.
    connect(package_, &QLineEdit::textEdited, &wizard_, &WizardViewModel::setCustomStarterKit);
    connect(package_, &QLineEdit::returnPressed, this, [this] { wizard_.setOptionsPresented(false); });
    QComboBox* auth = addPicker(kitForm, QStringLiteral("Authentication"),
                                {{QStringLiteral("Quandor's built-in"), QStringLiteral("quandor")},
                                 {QStringLiteral("WorkOS"), QStringLiteral("workos")},
                                 {QStringLiteral("None"), QStringLiteral("none")}});
    connect(auth, &QComboBox::activated, this,
            [this, auth](int index) { wizard_.setAuthProvider(auth->itemData(index).toString()); });
    // toggled also fires when code changes the box, which is why refresh blocks signals around
    // setChecked.
    connect(addToggle(kitForm, QStringLiteral("Single-file components")), &QCheckBox::toggled, &wizard_,
            &WizardViewModel::setUseVolt);
    connect(addToggle(kitForm, QStringLiteral("Team support")), &QCheckBox::toggled, &wizard_,
            &WizardViewModel::setTeams);
    QComboBox* testing = addPicker(
        kitForm, QStringLiteral("Testing"),
        {{QStringLiteral("Pest"), QStringLiteral("pest")}, {QStringLiteral("PHPUnit"), QStringLiteral("phpunit")}});
    connect(testing, &QComboBox::activated, this,
            [this, testing](int index) { wizard_.setTestingFramework(testing->itemData(index).toString()); });
    connect(addToggle(kitForm, QStringLiteral("Quandor Virel")), &QCheckBox::toggled, &wizard_,
            &WizardViewModel::setVirel);

    QFormLayout* projectForm = addSection(project);
    connect(addToggle(projectForm, QStringLiteral("Initialize Git repository")), &QCheckBox::toggled, &wizard_,
            &WizardViewModel::setGit);
    database_ = new DatabasePicker(wizard_, services);
    projectForm->addRow(database_);
    // The picker brings its own label and spans the row, so it skips addRow and is recorded by
    // hand for setRowShown. It is not in controls_, so picker("Database") returns null.
    rows_.append({rowName(project, QStringLiteral("Database")), projectForm, database_});

    for (auto signal : {&WizardViewModel::selectedStarterKitChanged, &WizardViewModel::customStarterKitChanged,
                        &WizardViewModel::authProviderChanged, &WizardViewModel::testingFrameworkChanged})
        connect(&wizard_, signal, this, &InstallerOptionsForm::refresh);
    for (auto signal : {&WizardViewModel::useVoltChanged, &WizardViewModel::teamsChanged,
                        &WizardViewModel::virelChanged, &WizardViewModel::gitChanged})
        connect(&wizard_, signal, this, &InstallerOptionsForm::refresh);
    connect(&wizard_, &WizardViewModel::languageChanged, this, &InstallerOptionsForm::refresh);
    connect(&wizard_, &WizardViewModel::workingDirectoryChanged, this, &InstallerOptionsForm::refresh);
    // The database row grows by its error line.
    connect(&wizard_, &WizardViewModel::databaseInstallErrorChanged, this, &InstallerOptionsForm::fitHeight,
            Qt::QueuedConnection);
    refresh();
}

// Activating the layout settles pending changes before its size hint is read; otherwise they would
// wait for the event loop.
void InstallerOptionsForm::fitHeight() {
    layout()->activate();
    setFixedHeight(layout()->sizeHint().height());
}

// Needs the form's QVBoxLayout in place. The box becomes the parent of the returned form layout,
// and addRow reads the section title back from it.
QFormLayout* InstallerOptionsForm::addSection(const QString& title) {
    auto* box = new QGroupBox(title);
    auto* form = new QFormLayout(box);
    // Lets the wrapper made in addRow take the full width, so that its stretch can push the
    // control to the trailing edge.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setLabelAlignment(Qt::AlignLeft);
    static_cast<QVBoxLayout*>(layout())->addWidget(box);
    sections_.insert(title, box);
    return form;
}

// Accepts only forms made by addSection, because it casts their parent to a group box. controls_
// is keyed by label alone, so labels must be unique across all sections: a repeated one would
// replace the earlier control.
void InstallerOptionsForm::addRow(QFormLayout* form, const QString& label, QWidget* control) {
    const QString section = static_cast<QGroupBox*>(form->parentWidget())->title();
    // Controls at the trailing edge, as the database row has them.
    auto* field = new QWidget;
    auto* line = new QHBoxLayout(field);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    line->addWidget(control);
    form->addRow(label, field);
    // Records the wrapper and not the control, since the wrapper is the widget the form layout
    // knows and can find a row by.
    rows_.append({rowName(section, label), form, field});
    controls_.insert(label, control);
}

// Each pair is the text shown and the value stored with it, which findData in refresh matches
// against the wizard's value.
QComboBox* InstallerOptionsForm::addPicker(QFormLayout* form, const QString& label,
                                           const QList<std::pair<QString, QString>>& entries) {
    auto* picker = new QComboBox;
    picker->setAccessibleName(label);
    for (const auto& [text, value] : entries) picker->addItem(text, value);
    addRow(form, label, picker);
    return picker;
}

QCheckBox* InstallerOptionsForm::addToggle(QFormLayout* form, const QString& label) {
    auto* toggle = new QCheckBox;
    // The caption sits in the form's label column and the box has no text, so it needs a name for
    // screen readers.
    toggle->setAccessibleName(label);
    addRow(form, label, toggle);
    return toggle;
}

// Returns null for an unknown label and for a control of another type.
QComboBox* InstallerOptionsForm::picker(const QString& label) const {
    return qobject_cast<QComboBox*>(controls_.value(label));
}

QCheckBox* InstallerOptionsForm::toggle(const QString& label) const {
    return qobject_cast<QCheckBox*>(controls_.value(label));
}

void InstallerOptionsForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // The folders are read only here, on each show that the application causes. Until the first
    // one the list is empty and refresh keeps the Location section hidden.
    folders_ = wizard_.installFolders();
    refresh();
}

void InstallerOptionsForm::setRowShown(const QString& name, bool shown) {
    for (const Row& row : rows_)
        if (row.name == name) row.form->setRowVisible(row.field, shown);
}

QStringList InstallerOptionsForm::shownRows() const {
    QStringList shown;
    // isHidden tests whether the section itself was hidden, so the answer does not depend on the
    // form being on screen.
    for (const Row& row : rows_)
        if (!sections_.value(row.name.section(QStringLiteral(": "), 0, 0))->isHidden() &&
            row.form->isRowVisible(row.field))
            shown << row.name;
    return shown;
}

// Safe to repeat, as it derives everything from the wizard and folders_.
void InstallerOptionsForm::refresh() {
    const ProjectScaffolder::Options options = wizard_.scaffoldOptions();
    const bool php = options.language == ProjectScaffolder::Language::php;
    const QString kit = wizard_.selectedStarterKit();
    const bool custom = kit == QLatin1String("custom");

    sections_.value(location)->setVisible(!folders_.isEmpty());
    {
        const QSignalBlocker blocker(location_);
        location_->clear();
        for (const QUrl& folder : folders_) location_->addItem(withHomeAbbreviated(folder.toLocalFile()), folder);
        const auto& chosen = wizard_.workingDirectory();
        // Stays -1, an empty selection, when no directory is chosen or the chosen one is not among
        // the folders; the wizard's value is left alone.
        int current = -1;
        for (int i = 0; chosen && i < folders_.size(); ++i)
            if (folders_[i].toLocalFile() == *chosen) current = i;
        location_->setCurrentIndex(current);
    }

    // Without PHP the whole kit section and the database row go, and Git remains. Within the
    // section, "custom" leaves only Package, while "none" hides Package, Authentication and
    // Single-file components but keeps Testing and Quandor Virel. "livewire" with "quandor"
    // authentication shows Single-file components too.
    sections_.value(starterKit)->setVisible(php);
    setRowShown(rowName(starterKit, QStringLiteral("Package")), custom);
    setRowShown(rowName(starterKit, QStringLiteral("Authentication")), !custom && kit != QLatin1String("none"));
    setRowShown(rowName(starterKit, QStringLiteral("Single-file components")),
                !custom && kit == QLatin1String("livewire") && wizard_.authProvider() == QLatin1String("quandor"));
    setRowShown(rowName(starterKit, QStringLiteral("Team support")), !custom && options.supportsTeams());
    setRowShown(rowName(starterKit, QStringLiteral("Testing")), !custom);
    setRowShown(rowName(starterKit, QStringLiteral("Quandor Virel")), !custom);
    setRowShown(rowName(project, QStringLiteral("Database")), php);

    // Setting the text moves the cursor to the end, so equal text is left alone; otherwise typing
    // in the middle would lose its place.
    if (package_->text() != wizard_.customStarterKit()) package_->setText(wizard_.customStarterKit());
    const auto select = [this](const QString& label, const QString& value) {
        // The label must be one given to addPicker, as the result is used without a null check. A
        // value with no entry clears the selection.
        QComboBox* box = picker(label);
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(box->findData(value));
    };
    select(QStringLiteral("Authentication"), wizard_.authProvider());
    select(QStringLiteral("Testing"), wizard_.testingFramework());
    const auto check = [this](const QString& label, bool on) {
        QCheckBox* box = toggle(label);
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    check(QStringLiteral("Single-file components"), wizard_.useVolt());
    check(QStringLiteral("Team support"), wizard_.teams());
    check(QStringLiteral("Quandor Virel"), wizard_.virel());
    check(QStringLiteral("Initialize Git repository"), wizard_.git());
    // Comes last, because the height depends on the visibility set above.
    fitHeight();
}

}  // namespace plix
