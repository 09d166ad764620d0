#pragma once
// The add-site wizard's model as the sites window's composer drives it: the form's main fields, the job flags
// (busy, finished, error) and the jobs that create a new application with the project tool, link an existing
// folder with the product's command-line tool, clone a repository and clone it over. Every published field has
// its own change signal, emitted only when the value changes. Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace plix {

class Shell;
struct ShellEvent;

// The site name of a project name: accents and widths folded, lower case, a–z, 0–9, "-" and "." kept and anything
// else a "-"; a run of "-" and "." holding a "." is one ".", a run of "-" one "-", and neither stands at either end
// ("My Shop!" gives "my-shop", "Shop - v2.0" gives "shop-v2.0", "Blög" gives "blog").
QString makeSiteSlug(const QString& name);

// The address git clones: "owner/repository" (the whole text) is a repository of the code host; anything else is
// taken as the address itself.
QString repositoryAddress(const QString& text);

class WizardViewModel : public QObject {
    Q_OBJECT
public:
    enum class CloneStage { form, setup };

    explicit WizardViewModel(QObject* parent = nullptr);
    ~WizardViewModel() override;

    bool isBusy() const { return isBusy_; }
    bool isFinished() const { return isFinished_; }
    bool hasError() const { return hasError_; }
    bool cloneProject() const { return cloneProject_; }
    CloneStage cloneStage() const { return cloneStage_; }
    bool builtWithPrompt() const { return builtWithPrompt_; }
    const QString& name() const { return name_; }
    const QString& createdHost() const { return createdHost_; }
    const QString& selectedStarterKit() const { return selectedStarterKit_; }
    const QString& customStarterKit() const { return customStarterKit_; }
    bool optionsPresented() const { return optionsPresented_; }
    bool linkProject() const { return linkProject_; }
    const std::optional<QString>& linkedPath() const { return linkedPath_; }
    const QString& cloneRepository() const { return cloneRepository_; }
    const QString& cloneBranch() const { return cloneBranch_; }
    // The folder a new or cloned application goes into; none means the sites folder.
    const std::optional<QString>& workingDirectory() const { return workingDirectory_; }
    // What the jobs printed and the wizard's own messages.
    const QString& installerOutput() const { return installerOutput_; }

    void setName(const QString& name);
    void setSelectedStarterKit(const QString& kit);
    void setLinkProject(bool on);
    void setLinkedPath(const std::optional<QString>& path);
    void setCloneProject(bool on);
    void setCloneRepository(const QString& repository);
    void setCloneBranch(const QString& branch);
    void setWorkingDirectory(const std::optional<QString>& folder);

    // Back to a fresh form: name, modes, clone fields, created host and every job flag cleared.
    void reset();
    // The starter kit becomes "custom" with this reference, the name the given one (or empty), the options open.
    void applyCustomStarterKit(const QString& kit, const std::optional<QString>& name = std::nullopt);
    // The site name the new application will have, without top-level domain.
    QString targetSiteName() const;
    // The folder new and cloned applications are made in (with a trailing "/").
    QString parentFolder() const;

    // Jobs. Each is busy before it returns, or refuses at once with `hasError` and a message.
    void createProject();
    void linkExistingProject();
    void startClone();
    void runCloneSetup();
    void startCloneOver();

signals:
    void isBusyChanged(bool);
    void isFinishedChanged(bool);
    void hasErrorChanged(bool);
    void cloneProjectChanged(bool);
    void cloneStageChanged(plix::WizardViewModel::CloneStage);
    void builtWithPromptChanged(bool);
    void nameChanged(const QString&);
    void createdHostChanged(const QString&);
    void selectedStarterKitChanged(const QString&);
    void customStarterKitChanged(const QString&);
    void optionsPresentedChanged(bool);
    void linkProjectChanged(bool);
    void linkedPathChanged();
    void cloneRepositoryChanged(const QString&);
    void cloneBranchChanged(const QString&);
    void workingDirectoryChanged();
    void installerOutputChanged(const QString&);

private:
    enum class Job { none, create, link, clone };
    void refuse(const QString& message);
    // Starts the command in the folder; its output goes to installerOutput and its end to jobEnded.
    bool startJob(Job job, const QString& command, const QString& folder);
    void handleShellEvent(const ShellEvent& event);
    void jobEnded(bool success);
    void appendOutput(const QString& text);

    void setBusy(bool v);
    void setFinished(bool v);
    void setError(bool v);
    void setCloneStage(CloneStage v);
    void setCreatedHost(const QString& v);
    void setOutput(const QString& v);

    bool isBusy_ = false;
    bool isFinished_ = false;
    bool hasError_ = false;
    bool cloneProject_ = false;
    CloneStage cloneStage_ = CloneStage::form;
    bool builtWithPrompt_ = false;
    QString name_;
    QString createdHost_;
    QString selectedStarterKit_ = QStringLiteral("none");
    QString customStarterKit_;
    bool optionsPresented_ = false;
    bool linkProject_ = false;
    std::optional<QString> linkedPath_;
    QString cloneRepository_;
    QString cloneBranch_;
    std::optional<QString> workingDirectory_;
    QString installerOutput_;

    Shell* process_ = nullptr;
    Job job_ = Job::none;
    quint64 run_ = 0;
    bool jobFailed_ = false;
    QString jobHost_;
    QString jobFolder_;  // the folder a clone makes
};

}  // namespace plix
