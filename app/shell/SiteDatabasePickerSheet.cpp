/*
 * Shows a site's database choice as a modal dialog and carries it out in two background steps:
 * listing the server's databases, then pointing the site at the chosen one. What the user sees
 * follows from one shared state object; each change to it is followed by a refresh that derives
 * visibility, texts and the confirm button from it anew. Showing the sheet starts the listing,
 * whose result sets the first choice; edits change that choice, and the confirm button hands it to
 * the worker. The workers carry the state and copies of the inputs instead of the sheet, and their
 * results are stored on the main thread, so the sheet may be destroyed while one is running.
 */
#include "app/shell/SiteDatabasePickerSheet.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/sites/SiteDatabaseLogins.h"
#include "app/sites/SiteEnvFile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/NamedColor.h"
#include "app/shell/Logging.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

// Read and changed on the main thread only; a worker merely carries the pointer through to its
// completion.
struct SiteDatabasePickerSheet::State {
    // Unset while no listing has arrived; an empty list means that the server answered and had no
    // name to offer.
    std::optional<QStringList> databases;
    std::optional<QString> loadError;
    // A listed database name, newDatabaseTag for the create entry, or empty until the first
    // listing has succeeded.
    QString choice;
    // The text as typed, untrimmed; targetName() trims it.
    QString newName;
    bool working = false;
    std::optional<QString> actionError;
    std::function<void()> onChanged;
    // Turns null by itself when the sheet is destroyed, which is how a late completion learns that
    // there is nothing left to refresh or close.
    QPointer<SiteDatabasePickerSheet> sheet;
};

namespace {

// The roles of the sheet's texts: a headline, callout and caption sizes, secondary and red colours.
QFont sizedFont(int delta, bool bold = false) {
    QFont font;
    // The floor keeps small default fonts legible: 9 points with a delta of -2 gives 7, while 7
    // points would give 5 and is raised to 6. A font sized in pixels reports -1 and so ends at 6
    // as well.
    font.setPointSizeF(std::max(6.0, font.pointSizeF() + delta));
    font.setBold(bold);
    return font;
}

QLabel* textLabel(int fontDelta, const QString& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(sizedFont(fontDelta));
    label->setWordWrap(true);
    // These labels show error messages and database names that come from outside; left to detect
    // the format itself, a QLabel would render markup found in them.
    label->setTextFormat(Qt::PlainText);
    if (!colour.isEmpty()) label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

QString red() { return platform::ui::systemColor(QStringLiteral("red"))->color.name(); }
QString secondary() { return platform::ui::systemColor(QStringLiteral("gray"))->color.name(); }

QProgressBar* smallSpinner(QWidget* parent) { return platform::ui::spinner(QSize(16, 16), parent); }

// Points relative to the application's default font, so the sheet follows its size.
constexpr int calloutDelta = -1;
constexpr int captionDelta = -2;

}  // namespace

QString SiteDatabasePickerRequest::id() const {
    // A switch request that holds no service shares the identity of a change.
    if (kind == Kind::change || !service) return QStringLiteral("change");
    return service->idText();
}

bool SiteDatabasePickerSheet::matchesNameRule(const QString& name) {
    // The anchors are \A and \z because $ would also match before a final line break and so let
    // "shop\n" through.
    static const QRegularExpression rule(QStringLiteral("\\A[A-Za-z0-9_-]{1,63}\\z"));
    return rule.match(name).hasMatch();
}

QString SiteDatabasePickerSheet::suggestedName(const QString& siteName, const std::optional<QString>& currentName) {
    // Kept exactly as it is, including capitals and hyphens, which the cleaning below would alter.
    if (currentName && matchesNameRule(*currentName)) return *currentName;
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9_]+"));
    // "My-Shop.test" becomes "my_shop_test". Underscores already in the name are not merged with a
    // replaced run: "a_-b" gives "a__b".
    QString cleaned = siteName.toLower().replace(outside, QStringLiteral("_"));
    qsizetype start = 0, end = cleaned.size();
    while (start < end && cleaned[start] == QLatin1Char('_')) ++start;
    while (end > start && cleaned[end - 1] == QLatin1Char('_')) --end;
    // Cut after the stripping, so a long name may still end in "_", which the name rule allows.
    // Only ASCII characters are left by now, so the result always obeys matchesNameRule().
    cleaned = cleaned.mid(start, end - start).left(63);
    return cleaned.isEmpty() ? fallbackName : cleaned;
}

