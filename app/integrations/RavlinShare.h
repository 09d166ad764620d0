#pragma once
// Sharing a site through the tunnel client: one controller per site folder, made on first use by the one manager.
// A run starts `<base>/bin/ravlin share <site url> --no-interaction` in a process group of its own, reads the
// public and dashboard URLs from its output and publishes them with its phase. Every event of a run carries the
// run's generation; one of an earlier run (a late exit, URL or launch) never touches a later run.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Pipe;
class Task;
namespace dispatch {
class SerialQueue;
}
}  // namespace platform

namespace plix {

class StreamReader;
class TessikSite;

class RavlinShareController : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, starting, running, stopping, failed };

    explicit RavlinShareController(std::shared_ptr<TessikSite> site, QObject* parent = nullptr);
    ~RavlinShareController() override;

    Phase phase() const { return phase_; }
    // The public URL while running, the failure's text once failed; empty otherwise.
    const QString& phaseText() const { return phaseText_; }
    const std::optional<QString>& dashboardURL() const { return dashboardURL_; }
    const std::shared_ptr<TessikSite>& site() const { return site_; }
    bool processRunning() const;
    qint64 processId() const;

    void start();
    void stop();

    // The output kept of the current run (at most 4096 characters), read on the scrape queue.
    QString retainedOutput() const;
    // A chunk as read from one of the current run's two pipes (0 output, 1 errors), handed in on the main thread
    // while the client itself prints nothing; tests feed reads split at chosen offsets through it.
    void ingestOutput(int stream, const QByteArray& bytes, const QUuid& generation);
    const QUuid& generation() const { return generation_; }

    // Puts work on the main thread after the delay; the forced kill 2 s after a stop goes through it, so that a
    // test can fire it at once.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    static Scheduler& scheduler();
    // Runs on the launching thread just before each launch (nothing by default): a test holds a launch back there.
    static std::function<void()>& beforeLaunch();

    static constexpr qsizetype retainedCharacters = 4096;
    static constexpr std::chrono::milliseconds killDelay{2000};

    // The scraping of the client's output: a labelled URL, and the text with its escapes taken out.
    static std::optional<QString> urlAfterLabel(const QString& label, const QString& text);
    static QString cleanedOutput(const QString& text);
    // The last `count` user-perceived characters of the text.
    static QString lastCharacters(const QString& text, qsizetype count);

signals:
    void phaseChanged();
    void dashboardURLChanged();

private:
    struct ScrapeState;
    struct Run;
    void setPhase(Phase phase, const QString& text = {});
    void setDashboardURL(const std::optional<QString>& url);
    void launchShare();
    void launchProcess(std::shared_ptr<platform::Task> task, QUuid generation);
    void handleTermination(int status, QUuid generation);
    void finishRun(int status, bool stoppedByUser, const QUuid& generation);
    QString exitMessage(int status);
    void scrapeOutput(const QString& chunk, const QUuid& generation);
    static void queueScrape(QPointer<RavlinShareController> self, const QString& text, const QUuid& generation);
    void killIfStillRunning(const QUuid& generation, qint64 pid);

    std::shared_ptr<TessikSite> site_;
    Phase phase_ = Phase::idle;
    QString phaseText_;
    std::optional<QString> dashboardURL_;
    std::shared_ptr<platform::Task> process_;
    std::shared_ptr<Run> run_;
    QUuid generation_ = QUuid::createUuid();
    bool askingForAccount_ = false;
    std::unique_ptr<platform::dispatch::SerialQueue> scrapeQueue_;
    std::shared_ptr<ScrapeState> scrapeState_;
};

class RavlinManager : public QObject {
    Q_OBJECT
public:
    static RavlinManager& shared();
    // One per site folder; a later call for the same folder gets the first controller, whatever site it passes.
    RavlinShareController& controller(const std::shared_ptr<TessikSite>& site);
    // Stops the controllers that are starting, running or stopping; the others keep their phase.
    void stopAll();
    // SIGKILL to every running share's group, at once; the phases stay.
    void killRunningShares();

private:
    RavlinManager();
    QHash<QString, RavlinShareController*> controllers_;
};

// Clears the clipboard and puts the text on it as plain text.
void copyToPasteboard(const QString& text);
// Opens the text when it parses as a URL; otherwise does nothing.
void openURLString(const QString& text);
// The settings window on the sharing pane ("ShowSettingsPanel" with the panel "ravlin").
void showRavlinSettings();

}  // namespace plix
