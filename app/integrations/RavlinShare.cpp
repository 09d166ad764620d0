/*
 * Runs the tunnel client for one site and turns what it prints into a phase, a public URL and a
 * dashboard URL. A start looks up the account, builds the task on the main thread, launches it
 * from a background queue and reads its two pipes through stream readers. The text they decode
 * goes to one serial scrape queue, and a URL found there is posted back to the main thread, where
 * phase, process and generation are kept. A run ends in finishRun(), which replaces the
 * generation, so blocks still queued for that run find a mismatch and do nothing. The manager
 * holds the controllers by site path and kills their live clients when the application quits.
 */
#include "app/integrations/RavlinShare.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <mutex>

#include "app/process/ChildProcessMonitor.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/process/StreamReader.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/sites/TessikSite.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/process/Task.h"

namespace plix {

namespace {

// Matches one whole terminal control sequence: ESC, "[", parameters, intermediate characters and a
// final character, so ESC[1;32m goes as a unit. A sequence whose final character has not arrived
// yet does not match and stays in the text.
const QRegularExpression& ansiEscapeExpression() {
    static const QRegularExpression expression(QStringLiteral("\\x1B\\[[0-9;?]*[ -/]*[@-~]"));
    return expression;
}

}  // namespace

// Touched only on the scrape queue.
struct RavlinShareController::ScrapeState {
    // The raw tail of both pipes' output, escapes included. It outlives the run and is emptied by
    // the next launch, or earlier once both URLs are known.
    QString buffer;
    // Once set, its label is not searched for again, so the first URL of a run is the one that
    // stays.
    std::optional<QString> sharedURL;
    std::optional<QString> dashboardURL;
    void reset() {
        buffer.clear();
        sharedURL.reset();
        dashboardURL.reset();
    }
};

// The moment both pipes of a run have reached the end of their streams: the exit waits for it (briefly), so that
// the last lines a failing client printed are part of its message.
struct StreamEnds {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
    void endStream() {
        std::lock_guard guard(lock);
        ++count;
        ended.notify_all();
    }
    // Returns once both streams have ended or the limit has passed. The count is checked before
    // waiting, so ends that came earlier are not missed.
    void await(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        ended.wait_for(guard, limit, [this] { return count >= 2; });
    }
};

// The readers of one run's pipes, each with its own decoder, touched only by that reader (or, with no reader
// reading, by a test on the main thread).
struct RavlinShareController::Run {
    std::unique_ptr<StreamReader> readers[2];
    Utf8ChunkDecoder decoders[2];
    // Shared with the termination handler, which may still wait on it after the run itself is
    // gone.
    std::shared_ptr<StreamEnds> ends = std::make_shared<StreamEnds>();
    // Members are destroyed in reverse order after this body, the decoders before the readers.
    // Without the cancel here a reader could still call into a decoder that no longer exists.
    ~Run() {
        for (auto& reader : readers)
            if (reader) reader->cancel();
    }
};

// Handed out by reference so that the function can be replaced as a whole.
RavlinShareController::Scheduler& RavlinShareController::scheduler() {
    static Scheduler schedule = [](std::chrono::milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay, qApp, std::move(work));
    };
    return schedule;
}

std::function<void()>& RavlinShareController::beforeLaunch() {
    static std::function<void()> hook;
    return hook;
}

RavlinShareController::RavlinShareController(std::shared_ptr<TessikSite> site, QObject* parent)
    : QObject(parent),
      site_(std::move(site)),
      scrapeQueue_(
          std::make_unique<platform::dispatch::SerialQueue>(QStringLiteral("de.tarvimoxly.plix.ravlin-share"))),
      scrapeState_(std::make_shared<ScrapeState>()) {}

// A controller does not end its client when it goes; the manager's quit handler does.
RavlinShareController::~RavlinShareController() { run_.reset(); }

bool RavlinShareController::processRunning() const { return process_ && process_->isRunning(); }

qint64 RavlinShareController::processId() const { return process_ ? process_->processIdentifier() : 0; }

// A call without text clears the earlier URL or failure message. Both fields are set before the
// signal, so a slot reads the new pair, and an unchanged pair sends no signal.
void RavlinShareController::setPhase(Phase phase, const QString& text) {
    if (phase_ == phase && phaseText_ == text) return;
    phase_ = phase;
    phaseText_ = text;
    emit phaseChanged();
}

void RavlinShareController::setDashboardURL(const std::optional<QString>& url) {
    if (dashboardURL_ == url) return;
    dashboardURL_ = url;
    emit dashboardURLChanged();
}