bool SiteDatabasePickerSheet::isUnsafeListedName(const QString& name) {
    // Line feed, carriage return and tab fall under the control category; U+2028 and U+2029 have
    // Unicode categories of their own and have to be named separately.
    return std::any_of(name.begin(), name.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

SiteDatabasePickerSheet::SiteDatabasePickerSheet(SiteDatabasePickerRequest request, QString sitePath, QString siteName,
                                                 std::optional<QString> currentName,
                                                 QList<StoredService> storedServices, std::function<void()> onChanged,
                                                 QWidget* parent)
    : QDialog(parent),
      request_(std::move(request)),
      sitePath_(std::move(sitePath)),
      siteName_(std::move(siteName)),
      currentName_(std::move(currentName)),
      storedServices_(std::move(storedServices)),
      state_(std::make_shared<State>()) {
    state_->onChanged = std::move(onChanged);
    // Set before the first refresh and before any worker starts, since completions reach the sheet
    // only through this pointer.
    state_->sheet = this;
    setModal(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    title_ = new QLabel(this);
    title_->setFont(sizedFont(0, true));
    title_->setTextFormat(Qt::PlainText);
    column->addWidget(title_);

    // The failed, loaded and loading blocks share one place in the column; refresh() shows exactly
    // one of them.
    failedBlock_ = new QWidget(this);
    auto* failed = new QVBoxLayout(failedBlock_);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(12);
    loadErrorLabel_ = textLabel(calloutDelta, red(), failedBlock_);
    loadErrorNote_ = textLabel(captionDelta, secondary(), failedBlock_);
    failed->addWidget(loadErrorLabel_);
    failed->addWidget(loadErrorNote_);
    column->addWidget(failedBlock_);

    loadedBlock_ = new QWidget(this);
    auto* loaded = new QVBoxLayout(loadedBlock_);
    loaded->setContentsMargins(0, 0, 0, 0);
    loaded->setSpacing(12);
    prompt_ = textLabel(calloutDelta, secondary(), loadedBlock_);
    picker_ = new QComboBox(loadedBlock_);
    picker_->setAccessibleName(QStringLiteral("Database"));
    newNameField_ = new QLineEdit(loadedBlock_);
    newNameField_->setPlaceholderText(QStringLiteral("new_database"));
    newNameField_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    newNameField_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    nameError_ = textLabel(captionDelta, red(), loadedBlock_);
    // The text never changes; refresh() only shows or hides the label.
    nameError_->setText(QStringLiteral("Use letters, numbers, - and _ (up to 63 characters)."));
    description_ = textLabel(captionDelta, secondary(), loadedBlock_);
    for (QWidget* widget :
         {static_cast<QWidget*>(prompt_), static_cast<QWidget*>(picker_), static_cast<QWidget*>(newNameField_),
          static_cast<QWidget*>(nameError_), static_cast<QWidget*>(description_)})
        loaded->addWidget(widget);
    column->addWidget(loadedBlock_);

    loadingBlock_ = new QWidget(this);
    auto* loading = new QHBoxLayout(loadingBlock_);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(8);
    loading->addWidget(smallSpinner(loadingBlock_));
    loadingLine_ = textLabel(calloutDelta, secondary(), loadingBlock_);
    loading->addWidget(loadingLine_, 1);
    column->addWidget(loadingBlock_);

    actionErrorLabel_ = textLabel(captionDelta, red(), this);
    column->addWidget(actionErrorLabel_);

    column->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    workingSpinner_ = smallSpinner(this);
    buttons->addWidget(workingSpinner_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return would then press
    // Cancel whenever it has the focus.
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(this);
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    // Escape rejects the dialog, Return clicks the default button while it is enabled.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &SiteDatabasePickerSheet::apply);
    // The index is -1 while the picker has no current entry, and changes made by refresh() itself
    // are no choice of the user's.
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (refreshing_ || index < 0) return;
        setChoice(picker_->itemData(index).toString());
    });
    // textEdited reports typing only, not setText(), so the text that refresh() writes into the
    // field does not come back here.
    connect(newNameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_->newName = text;
        refresh();
    });
    // Neither a list nor an error exists yet, so the sheet starts with its loading line.
    refresh();
}

SiteDatabasePickerSheet::~SiteDatabasePickerSheet() = default;

const std::optional<QStringList>& SiteDatabasePickerSheet::databases() const { return state_->databases; }
const std::optional<QString>& SiteDatabasePickerSheet::loadError() const { return state_->loadError; }
const QString& SiteDatabasePickerSheet::choice() const { return state_->choice; }
const QString& SiteDatabasePickerSheet::newName() const { return state_->newName; }
bool SiteDatabasePickerSheet::working() const { return state_->working; }
const std::optional<QString>& SiteDatabasePickerSheet::actionError() const { return state_->actionError; }

QString SiteDatabasePickerSheet::serviceName() const { return request_.service ? request_.service->name : QString(); }

// False as well while no list has arrived. The comparison is case-sensitive: "Shop" is not found
// when the server lists "shop".
bool SiteDatabasePickerSheet::existsOnServer(const QString& name) const {
    return state_->databases && state_->databases->contains(name);
}

// The name that confirming would use, or none. A picked name is not held to the name rule, since
// it exists already: "my.db" can be chosen from the list but not typed as a new one.
std::optional<QString> SiteDatabasePickerSheet::targetName() const {
    if (state_->choice != newDatabaseTag) {
        if (state_->choice.isEmpty()) return std::nullopt;
        return state_->choice;
    }
    const QString trimmed = state_->newName.trimmed();
    if (!matchesNameRule(trimmed)) return std::nullopt;
    return trimmed;
}

bool SiteDatabasePickerSheet::canApply() const {
    const std::optional<QString> target = targetName();
    if (!target || state_->working) return false;
    // A name that would break a line of the .env never leaves the sheet.
    if (isUnsafeListedName(*target)) return false;
    // A change is refused only when it would change nothing, that is when the target is the
    // current name and the server has it. With "shop" as the current name, picking a listed "shop"
    // is refused, but creating "shop" on a server that lacks it is allowed. Switching to another
    // service may keep the same name, because the server differs.
    return request_.kind == SiteDatabasePickerRequest::Kind::switchEngine || !currentName_ ||
           *target != *currentName_ || !existsOnServer(*target);
}

// An empty field shows no error, although the confirm button stays disabled for it.
bool SiteDatabasePickerSheet::showsNameError() const {
    const QString trimmed = state_->newName.trimmed();
    return state_->choice == newDatabaseTag && !trimmed.isEmpty() && !matchesNameRule(trimmed);
}

QString SiteDatabasePickerSheet::titleText() const {
    if (request_.kind == SiteDatabasePickerRequest::Kind::change) return QStringLiteral("Change database");
    return QStringLiteral("Switch to ") + serviceName();
}

QString SiteDatabasePickerSheet::promptText() const {
    const bool empty = !state_->databases || state_->databases->isEmpty();
    if (request_.kind == SiteDatabasePickerRequest::Kind::change) {
        return empty ? QStringLiteral("This server has no databases yet. Name the one to create:")
                     : QStringLiteral("Pick a database on this server, or create one:");
    }
    if (empty) return serviceName() + QStringLiteral(" has no databases yet. Name the one to create:");
    // Reached only for a switch: the site's present name has no counterpart on the chosen service,
    // so the prompt says why nothing is preselected.
    if (currentName_ && !existsOnServer(*currentName_))
        return *currentName_ + QStringLiteral(" doesn't exist on ") + serviceName() +
               QStringLiteral(". Pick a database there, or create one:");
    return QStringLiteral("Pick the database on ") + serviceName() + QStringLiteral(" this site should use:");
}

QString SiteDatabasePickerSheet::descriptionText() const {
    // canApply() holds only with a target, which makes reading targetName() below valid; the order
    // of the two matters.
    if (!canApply()) return {};
    const QString target = *targetName();
    const QString current = currentName_.value_or(QString());
    const bool exists = existsOnServer(target);
    if (request_.kind == SiteDatabasePickerRequest::Kind::change) {
        if (exists)
            return QStringLiteral(
                       "Rewrites DB_DATABASE to %1. The app then reads and writes that data instead — %2 is left untouched.")
                .arg(target, current);
        // Both names go into a single arg() call, which replaces the markers in one pass. Chained
        // calls would treat a "%2" inside a database name as a marker.
        return QStringLiteral("Creates %1 on this server and points the site at it — %2 is left untouched.")
            .arg(target, current);
    }
    if (exists) return QStringLiteral("Points the site at %1 on %2.").arg(target, serviceName());
    return QStringLiteral("Creates %1 on %2 and points the site at it.").arg(target, serviceName());
}

QString SiteDatabasePickerSheet::confirmText() const {
    const std::optional<QString> target = targetName();
    // A name typed under the create entry that the server already lists counts as existing, so the
    // button then offers a switch and not a creation. Without a valid target the plain switch
    // wording is used.
    const bool isNew = target && !existsOnServer(*target);
    if (request_.kind == SiteDatabasePickerRequest::Kind::change)
        return isNew ? QStringLiteral("Create and Switch") : QStringLiteral("Switch Database");
    return (isNew ? QStringLiteral("Create and Switch to ") : QStringLiteral("Switch to ")) + serviceName();
}

void SiteDatabasePickerSheet::setChoice(const QString& value) {
    state_->choice = value;
    refresh();
}

// Brings every widget in line with the state; call it on the main thread after each change to the
// state. It runs on every keystroke, so the steps that would disturb the user are skipped when
// nothing changed.
void SiteDatabasePickerSheet::refresh() {
    // Filling the picker emits currentIndexChanged, which would otherwise overwrite the choice.
    // With "shop" chosen and "blog" first in the list, adding "blog" to the empty picker makes it
    // current, and the choice would become "blog".
    refreshing_ = true;
    const State& state = *state_;
    title_->setText(titleText());
    failedBlock_->setVisible(state.loadError.has_value());
    loadedBlock_->setVisible(!state.loadError && state.databases.has_value());
    loadingBlock_->setVisible(!state.loadError && !state.databases);
    if (state.loadError) {
        loadErrorLabel_->setText(*state.loadError);
        const bool switching = request_.kind == SiteDatabasePickerRequest::Kind::switchEngine;
        // Only a switch leaves the site on a different server from the one that failed, so only
        // then does the note apply.
        loadErrorNote_->setVisible(switching);
        loadErrorNote_->setText(QStringLiteral("The site stays on its current database until ") + serviceName() +
                                QStringLiteral(" can be reached."));
    }
    loadingLine_->setText(request_.kind == SiteDatabasePickerRequest::Kind::change
                              ? QStringLiteral("Loading databases…")
                              : QStringLiteral("Loading databases on ") + serviceName() + QStringLiteral("…"));
    if (state.databases) {
        prompt_->setText(promptText());
        // With no databases the create entry is the only choice, and the completion of the listing
        // has already selected it.
        picker_->setVisible(!state.databases->isEmpty());
        // Refilled only when the names differ from those it holds, not on each refresh.
        if (pickerNames_ != state.databases) {
            pickerNames_ = state.databases;
            picker_->clear();
            for (const QString& name : *state.databases) picker_->addItem(name, name);
            // The separator takes up an index of its own: two databases sit at 0 and 1, the
            // separator at 2 and the create entry at 3. Entries are therefore found by their data
            // and not by position.
            picker_->insertSeparator(picker_->count());
            picker_->addItem(QStringLiteral("Create a new database…"), newDatabaseTag);
        }
        picker_->setCurrentIndex(picker_->findData(state.choice));
        const bool creating = state.choice == newDatabaseTag;
        newNameField_->setVisible(creating);
        // setText() moves the cursor to the end, so writing back an equal text would make editing
        // in the middle of a name impossible.
        if (newNameField_->text() != state.newName) newNameField_->setText(state.newName);
        nameError_->setVisible(showsNameError());
        const QString description = descriptionText();
        description_->setVisible(!description.isEmpty());
        description_->setText(description);
    }
    actionErrorLabel_->setVisible(state.actionError.has_value());
    actionErrorLabel_->setText(state.actionError.value_or(QString()));
    workingSpinner_->setVisible(state.working);
    confirm_->setText(confirmText());
    confirm_->setEnabled(canApply());
    refreshing_ = false;
    // Fixed at 400 points wide; as tall as the wrapped texts need.
    layout()->activate();
    // The layout has to be activated first so that the blocks shown or hidden above count. The
    // height is asked for at a width of 400 because the wrapped labels grow taller as they get
    // narrower.
    setFixedSize(
        400, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(400) : layout()->totalSizeHint().height());
}

void SiteDatabasePickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    loadDatabases();
}

