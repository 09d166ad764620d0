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

#include "helper/messages/HelperMessages.h"

namespace plix::helper {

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

// Whether a signal sent for the requester may reach the process: it or one of its ancestors belongs to the
// requester, or was started by this helper (the supervised services and their workers). The distribution's own
// services, other users' processes and whatever took over a stale PID number after a restart do not qualify.
bool belongsToRequester(pid_t pid, uid_t requester);

// The processes a by-name kill reaches: command lines that contain one of the names, of processes that
// belong to the requester; never PID 1 or the helper itself.
QList<pid_t> processesNamed(const QStringList& names, uid_t requester);

// The supervised root services: the web server (-g "daemon off; env HOME;" -c "<configuration>") and the DNS
// resolver (--keep-in-foreground --conf-file="<configuration>"), each from a root-owned executable of its name.
std::expected<void, QString> checkSupervisedCommand(const QString& command);

}  // namespace plix::helper
