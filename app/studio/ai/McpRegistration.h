#pragma once
// The registration of the application's MCP server with coding agents, through the product's command-line tool:
// the application-wide state (published, main thread) and the blocking per-project status and change that the
// inspector runs off the main thread. The tool's exit status is never read; only its JSON answer counts.
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

class McpRegistration : public QObject {
    Q_OBJECT
public:
    static McpRegistration& shared();

    struct ProjectStatus {
        QStringList agents;  // whose configuration in the project holds the server
        QStringList detected;  // that the tool detects in the project
        bool operator==(const ProjectStatus&) const = default;
    };

    const QStringList& globalAgents() const { return globalAgents_; }
    bool isUpdatingGlobal() const { return isUpdatingGlobal_; }
    const std::optional<QString>& globalError() const { return globalError_; }
    const std::optional<QDateTime>& lastRefresh() const { return lastRefresh_; }

    // Unless forced, nothing happens within 5 s of the last refresh; the tool runs in the background.
    void refresh(bool force);
    void setGlobalRegistration(bool install);

    // Blocking: run them off the main thread.
    static ProjectStatus projectStatus(const QString& folder);
    static std::optional<QString> setProjectRegistration(bool enable, const QString& folder);
    // The tool in the bin folder with the arguments, each one word for the shell; the last output line that
    // begins with "{", read as a JSON object (empty when there is none or it does not parse).
    static QJsonObject runCli(const QStringList& arguments);

    // The parts of the answers, apart from the runs.
    static QStringList agentNames(const QJsonObject& answer, const QString& scope, const QString& list);
    static std::optional<QString> changeErrorText(const QJsonObject& answer);
    static QString agentListText(const QStringList& names);
    static inline const QString noAnswerText =
        QStringLiteral("Plix's CLI didn't answer. Run `plix mcp:install` in a terminal to see why.");

signals:
    void globalAgentsChanged();
    void globalStateChanged();

private:
    void applyGlobalStatus(const QJsonObject& answer);

    QStringList globalAgents_;
    bool isUpdatingGlobal_ = false;
    std::optional<QString> globalError_;
    std::optional<QDateTime> lastRefresh_;
};

}  // namespace plix