// The phase stays idle or failed during the account lookup, so askingForAccount_ is what turns
// away a second start in that time. A failed controller may be started again.
void RavlinShareController::start() {
    if (phase_ == Phase::running || phase_ == Phase::starting || phase_ == Phase::stopping || askingForAccount_) return;
    askingForAccount_ = true;
    // The account's token comes from the keyring; a stop meanwhile ends the run's generation, and the start with it.
    const QUuid asked = generation_;
    QPointer<RavlinShareController> self(this);
    RavlinConfiguration::cached([self, asked](std::optional<RavlinConfiguration> configuration) {
        if (!self) return;
        // Cleared before the generation is compared: a stop during the lookup makes the next line
        // return, and a flag left set would block every later start.
        self->askingForAccount_ = false;
        if (self->generation_ != asked) return;
        if (!configuration || configuration->token.isEmpty())
            return self->setPhase(Phase::failed, QStringLiteral("No Ravlin account connected."));
        self->launchShare();
    });
}

// Begins a run under a new generation, which all its later blocks carry. The phase stays at
// starting until the scraper finds the public URL; a successful launch alone does not change it.
void RavlinShareController::launchShare() {
    setPhase(Phase::starting);
    setDashboardURL(std::nullopt);
    generation_ = QUuid::createUuid();
    const QUuid generation = generation_;
    // The queue is serial, so this reset runs ahead of all text from the readers started below.
    scrapeQueue_->async([state = scrapeState_] { state->reset(); });

    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    auto task = platform::Task::create();
    task->launchPath = RavlinConfiguration::clientPath();
    task->arguments = {QStringLiteral("share"), site_->url(), QStringLiteral("--no-interaction")};
    task->currentDirectory = bin;
    auto output = platform::Pipe::create();
    auto errors = platform::Pipe::create();
    if (!output || !errors) {
        setPhase(Phase::failed, QString::fromLocal8Bit(std::strerror(errno)));
        // The phase is already failed, so finishRun() keeps it with its message and only retires
        // the generation.
        return finishRun(0, true, generation);
    }
    task->standardOutput = output;
    task->standardError = errors;

    auto run = std::make_shared<Run>();
    QPointer<RavlinShareController> self(this);
    // Stream 0 is output and 1 is errors. Each has its own decoder because a UTF-8 character split
    // over two reads, such as C3 then A9, can only be completed by the next bytes of the same
    // pipe.
    for (int stream = 0; stream < 2; ++stream) {
        const auto& pipe = stream == 0 ? output : errors;
        run->readers[stream] = StreamReader::start(
            pipe->readFd(), pipe,
            [self, decoder = &run->decoders[stream], generation](const QByteArray& bytes) {
                // On the reader's thread; the run cancels its readers before its decoders go.
                if (bytes.isEmpty()) return;
                if (const auto text = decoder->decode(bytes)) queueScrape(self, *text, generation);
            },
            [ends = run->ends] { ends->endStream(); });
    }
    // Set before the launch, so that a client that exits at once is noticed too. It holds only the
    // stream counter and not the run, so it does not keep the readers alive.
    task->setTerminationHandler([self, ends = run->ends, generation](platform::Task& ended) {
        const int status = ended.terminationStatus();
        // Off the shared termination thread: the wait for the streams' last bytes is brief but not nothing.
        platform::dispatch::globalAsync([self, ends, generation, status] {
            // A descendant of the client that keeps a pipe open can hold up the exit by two
            // seconds at most.
            ends->await(std::chrono::seconds(2));
            platform::dispatch::mainAsync([self, generation, status] {
                if (self) self->handleTermination(status, generation);
            });
        });
    });
    process_ = task;
    run_ = run;
    ChildProcessMonitor::track(task, QStringLiteral("ravlin"));
    // The block holds the task itself, because a stop may reset process_ before the launch has
    // happened.
    platform::dispatch::globalAsync([self, task, generation] {
        if (self) self->launchProcess(task, generation);
    });
}

// Runs off the main thread and touches only the task there; the outcome is judged on the main
// thread, where generation_ may be read.
void RavlinShareController::launchProcess(std::shared_ptr<platform::Task> task, QUuid generation) {
    if (const auto& hook = beforeLaunch()) hook();
    const auto launched = task->launch();
    QPointer<RavlinShareController> self(this);
    platform::dispatch::mainAsync([self, task, generation, launched] {
        if (!self || self->generation_ != generation) {
            // Stopped before the launch completed: nothing tracks this client any more.
            if (launched) task->signalProcessGroup(SIGKILL);
            return;
        }
        if (launched) return;
        // The failure is set before finishRun(), which leaves a failed phase alone; the other way
        // round the run would first go to idle.
        self->setPhase(Phase::failed, launched.error().message);
        self->finishRun(0, true, generation);
    });
}