void SiteDatabasePickerSheet::loadDatabases() {
    // The worker gets copies and never the sheet itself, which may be closed and destroyed before
    // the server answers.
    const std::optional<StoredService> service = request_.service;
    const QString sitePath = sitePath_;
    const std::optional<QString> current = currentName_;
    const QString suggestion = suggestedName(siteName_, currentName_);
    std::shared_ptr<State> state = state_;
    // Each showing lists afresh.
    state->databases.reset();
    state->loadError.reset();
    // Shows the loading line again in place of an earlier list or error.
    refresh();
    platform::dispatch::globalAsync([state, service, sitePath, current, suggestion] {
        // A change request holds no service and passes a null pointer; for a switch the pointer
        // refers to the lambda's own copy, which lives for the whole call.
        auto listed = SiteEnvFile::listDatabases(sitePath, service ? &*service : nullptr);
        platform::dispatch::mainAsync([state, listed = std::move(listed), current, suggestion] {
            if (!listed) {
                state->loadError = listed.error();
            } else {
                // A server's names are outside input: one with a control character or a line break is never offered.
                QStringList names;
                for (const QString& name : *listed) {
                    if (isUnsafeListedName(name))
                        qCInfo(lcShell).noquote()
                            << QStringLiteral("[DatabasePicker] Leaving out a database name with control characters");
                    else
                        names << name;
                }
                state->databases = names;
                // With "shop" as the current name and a server listing "blog" and "shop", "shop"
                // is preselected. If it lists only "blog", the create entry is selected and the
                // field holds the suggestion, again "shop". An empty list always ends in the
                // second case.
                if (current && names.contains(*current)) {
                    state->choice = *current;
                } else {
                    state->choice = newDatabaseTag;
                    state->newName = suggestion;
                }
            }
            if (state->sheet) state->sheet->refresh();
        });
    });
}

