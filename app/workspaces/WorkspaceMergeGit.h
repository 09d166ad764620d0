#pragma once
// Git for the Studio: the runners every git call goes through ("/usr/bin/git -C <repository>", an argument
// vector, never a shell, "--end-of-options" before every branch or revision; failures are values), the branch's ahead count and remote read in the background, and
// the merge of a workspace's commits into the main site checkout with its refusals, dry run and abort. All
// blocking: callers run them off the main thread.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/dispatch/Dispatch.h"

namespace plix {

// The trimmed standard output when git exits with 0 (an empty text is not none); none otherwise.
std::optional<QString> gitOutput(const QString& repository, const QStringList& arguments);
// The entries of a NUL-separated (-z) listing when git exits with 0, each exactly as named; none otherwise.
std::optional<QStringList> gitPaths(const QString& repository, const QStringList& arguments);
// For file names, which need not be UTF-8: git with these exact bytes as its arguments. Its standard output when it
// exits with 0; none otherwise, with the first line of its standard error (or "git <first argument> failed.") in
// *error.
std::optional<QByteArray> gitBytes(const QString& repository, const QList<QByteArray>& arguments,
                                   QString* error = nullptr);

struct StudioGitStatus {
    std::optional<qint64> commitsAhead;
    bool hasRemote = false;
    friend bool operator==(const StudioGitStatus&, const StudioGitStatus&) = default;

    // Commits of HEAD its upstream lacks, and whether any remote is configured.
    static StudioGitStatus read(const QString& repository);
};

// Answers only the latest request of its session: a request or cancel makes every earlier one stale.
class StudioGitStatusReader : public std::enable_shared_from_this<StudioGitStatusReader> {
public:
    using Inspect = std::function<StudioGitStatus(const QString& repository)>;

    explicit StudioGitStatusReader(Inspect inspect = &StudioGitStatus::read);
    // The completion runs on the delivery queue, unless a later request or a cancel came in meanwhile, or the
    // queue's owner is gone by the time the reading ends (held weakly: a reading may outlive the Studio host).
    void request(const QString& repository, std::weak_ptr<platform::dispatch::SerialQueue> delivery,
                 std::function<void(const StudioGitStatus&)> completion);
    void cancel();

private:
    platform::dispatch::SerialQueue worker_;
    std::mutex lock_;
    Inspect inspect_;
    quint64 generation_ = 0;
};

namespace WorkspaceMergeGit {

enum class DryRun { clean, conflict, unknown };
QString dryRunName(DryRun dryRun);

struct NeedsCommit {
    friend bool operator==(const NeedsCommit&, const NeedsCommit&) = default;
};
struct NothingToCommit {
    friend bool operator==(const NothingToCommit&, const NothingToCommit&) = default;
};
struct Refused {
    QString message;
    friend bool operator==(const Refused&, const Refused&) = default;
};
using CommitCheck = std::variant<NeedsCommit, NothingToCommit, Refused>;

struct Merged {
    friend bool operator==(const Merged&, const Merged&) = default;
};
struct Conflict {
    friend bool operator==(const Conflict&, const Conflict&) = default;
};
struct Failed {
    QString message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
using MergeOutcome = std::variant<Merged, Conflict, Failed>;

using Environment = std::optional<QMap<QString, QString>>;

// None on success, else the first non-empty line of standard error (or "git <first argument> failed.").
std::optional<QString> run(const QString& repository, const QStringList& arguments,
                           const Environment& environment = std::nullopt);
// Git's exit status, none when it cannot be started; both streams discarded.
std::optional<int> exitStatus(const QString& repository, const QStringList& arguments);
std::optional<QString> resolveCommit(const QString& repository, const QString& revision);
// False when the repository lacks the ancestor; none when git cannot tell.
std::optional<bool> isAncestor(const QString& repository, const QString& ancestor, const QString& descendant);
// None when the main checkout is on the branch without changes, else why it may not be merged into.
std::optional<QString> mainCheckoutRefusal(const QString& mainCheckout, const QString& branch);
CommitCheck commitCheck(const QString& workspace, const QString& mainCheckout,
                        const std::optional<QString>& baseBranch);
// Expects the workspace's commits in the main checkout's FETCH_HEAD.
DryRun dryRun(const QString& mainCheckout, const QString& branch);
MergeOutcome merge(const QString& name, const QString& workspace, const QString& mainCheckout, const QString& branch,
                   const Environment& environment = std::nullopt);
// Commits of a local branch that no other local or remote-tracking branch reaches; none when git cannot tell. A
// workspace's deletion takes away the branch it made only when this is 0.
std::optional<int> commitsOnNoOtherBranch(const QString& repository, const QString& branch);
// "ws-53ef keeps 2 commits that are on no other branch".
QString keptBranchNote(const QString& branch, int commits);
std::optional<bool> isMergedInto(const QString& workspace, const QString& mainCheckout, const QString& baseBranch);
std::optional<bool> hasLatestBase(const QString& workspace, const QString& mainCheckout, const QString& baseBranch);

}  // namespace WorkspaceMergeGit

}  // namespace plix