void RavlinShareController::handleTermination(int status, QUuid generation) { finishRun(status, false, generation); }

// The one end of a run, reached from an exit, a stop or a failed launch. The new generation makes
// a second end of the same run, such as the exit that follows a stop, return at the first line.
void RavlinShareController::finishRun(int status, bool stoppedByUser, const QUuid& generation) {
    if (generation != generation_) return;
    generation_ = QUuid::createUuid();
    run_.reset();
    process_.reset();
    // A run that was stopping goes to idle whatever its exit status, since a client ended by a
    // signal is no failure then. While starting or running, a non-zero status gives the failure
    // text and zero gives idle, even if no URL was ever found.
    switch (phase_) {
    case Phase::failed: break;
    case Phase::idle:
    case Phase::stopping: setPhase(Phase::idle); break;
    case Phase::starting:
    case Phase::running:
        if (!stoppedByUser && status != 0)
            setPhase(Phase::failed, exitMessage(status));
        else
            setPhase(Phase::idle);
        break;
    }
    setDashboardURL(std::nullopt);
}

// Reads the buffer through the queue, so chunks queued before this call are counted in. With
// nothing left to show, as after both URLs were found and the buffer was cleared, the exit code is
// named instead.
QString RavlinShareController::exitMessage(int status) {
    QString cleaned;
    scrapeQueue_->syncFor([&cleaned, state = scrapeState_] { cleaned = cleanedOutput(state->buffer); },
                          std::chrono::seconds(10));
    if (!cleaned.isEmpty()) return lastCharacters(cleaned, 300);
    return QStringLiteral("ravlin share exited with code %1.").arg(status);
}

void RavlinShareController::ingestOutput(int stream, const QByteArray& bytes, const QUuid& generation) {
    if (bytes.isEmpty() || !run_) return;
    if (const auto text = run_->decoders[stream & 1].decode(bytes)) queueScrape(this, *text, generation);
}

// The serial queue keeps chunks in the order they were queued, and both pipes feed the same
// buffer.
void RavlinShareController::queueScrape(QPointer<RavlinShareController> self, const QString& text,
                                        const QUuid& generation) {
    if (!self || text.isEmpty()) return;
    self->scrapeQueue_->async([self, text, generation] {
        if (self) self->scrapeOutput(text, generation);
    });
}

QString RavlinShareController::retainedOutput() const {
    QString buffer;
    scrapeQueue_->syncFor([&buffer, state = scrapeState_] { buffer = state->buffer; }, std::chrono::seconds(10));
    return buffer;
}

// Steps back from the end by whole graphemes, so a surrogate pair or a combining mark is not cut
// apart. For "abc" and 2 the finder goes from 3 to 2 to 1, which gives "bc"; for 3 it reaches 0
// and the whole text is returned. A count of 0 gives an empty string.
QString RavlinShareController::lastCharacters(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    for (qsizetype kept = 0; kept < count; ++kept)
        if (finder.toPreviousBoundary() <= 0) return text;
    return text.mid(finder.position());
}

// Runs on the scrape queue. It joins the chunk to the kept tail before searching, so a label and
// URL split over several reads are still found, as long as both lie within the retained
// characters.
void RavlinShareController::scrapeOutput(const QString& chunk, const QUuid& generation) {
    ScrapeState& state = *scrapeState_;
    if (state.sharedURL && state.dashboardURL) return;
    state.buffer += chunk;
    state.buffer = lastCharacters(state.buffer, retainedCharacters);
    // Only a copy is cleaned. An escape may be split between chunks, and the raw buffer keeps its
    // first half until the rest arrives.
    QString cleaned = state.buffer;
    cleaned.remove(ansiEscapeExpression());
    QPointer<RavlinShareController> self(this);
    if (!state.sharedURL)
        if (const auto url = urlAfterLabel(QStringLiteral("Public URL"), cleaned)) {
            state.sharedURL = url;
            platform::dispatch::mainAsync([self, url = *url, generation] {
                // The phase is checked as well as the generation: a URL that arrives after a stop
                // was asked for must not turn stopping back into running.
                if (self && self->generation_ == generation && self->phase_ == Phase::starting)
                    self->setPhase(Phase::running, url);
            });
        }
    if (!state.dashboardURL)
        if (const auto url = urlAfterLabel(QStringLiteral("Dashboard"), cleaned)) {
            state.dashboardURL = url;
            platform::dispatch::mainAsync([self, url = *url, generation] {
                if (self && self->generation_ == generation) self->setDashboardURL(url);
            });
        }
    if (state.sharedURL && state.dashboardURL) state.buffer.clear();
}