void SiteDatabasePickerSheet::apply() {
    // Checked here too because the method is public. It is also false while an action is running,
    // so a second call cannot start another one.
    if (!canApply()) return;
    const QString target = *targetName();
    state_->working = true;
    state_->actionError.reset();
    // Decided from the list on screen before the worker starts; only a change request uses it,
    // since the switch goes through one call for new and existing names alike.
    const bool isNew = !existsOnServer(target);
    refresh();
    std::shared_ptr<State> state = state_;
    // As in the listing, copies keep the worker independent of the sheet.
    const SiteDatabasePickerRequest request = request_;
    const QString sitePath = sitePath_;
    const QList<StoredService> services = storedServices_;
    platform::dispatch::globalAsync([state, request, sitePath, services, target, isNew] {
        const SiteEnvFile::DatabaseResult result =
            request.kind == SiteDatabasePickerRequest::Kind::change
                ? useSiteDatabase(target, sitePath, isNew, services)
                : SiteEnvFile::createAndUseDatabase(*request.service, target, sitePath, services);
        platform::dispatch::mainAsync([state, result] {
            // Cleared before either outcome, so that after a failure the refresh enables the
            // confirm button again, with the choice and the typed name still in place for another
            // try.
            state->working = false;
            if (!result) {
                state->actionError = result.error();
                if (state->sheet) state->sheet->refresh();
                return;
            }
            // A cancelled sheet is gone already; the change still happened, so the section still re-reads it.
            if (state->onChanged) state->onChanged();
            // Looked up again after onChanged, which may itself have led to the sheet being
            // destroyed.
            if (state->sheet) state->sheet->accept();
        });
    });
}

}  // namespace plix
