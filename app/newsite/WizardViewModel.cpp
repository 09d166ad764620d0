#include "app/newsite/WizardViewModel.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "app/foundation/Analytics.h"
#include "app/foundation/Paths.h"
#include "app/foundation/Shell.h"
#include "app/foundation/ShellEvent.h"

namespace plix {

namespace {

template <typename T, typename Signal>
void assign(WizardViewModel* model, T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(model->*signal)(value);
}

// The project tool and the command-line tool live in the base folder's bin.
QString toolPath(const QString& name) { return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + name; }

// The folder name a clone of the repository gets: its last path piece without ".git".
QString repositoryName(const QString& address) {
    QString last = address.section(QRegularExpression(QStringLiteral("[/:]")), -1, -1, QString::SectionSkipEmpty);
    if (last.endsWith(QLatin1String(".git"))) last.chop(4);
    return last;
}

}  // namespace

QString repositoryAddress(const QString& text) {
    static const QRegularExpression shortForm(QStringLiteral("^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+\\z"));
    if (shortForm.match(text).hasMatch()) return QStringLiteral("https://github.com/") + text + QStringLiteral(".git");
    return text;
}

QString makeSiteSlug(const QString& name) {
    // Compatibility decomposition folds widths ("ｓｈｏｐ") and splits accents off their letters.
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString slug;
    slug.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        const QChar lower = c.toLower();
        const char16_t u = lower.unicode();
        const bool kept = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.';
        slug += kept ? lower : QLatin1Char('-');
    }
    static const QRegularExpression aroundDot(QStringLiteral("[-.]*\\.[-.]*"));
    static const QRegularExpression dashes(QStringLiteral("-{2,}"));
    static const QRegularExpression ends(QStringLiteral("^[-.]+|[-.]+$"));
    slug.replace(aroundDot, QStringLiteral("."));
    slug.replace(dashes, QStringLiteral("-"));
    slug.remove(ends);
    return slug;
}

WizardViewModel::WizardViewModel(QObject* parent) : QObject(parent), process_(new Shell(this)) {
    connect(process_, &Shell::publisher, this, &WizardViewModel::handleShellEvent, Qt::QueuedConnection);
}

WizardViewModel::~WizardViewModel() = default;

void WizardViewModel::setName(const QString& v) { assign(this, name_, v, &WizardViewModel::nameChanged); }
void WizardViewModel::setSelectedStarterKit(const QString& v) {
    assign(this, selectedStarterKit_, v, &WizardViewModel::selectedStarterKitChanged);
}
void WizardViewModel::setLinkProject(bool v) { assign(this, linkProject_, v, &WizardViewModel::linkProjectChanged); }
void WizardViewModel::setLinkedPath(const std::optional<QString>& v) {
    if (linkedPath_ == v) return;
    linkedPath_ = v;
    emit linkedPathChanged();
}
void WizardViewModel::setCloneProject(bool v) { assign(this, cloneProject_, v, &WizardViewModel::cloneProjectChanged); }
void WizardViewModel::setCloneRepository(const QString& v) {
    assign(this, cloneRepository_, v, &WizardViewModel::cloneRepositoryChanged);
}
void WizardViewModel::setCloneBranch(const QString& v) { assign(this, cloneBranch_, v, &WizardViewModel::cloneBranchChanged); }
void WizardViewModel::setWorkingDirectory(const std::optional<QString>& v) {
    if (workingDirectory_ == v) return;
    workingDirectory_ = v;
    emit workingDirectoryChanged();
}
void WizardViewModel::setBusy(bool v) { assign(this, isBusy_, v, &WizardViewModel::isBusyChanged); }
void WizardViewModel::setFinished(bool v) { assign(this, isFinished_, v, &WizardViewModel::isFinishedChanged); }
void WizardViewModel::setError(bool v) { assign(this, hasError_, v, &WizardViewModel::hasErrorChanged); }
void WizardViewModel::setCloneStage(CloneStage v) { assign(this, cloneStage_, v, &WizardViewModel::cloneStageChanged); }
void WizardViewModel::setCreatedHost(const QString& v) {
    assign(this, createdHost_, v, &WizardViewModel::createdHostChanged);
}
void WizardViewModel::setOutput(const QString& v) {
    assign(this, installerOutput_, v, &WizardViewModel::installerOutputChanged);
}

