#pragma once
// The widget's PHP shell: one snippet at a time in the site's application, with the site's PHP version. Its run is
// the session's: it does not outlive it.
#include <QByteArray>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

#include <sys/types.h>

#include "app/studio/session/SessionPart.h"
#include "platform/process/Task.h"

namespace plix {

class GondalShell {
public:
    explicit GondalShell(SessionLink link) : link_(link) {}
    ~GondalShell();
    GondalShell(const GondalShell&) = delete;
    GondalShell& operator=(const GondalShell&) = delete;

    void addRows(PartRows& rows);

    void sendStatus();
    // SIGTERM to the current run's process group; its end reports as usual.
    void stop();
    // The process of the run in progress; none while none runs.
    std::optional<pid_t> runningProcess() const;
    // Where snippets are written: a folder of the user's runtime folder that only the user can enter.
    static std::expected<QString, QString> snippetFolder();

private:
    void run(const QString& code);
    void finish(const std::shared_ptr<platform::Task>& task, const QByteArray& output, const QByteArray& errors,
                int status);

    SessionLink link_;
    // The latest run; the one whose result is still to be reported while it runs.
    std::shared_ptr<platform::Task> process_;
};

}  // namespace plix
