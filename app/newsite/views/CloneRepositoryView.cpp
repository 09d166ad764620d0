/*
 * Edits the wizard model's clone fields and repaints itself from them: what the user types or
 * picks goes into the model, and the model's change signals lead back to refresh(), which rewrites
 * the widgets. A changed repository text also starts two delayed tasks, one that lists the
 * remote's branches off the main thread and one that decides when an unusable text may be flagged.
 * Both start only while the pane is active, from showEvent() until a hide that the program itself
 * asked for. checkRun_ ties a listing to the text it was started for, so a late answer cannot
 * replace a newer one.
 */
#include "app/newsite/views/CloneRepositoryView.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHideEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/newsite/SitesSettings.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/WizardStyle.h"
#include "app/sites/browser/SitesViewModel.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

// Marks text that wants attention: the hint about an unusable URL, the remote's error and a
// project name that collides.
const QColor orange(0xff, 0x95, 0x00);

// Only the WindowText role changes, the one a label draws its text with; the rest of the label's
// palette is kept.
void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

// The returned environment holds a reference to sites, so the model must outlive the environment
// and every copy of it.
CloneRepositoryView::Environment CloneRepositoryView::Environment::standard(SitesViewModel& sites) {
    Environment environment;
    environment.schedule = mainQueueScheduler();
    environment.listBranches = [](const QString& repository, std::shared_ptr<std::atomic<bool>> cancelled) {
        return RepositoryCloner::remoteBranches(repository, std::move(cancelled));
    };
    environment.isSiteNameTaken = [&sites](const QString& slug) { return sites.isSiteNameTaken(slug); };
    return environment;
}