void WizardViewModel::reset() {
    setName({});
    assign(this, optionsPresented_, false, &WizardViewModel::optionsPresentedChanged);
    setLinkProject(false);
    setCloneProject(false);
    setLinkedPath(std::nullopt);
    setCloneRepository({});
    setCloneBranch({});
    setCreatedHost({});
    setCloneStage(CloneStage::form);
    setBusy(false);
    setFinished(false);
    setError(false);
    assign(this, builtWithPrompt_, false, &WizardViewModel::builtWithPromptChanged);
    setOutput({});
    if (selectedStarterKit_ == QLatin1String("custom")) {
        setSelectedStarterKit(QStringLiteral("none"));
        assign(this, customStarterKit_, QString(), &WizardViewModel::customStarterKitChanged);
    }
}

void WizardViewModel::applyCustomStarterKit(const QString& kit, const std::optional<QString>& name) {
    setSelectedStarterKit(QStringLiteral("custom"));
    assign(this, customStarterKit_, kit, &WizardViewModel::customStarterKitChanged);
    setName(name.value_or(QString()));
    assign(this, optionsPresented_, true, &WizardViewModel::optionsPresentedChanged);
}

QString WizardViewModel::targetSiteName() const {
    if (!createdHost_.isEmpty()) return createdHost_;
    return makeSiteSlug(name_);
}

QString WizardViewModel::parentFolder() const {
    QString folder = workingDirectory_ && QFileInfo::exists(*workingDirectory_) ? *workingDirectory_ : Paths::sitesPath();
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

void WizardViewModel::refuse(const QString& message) {
    setError(true);
    setOutput(message);
}

void WizardViewModel::createProject() {
    if (isBusy_) return;
    const QString parent = parentFolder();
    const QString trimmed = name_.trimmed();
    QString slug;
    if (trimmed.isEmpty()) {
        slug = QStringLiteral("app");
        for (int n = 2; QFileInfo::exists(parent + slug); ++n) slug = QStringLiteral("app-%1").arg(n);
    } else {
        slug = makeSiteSlug(trimmed);
        if (slug.isEmpty()) return refuse(QStringLiteral("Please choose a valid project name."));
        if (QFileInfo::exists(parent + slug))
            return refuse(QStringLiteral("A project named “") + slug + QStringLiteral("” already exists."));
    }
    QStringList arguments{QStringLiteral("new"), slug, QStringLiteral("--php"), QStringLiteral("--database=sqlite"),
                          QStringLiteral("--npm"), QStringLiteral("--pest")};
    const QString kit = selectedStarterKit_;
    if (kit == QLatin1String("react") || kit == QLatin1String("vue") || kit == QLatin1String("svelte") ||
        kit == QLatin1String("livewire"))
        arguments << "--" + kit;
    else if (kit == QLatin1String("custom") && !customStarterKit_.isEmpty())
        arguments << "--using=" + customStarterKit_;
    QString command = shellQuoted(toolPath(QStringLiteral("quandor")));
    for (const QString& argument : arguments) command += ' ' + shellQuoted(argument);
    command += QStringLiteral(" </dev/null");
    jobHost_ = slug;
    startJob(Job::create, command, parent);
    AnalyticsClient::shared().capture(QStringLiteral("wizard_create_project"),
                                      {{"starter_kit", kit.toLower()},
                                       {"database", QStringLiteral("sqlite")},
                                       {"language", QStringLiteral("php")},
                                       {"prompt", QStringLiteral("false")}});
}

void WizardViewModel::linkExistingProject() {
    if (isBusy_) return;
    if (!linkedPath_ || !QFileInfo(*linkedPath_).isDir()) return refuse(QStringLiteral("Please choose a folder to link."));
    QString folder = *linkedPath_;
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    const QString slug = makeSiteSlug(name_.trimmed().isEmpty() ? QFileInfo(folder).fileName() : name_.trimmed());
    if (slug.isEmpty()) return refuse(QStringLiteral("Please choose a valid project name."));
    jobHost_ = slug;
    const QString command = shellQuoted(toolPath(QStringLiteral("plix"))) + QStringLiteral(" link -- ") +
                            shellQuoted(slug) + QStringLiteral(" </dev/null");
    if (startJob(Job::link, command, folder)) AnalyticsClient::shared().capture(QStringLiteral("wizard_link_project"));
}

void WizardViewModel::startClone() {
    if (isBusy_) return;
    const QString repository = cloneRepository_.trimmed();
    const QString address = repositoryAddress(repository);
    const QString folderName = makeSiteSlug(name_.trimmed().isEmpty() ? repositoryName(address) : name_.trimmed());
    // A repository text starting with "-" would reach git as an option.
    if (repository.isEmpty() || repository.startsWith('-') || folderName.isEmpty())
        return refuse(QStringLiteral("Please enter a repository to clone."));
    const QString parent = parentFolder();
    if (QFileInfo::exists(parent + folderName))
        return refuse(QStringLiteral("A project named “") + folderName + QStringLiteral("” already exists."));
    setFinished(false);
    setCloneStage(CloneStage::form);
    jobHost_ = folderName;
    jobFolder_ = parent + folderName;
    setCreatedHost(folderName);
    QString command = QStringLiteral("git clone --quiet");
    if (!cloneBranch_.trimmed().isEmpty()) command += QStringLiteral(" --branch ") + shellQuoted(cloneBranch_.trimmed());
    command += QStringLiteral(" -- ") + shellQuoted(address) + ' ' + shellQuoted(folderName) + QStringLiteral(" </dev/null");
    if (startJob(Job::clone, command, parent)) {
        const QString host = QUrl(address).host();
        AnalyticsClient::shared().capture(QStringLiteral("wizard_clone_repository"),
                                          {{"host", host.isEmpty() ? QStringLiteral("ssh") : host}});
    }
}

void WizardViewModel::runCloneSetup() {
    if (isBusy_) return;
    // The set-up plan of a cloned project (services, dependencies, migrations) is not built yet: the clone is
    // served as it is.
    refuse(QStringLiteral("Setting up a cloned repository is not part of this build yet."));
}

void WizardViewModel::startCloneOver() {
    // Only a clone waiting at its set-up step is started over.
    if (isBusy_ || jobFolder_.isEmpty() || !cloneProject_ || cloneStage_ != CloneStage::setup) return;
    const QString folder = jobFolder_;
    // Only a folder this wizard cloned into is removed.
    if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink()) QDir(folder).removeRecursively();
    setCreatedHost({});
    AnalyticsClient::shared().capture(QStringLiteral("wizard_clone_start_over"));
    startClone();
}