// The client puts spaces and a no-break space between a label and its URL: white space by Unicode properties.
// The URL counts once something ends it; a read that stops inside it would otherwise give a cut-off URL.
static QRegularExpression labelledURL(const QString& label) {
    // The label is taken literally. The URL also ends at ESC, so an escape still incomplete in the
    // buffer does not become part of it.
    return QRegularExpression(
        QRegularExpression::escape(label) + QStringLiteral("\\s+(https?://[^\\s\\x1B]+)(?=[\\s\\x1B])"),
        QRegularExpression::UseUnicodePropertiesOption);
}

std::optional<QString> RavlinShareController::urlAfterLabel(const QString& label, const QString& text) {
    // The two labels of every chunk of output are compiled once.
    static const QRegularExpression publicURL = labelledURL(QStringLiteral("Public URL"));
    static const QRegularExpression dashboard = labelledURL(QStringLiteral("Dashboard"));
    const QRegularExpression pattern = label == u"Public URL"  ? publicURL
                                       : label == u"Dashboard" ? dashboard
                                                               : labelledURL(label);
    if (!pattern.isValid()) return std::nullopt;
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

QString RavlinShareController::cleanedOutput(const QString& text) {
    QString cleaned = text;
    cleaned.remove(ansiEscapeExpression());
    return cleaned.trimmed();
}

// With a live client this only asks it to end, and the phase stays at stopping until the exit
// arrives. Without one, as during the account lookup or before the launch, the run ends at once
// and the new generation cancels what is pending. A repeated stop sends SIGTERM again and
// schedules another kill.
void RavlinShareController::stop() {
    if (processRunning()) {
        setPhase(Phase::stopping);
        const qint64 pid = process_->processIdentifier();
        const QUuid generation = generation_;
        process_->signalProcessGroup(SIGTERM);
        QPointer<RavlinShareController> self(this);
        scheduler()(killDelay, [self, generation, pid] {
            if (self) self->killIfStillRunning(generation, pid);
        });
        return;
    }
    finishRun(0, true, generation_);
}

// The generation check ties the stored pid to its own run, so the delayed kill does not hit a
// later client. The negative pid addresses the whole process group.
void RavlinShareController::killIfStillRunning(const QUuid& generation, qint64 pid) {
    if (generation != generation_ || !processRunning()) return;
    ::kill(-pid_t(pid), SIGKILL);
}

RavlinManager::RavlinManager() {
    // Tunnel clients must not outlive the application.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &RavlinManager::killRunningShares);
}

RavlinManager& RavlinManager::shared() {
    static auto* manager = new RavlinManager;
    return *manager;
}

RavlinShareController& RavlinManager::controller(const std::shared_ptr<TessikSite>& site) {
    // The lookup inserts a null pointer for a new path and returns a reference to it, so the
    // assignment below fills the map's own slot. The manager is the controller's parent and owns
    // it.
    RavlinShareController*& controller = controllers_[site->path()];
    if (!controller) controller = new RavlinShareController(site, this);
    return *controller;
}

void RavlinManager::stopAll() {
    using Phase = RavlinShareController::Phase;
    for (RavlinShareController* controller : std::as_const(controllers_)) {
        const Phase phase = controller->phase();
        if (phase == Phase::starting || phase == Phase::running || phase == Phase::stopping) controller->stop();
    }
}

// Sends the signal directly instead of calling stop(), whose delayed kill needs an event loop that
// is about to end.
void RavlinManager::killRunningShares() {
    for (RavlinShareController* controller : std::as_const(controllers_))
        if (controller->processRunning()) ::kill(-pid_t(controller->processId()), SIGKILL);
}

void copyToPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void openURLString(const QString& text) {
    // A text without a scheme can still parse as a valid relative URL, hence the second test.
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
}

void showRavlinSettings() {
    DefaultNotificationCenter::shared().post(QStringLiteral("ShowSettingsPanel"),
                                             {{QStringLiteral("panel"), QStringLiteral("ravlin")}});
}

}  // namespace plix