// Ends with refresh(), so the fields show at once what the wizard already holds. No remote check
// starts here; that waits for showEvent(). wizard_ and alive_ name the same model: the reference
// is for use, the guarded pointer tells whether it still exists.
CloneRepositoryView::CloneRepositoryView(WizardViewModel& wizard, Environment environment, QWidget* parent)
    : QWidget(parent), wizard_(wizard), alive_(&wizard), environment_(std::move(environment)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("Clone a repository"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* subtitle =
        new QLabel(QStringLiteral("From GitHub or any Git host. Plix clones it and sets it up afterwards."));
    subtitle->setWordWrap(true);
    setColor(subtitle, secondaryTextColor());
    layout->addWidget(title);
    layout->addSpacing(4);
    layout->addWidget(subtitle);
    layout->addSpacing(6 + 6);

    // The repository.
    auto* repositoryBox = new QGroupBox;
    auto* repositoryForm = new QFormLayout(repositoryBox);
    repository_ = new QLineEdit;
    repository_->setAccessibleName(QStringLiteral("Repository"));
    repository_->setPlaceholderText(QStringLiteral("https://") + CodeHost::current().hostName +
                                    QStringLiteral("/owner/repo or owner/repo"));
    // The filter reports when the field loses focus, which settles the text early; see
    // eventFilter().
    repository_->installEventFilter(this);
    repositoryForm->addRow(QStringLiteral("Repository"), repository_);

    auto* branchRow = new QWidget;
    auto* branchLayout = new QHBoxLayout(branchRow);
    branchLayout->setContentsMargins(0, 0, 0, 0);
    branchLayout->setSpacing(6);
    // The picker and the text field share one row, and refresh() shows exactly one of them,
    // depending on whether branches are known.
    branchPicker_ = new QComboBox;
    branchPicker_->setAccessibleName(QStringLiteral("Branch"));
    branchField_ = new QLineEdit;
    branchField_->setAccessibleName(QStringLiteral("Branch"));
    branchProgress_ = new QProgressBar;
    // An equal minimum and maximum turns the bar into a busy indicator, as a listing has no
    // measurable progress.
    branchProgress_->setRange(0, 0);
    branchProgress_->setMaximumWidth(48);
    branchProgress_->setMaximumHeight(10);
    branchProgress_->setTextVisible(false);
    branchLayout->addWidget(branchPicker_, 1);
    branchLayout->addWidget(branchField_, 1);
    branchLayout->addWidget(branchProgress_, 0, Qt::AlignVCenter);
    repositoryForm->addRow(QStringLiteral("Branch"), branchRow);

    repositoryFooter_ = new QLabel(QStringLiteral("Enter an HTTPS or SSH clone URL, or owner/repo for GitHub."));
    makeCaption(repositoryFooter_);
    setColor(repositoryFooter_, orange);
    repositoryForm->addRow(repositoryFooter_);
    errorRow_ = new QWidget;
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    errorText_ = new QLabel;
    errorText_->setWordWrap(true);
    // Inline markup in the message renders.
    errorText_->setTextFormat(Qt::MarkdownText);
    makeCaption(errorText_);
    setColor(errorText_, orange);
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"));
    tryAgain_->setFlat(true);
    tryAgain_->setCursor(Qt::PointingHandCursor);
    tryAgain_->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"));
    QFont linkFont = tryAgain_->font();
    linkFont.setPointSizeF(linkFont.pointSizeF() * 0.85);
    tryAgain_->setFont(linkFont);
    errorLayout->addWidget(errorText_, 1, Qt::AlignTop);
    errorLayout->addWidget(tryAgain_, 0, Qt::AlignTop);
    repositoryForm->addRow(errorRow_);
    layout->addWidget(repositoryBox);
    layout->addSpacing(12);

    // The project.
    auto* projectBox = new QGroupBox;
    auto* projectForm = new QFormLayout(projectBox);
    name_ = new QLineEdit;
    name_->setAccessibleName(QStringLiteral("Project name"));
    name_->setPlaceholderText(QStringLiteral("What is the name of your project?"));
    projectForm->addRow(QStringLiteral("Project name"), name_);
    folderPicker_ = new QComboBox;
    folderPicker_->setAccessibleName(QStringLiteral("Clone into"));
    // Paths differ mostly at their ends, so the middle is what gets cut in the open list.
    folderPicker_->view()->setTextElideMode(Qt::ElideMiddle);
    // The width comes from a fixed number of characters, not from the longest entry, so a long
    // path cannot widen the pane.
    folderPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    folderPicker_->setMinimumContentsLength(24);
    folderRow_ = folderPicker_;
    projectForm->addRow(QStringLiteral("Clone into"), folderPicker_);
    projectFooter_ = new QLabel;
    makeCaption(projectFooter_);
    projectForm->addRow(projectFooter_);
    layout->addWidget(projectBox);
    layout->addStretch(1);

    // textEdited fires for the user's typing but not for setText(), so the texts refresh() writes
    // do not travel back to the model.
    connect(repository_, &QLineEdit::textEdited, &wizard_, &WizardViewModel::setCloneRepository);
    connect(branchField_, &QLineEdit::textEdited, &wizard_, &WizardViewModel::setCloneBranch);
    // The item's data is the bare branch name; its title may carry " (default)" and must not reach
    // the model.
    connect(branchPicker_, &QComboBox::activated, this,
            [this](int index) { wizard_.setCloneBranch(branchPicker_->itemData(index).toString()); });
    connect(name_, &QLineEdit::textEdited, &wizard_, &WizardViewModel::setName);
    connect(folderPicker_, &QComboBox::activated, this, [this](int index) {
        // The index counts into folders_ because refresh() fills the picker in that order.
        if (index >= 0 && index < folders_.size()) wizard_.setWorkingDirectory(folders_[index].toLocalFile());
    });
    connect(tryAgain_, &QPushButton::clicked, this, &CloneRepositoryView::retryRemoteCheck);

    // The repository has its own handler since a new text also affects the project name and the
    // two tasks; the other fields only need repainting.
    connect(&wizard_, &WizardViewModel::cloneRepositoryChanged, this, &CloneRepositoryView::repositoryChanged);
    // A braced list deduces one element type, so only signals of the same signature can share a
    // loop.
    for (auto signal : {&WizardViewModel::cloneBranchChanged, &WizardViewModel::nameChanged})
        connect(&wizard_, signal, this, &CloneRepositoryView::refresh);
    for (auto signal : {&WizardViewModel::cloneRemoteErrorChanged, &WizardViewModel::workingDirectoryChanged})
        connect(&wizard_, signal, this, &CloneRepositoryView::refresh);
    connect(&wizard_, &WizardViewModel::cloneRemoteCheckingChanged, this, &CloneRepositoryView::refresh);
    refresh();
}

CloneRepositoryView::~CloneRepositoryView() {
    // The field's last focus change comes while the children go; the pane no longer answers it.
    repository_->removeEventFilter(this);
    // A listing may still be running on its own thread. It gets the cancel flag, and its result
    // finds the guarded pointer empty.
    cancelTasks();
}

// The pane may be shown again without an intended hide in between, for instance when its window is
// restored; active_ then keeps the running tasks and the folder list as they are.
void CloneRepositoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (active_ || !alive_) return;
    active_ = true;
    folders_ = wizard_.installFolders();
    // The clipboard is consulted only for an empty field, so it never replaces a repository that
    // was already entered.
    if (wizard_.cloneRepository().isEmpty()) {
        const QString pasted = QGuiApplication::clipboard()->text();
        if (looksLikeCloneURL(pasted)) wizard_.setCloneRepository(pasted.trimmed());
    }
    // Covers a text that was in the model before this pane connected to it and therefore raised no
    // signal here.
    if (!wizard_.cloneRepository().isEmpty()) adoptName(wizard_.cloneRepository());
    // Focus comes before startSettling(), which takes a focused field as one that is still being
    // typed in.
    repository_->setFocus();
    startRemoteCheck();
    startSettling();
    refresh();
}

void CloneRepositoryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising; the tasks go on then.
    // Any other hide ends them.
    if (event->spontaneous()) return;
    active_ = false;
    cancelTasks();
}

bool CloneRepositoryView::eventFilter(QObject* watched, QEvent* event) {
    if (alive_ && watched == repository_ && event->type() == QEvent::FocusOut) {
        // Leaving the field counts as finished typing, so an unusable text is flagged now and not
        // after the settle delay.
        repositorySettled_ = true;
        refresh();
    }
    return QWidget::eventFilter(watched, event);
}

// Raising checkRun_ disowns a listing already under way, which the other two steps cannot take
// back. Each handle is emptied before it is used, so no cancel function is called twice.
void CloneRepositoryView::cancelTasks() {
    ++checkRun_;
    if (cancelCheckWait_) std::exchange(cancelCheckWait_, nullptr)();
    if (checkCancelled_) std::exchange(checkCancelled_, nullptr)->store(true);
    if (cancelSettle_) std::exchange(cancelSettle_, nullptr)();
}

// A pane that is not active still follows the name but starts no tasks; showEvent() starts them
// for whatever text is there by then.
void CloneRepositoryView::repositoryChanged() {
    adoptName(wizard_.cloneRepository());
    if (active_) {
        startRemoteCheck();
        startSettling();
    }
    refresh();
}

// The name last adopted is remembered to tell it from a typed one. While the field still says
// "blog" as adopted, the next repository replaces it; after the user changes it to "shop" the two
// differ and it stays. Emptying the field lets adoption resume.
void CloneRepositoryView::adoptName(const QString& repository) {
    // A name of the user's own is never overwritten.
    if (!wizard_.name().isEmpty() && wizard_.name() != adoptedName_) return;
    adoptedName_ = RepositoryCloner::repositoryName(repository);
    wizard_.setName(adoptedName_);
}

// The attempt is counted even when the pane is not active, but only an active pane contacts the
// remote.
void CloneRepositoryView::retryRemoteCheck() {
    ++remoteCheckAttempt_;
    if (active_) startRemoteCheck();
}

