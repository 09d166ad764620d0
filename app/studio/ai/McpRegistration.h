#pragma once
// The registration of the application's MCP server with coding agents, as the inspector reads it. No agent
// registration can be made yet, so every refresh publishes an empty list. Main thread.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

class McpRegistration : public QObject {
    Q_OBJECT
public:
    static McpRegistration& shared();

    const QStringList& globalAgents() const { return globalAgents_; }
    bool isUpdatingGlobal() const { return isUpdatingGlobal_; }
    const std::optional<QString>& globalError() const { return globalError_; }
    const std::optional<QDateTime>& lastRefresh() const { return lastRefresh_; }

    // Unless forced, nothing happens within 5 s of the last refresh.
    void refresh(bool force);

signals:
    void globalAgentsChanged();

private:
    QStringList globalAgents_;
    bool isUpdatingGlobal_ = false;
    std::optional<QString> globalError_;
    std::optional<QDateTime> lastRefresh_;
};

}  // namespace plix
