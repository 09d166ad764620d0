#pragma once
// The only command texts the helper runs as root: the forms the application sends, each with its arguments
// checked. A connection check cannot tell the application from code injected into it, so an open shell would
// be password-free root for every program of the user.
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>

#include "helper/Shell.h"
#include "helper/messages/HelperMessages.h"

namespace plix::helper {

// Where programs named without a path are found by what the helper starts: the system's folders only.
inline constexpr const char* kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct RootCommandResult {
    int terminationStatus = 0;  // exit status; 128 + signal for a killed command; -1 when it could not start
    std::optional<QString> standardOutput;
    std::optional<QString> standardError;
};

struct RootCommandForm {
    QString name;
    QRegularExpression pattern;  // matches the whole command text
    std::function<bool(const QRegularExpressionMatch&)> argumentsValid;
    // Runs the matched command with the message's environment and working folder, for the given requester.
    std::function<RootCommandResult(const QRegularExpressionMatch&, const AllowedCommand&, uid_t requester)> run;
};

struct MatchedRootCommand {
    const RootCommandForm* form;
    QRegularExpressionMatch match;
};

// The table of forms; a new caller of the "process" route adds its form here.
const QList<RootCommandForm>& rootCommandForms();

// The form that the text is, or why it is none.
std::expected<MatchedRootCommand, QString> matchRootCommand(const QString& command);

// Whether a signal sent for the requester may reach the process: it or one of its ancestors below the helper
// belongs to the requester (the supervised services run as their requester). The helper itself, the
// distribution's own services, other users' processes and their supervised services do not qualify.
bool belongsToRequester(pid_t pid, uid_t requester);

// The processes a by-name kill reaches: command lines that contain one of the names, of processes that
// belong to the requester; never PID 1 or the helper itself.
QList<pid_t> processesNamed(const QStringList& names, uid_t requester);

// The supervised services: the web server (-g "daemon off; env HOME;" -c "<configuration>") and the DNS resolver
// (--keep-in-foreground --conf-file="<configuration>"), each from a root-owned executable of its name. Gives the
// program to run: the checked file, opened once, with the arguments split as the service form has them.
std::expected<ProgramLaunch, QString> checkSupervisedCommand(const QString& command);

// The user a supervised service of the requester runs as: its uid, its primary and supplementary groups from
// the user database (the connection's gid alone for a uid without an entry), and the one capability of binding
// ports below 1024. None for root, whose services stay root.
std::optional<platform::ChildIdentity> serviceIdentity(uid_t uid, gid_t gid);

// A supervised service's environment: HOME, LANG and LC_* from the sent environment (HOME from the user database
// when none was sent), and the system's PATH; nothing else of the client reaches the service.
Environment serviceEnvironment(const Environment& sent, uid_t uid);

}  // namespace plix::helper