void CloneRepositoryView::startRemoteCheck() {
    // A new text or attempt ends the run before it.
    ++checkRun_;
    if (cancelCheckWait_) std::exchange(cancelCheckWait_, nullptr)();
    if (checkCancelled_) std::exchange(checkCancelled_, nullptr)->store(true);
    // The callbacks carry this copy. If run 5 is still listing when the user types on, checkRun_
    // becomes 6 and the answer to run 5 no longer matches.
    const quint64 run = checkRun_;
    const QString repository = wizard_.cloneRepository();
    const std::optional<QString> urlBranch = RepositoryCloner::branchFromTreeURL(repository);
    // Branches, error and branch choice belong to the previous text, so all three are reset before
    // the wait; otherwise the old repository's branch would stay selected for the new one. The
    // branch starts as the one named in the URL, or empty.
    remote_.reset();
    wizard_.setCloneRemoteError(std::nullopt);
    wizard_.setCloneBranch(urlBranch.value_or(QString()));
    // A text that yields no clone URL is not looked up. The busy state is cleared here because an
    // earlier run may have set it.
    if (!RepositoryCloner::normalizedRepositoryURL(repository)) {
        wizard_.setCloneRemoteChecking(false);
        refresh();
        return;
    }
    wizard_.setCloneRemoteChecking(true);
    refresh();
    // The pane and the worker share ownership of the flag, so it stays valid whichever of them
    // finishes first.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    checkCancelled_ = cancelled;
    const QPointer<CloneRepositoryView> self(this);
    // The delay restarts with each change: with edits at 0 ms and 300 ms the first wait is
    // cancelled and the listing begins at 700 ms.
    cancelCheckWait_ = environment_.schedule(remoteCheckDelayMs, [self, run, repository, urlBranch, cancelled] {
        if (!self || self->checkRun_ != run) return;
        // This wait has fired, so its cancel function is dropped before anyone could call it.
        self->cancelCheckWait_ = nullptr;
        // The listing blocks, hence the background queue. The function is copied into the closure
        // here, so the worker does not read it from the pane.
        platform::dispatch::globalAsync(
            [self, run, repository, urlBranch, cancelled, list = self->environment_.listBranches] {
                Listing listed = list(repository, cancelled);
                // The model and the widgets belong to the main thread, so the result is brought
                // back there before it is looked at.
                platform::dispatch::mainAsync([self, run, urlBranch, listed = std::move(listed)] {
                    // The pane moved on (another text, another attempt, gone): the result is dropped.
                    if (!self || self->checkRun_ != run) return;
                    self->checkCancelled_ = nullptr;
                    // On failure remote_ stays empty, which keeps the free text field in place: a
                    // branch can still be typed although none could be listed.
                    if (!listed) {
                        self->wizard_.setCloneRemoteError(listed.error().message);
                        self->wizard_.setCloneRemoteChecking(false);
                        self->refresh();
                        return;
                    }
                    const RepositoryCloner::RemoteBranches& branches = *listed;
                    // Stored before setCloneBranch(), whose change signal runs refresh(); the
                    // picker is filled from remote_ there.
                    self->remote_ = branches;
                    // The URL's branch wins if the remote has it, then the remote's default, then
                    // the first listed. With main (default) and dev, a URL naming dev gives dev
                    // and one naming an absent branch gives main. An empty list gives an empty
                    // string.
                    QString branch;
                    if (urlBranch && branches.branches.contains(*urlBranch))
                        branch = *urlBranch;
                    else if (branches.defaultBranch)
                        branch = *branches.defaultBranch;
                    else
                        branch = branches.branches.value(0);
                    self->wizard_.setCloneBranch(branch);
                    self->wizard_.setCloneRemoteChecking(false);
                    self->refresh();
                });
            });
    });
}

// Each change restarts the delay. A text that arrives while the field is not focused counts as
// settled at once, since nobody is in the middle of typing it.
void CloneRepositoryView::startSettling() {
    if (cancelSettle_) std::exchange(cancelSettle_, nullptr)();
    repositorySettled_ = !repository_->hasFocus();
    const QPointer<CloneRepositoryView> self(this);
    cancelSettle_ = environment_.schedule(settleDelayMs, [self] {
        if (!self) return;
        self->cancelSettle_ = nullptr;
        self->repositorySettled_ = true;
        self->refresh();
    });
}