bool WizardViewModel::startJob(Job job, const QString& command, const QString& folder) {
    setError(false);
    setOutput({});
    jobFailed_ = false;
    job_ = job;
    if (auto launched = process_->runInDirectory(command, folder); !launched) {
        job_ = Job::none;
        refuse(QStringLiteral("Plix couldn't start the command: ") + launched.error().message);
        return false;
    }
    run_ = process_->currentRun();
    setBusy(true);
    return true;
}

void WizardViewModel::appendOutput(const QString& text) {
    if (!text.isEmpty()) setOutput(installerOutput_ + text);
}

void WizardViewModel::handleShellEvent(const ShellEvent& event) {
    if (event.run != run_) return;
    // Output is read on threads of its own and may arrive after the end was reported: it is kept all the same.
    if (event.kind == ShellEvent::Kind::output || event.kind == ShellEvent::Kind::error) return appendOutput(event.text);
    if (job_ == Job::none) return;
    switch (event.kind) {
    case ShellEvent::Kind::output:
    case ShellEvent::Kind::error:
        break;
    case ShellEvent::Kind::failed:
        jobFailed_ = true;
        appendOutput((job_ == Job::create  ? QStringLiteral("Project creation failed (exit code %1).\n")
                      : job_ == Job::link ? QStringLiteral("Linking the folder failed (exit code %1).\n")
                                          : QStringLiteral("Cloning the repository failed (exit code %1).\n"))
                         .arg(event.status));
        break;
    case ShellEvent::Kind::stopped:
        jobEnded(!jobFailed_);
        break;
    case ShellEvent::Kind::started:
        break;
    }
}

void WizardViewModel::jobEnded(bool success) {
    const Job job = std::exchange(job_, Job::none);
    if (!success) {
        setError(true);
        setBusy(false);
        return;
    }
    switch (job) {
    case Job::create:
    case Job::link:
        setCreatedHost(jobHost_);
        setFinished(true);
        break;
    case Job::clone:
        // The clone waits at its set-up step.
        setCloneProject(true);
        setCloneStage(CloneStage::setup);
        break;
    case Job::none:
        break;
    }
    setBusy(false);
}

}  // namespace plix