// Reads the model and never writes to it, so the model's signals can call it freely. Texts are
// compared before they are set, because setText() would move the cursor while the user types.
void CloneRepositoryView::refresh() {
    if (!alive_) return;
    const QString repository = wizard_.cloneRepository();
    if (repository_->text() != repository) repository_->setText(repository);

    // A remote without branches is treated like an unknown one: the text field stays.
    const bool offerBranches = remote_ && !remote_->branches.isEmpty();
    branchPicker_->setVisible(offerBranches);
    branchField_->setVisible(!offerBranches);
    if (offerBranches) {
        const QSignalBlocker quiet(branchPicker_);
        branchPicker_->clear();
        for (const QString& branch : remote_->branches)
            branchPicker_->addItem(branch == remote_->defaultBranch ? branch + QStringLiteral(" (default)") : branch,
                                   branch);
        // A branch that is not in the list gives -1, which leaves the picker without a selection.
        branchPicker_->setCurrentIndex(branchPicker_->findData(wizard_.cloneBranch()));
    } else {
        if (branchField_->text() != wizard_.cloneBranch()) branchField_->setText(wizard_.cloneBranch());
        branchField_->setPlaceholderText(wizard_.cloneRemoteChecking() ? QStringLiteral("Loading branches…")
                                                                       : QStringLiteral("Default branch"));
    }
    branchProgress_->setVisible(!offerBranches && wizard_.cloneRemoteChecking());

    // An empty field is not an error, and a text still being typed is not flagged until it has
    // settled.
    const bool invalid =
        repositorySettled_ && !repository.isEmpty() && !RepositoryCloner::normalizedRepositoryURL(repository);
    repositoryFooter_->setVisible(invalid);
    // The hint about the text and the remote's error never show together; the hint goes first.
    errorRow_->setVisible(!invalid && wizard_.cloneRemoteError().has_value());
    if (wizard_.cloneRemoteError()) errorText_->setText(*wizard_.cloneRemoteError());

    if (name_->text() != wizard_.name()) name_->setText(wizard_.name());
    // With fewer than two folders there is nothing to choose, so the picker and its label
    // disappear.
    folderRow_->setVisible(folders_.size() >= 2);
    if (folders_.size() >= 2) {
        const QSignalBlocker quiet(folderPicker_);
        folderPicker_->clear();
        // Stays -1 when the working directory is unset or none of the folders, and the picker then
        // shows no selection. Both paths are cleaned first, so "/a/b/" matches "/a/b".
        int selected = -1;
        for (qsizetype i = 0; i < folders_.size(); ++i) {
            const QString path = folders_[i].toLocalFile();
            folderPicker_->addItem(withHomeAbbreviated(path), folders_[i]);
            if (wizard_.workingDirectory() && QDir::cleanPath(*wizard_.workingDirectory()) == QDir::cleanPath(path))
                selected = int(i);
        }
        folderPicker_->setCurrentIndex(selected);
    }
    // The label belongs to the form layout and is looked up through it, which requires the picker
    // to sit directly in a box with a QFormLayout.
    if (QWidget* label =
            qobject_cast<QFormLayout*>(folderPicker_->parentWidget()->layout())->labelForField(folderPicker_))
        label->setVisible(folders_.size() >= 2);

    const QString slug = makeSiteSlug(wizard_.name());
    projectFooter_->setVisible(!slug.isEmpty());
    if (slug.isEmpty()) return;
    // The sites are asked before the disk, so a taken site name is reported even if a folder of
    // that name exists too. An environment without the function skips this question.
    if (environment_.isSiteNameTaken && environment_.isSiteNameTaken(slug)) {
        projectFooter_->setText(slug + QStringLiteral(".test is already taken"));
        setColor(projectFooter_, orange);
    } else if (const QFileInfo target(QDir(wizard_.targetFolderPath()).filePath(slug));
               target.exists() || target.isSymLink()) {
        // The link test is needed besides exists(), which follows links and answers no when the
        // target is missing, although the name is occupied.
        projectFooter_->setText(QStringLiteral("A folder named “") + slug + QStringLiteral("” already exists"));
        setColor(projectFooter_, orange);
    } else {
        projectFooter_->setText(QStringLiteral("The project will be available as ") + slug + QStringLiteral(".test"));
        setColor(projectFooter_, secondaryTextColor());
    }
}

}  // namespace plix
