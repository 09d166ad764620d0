#include "app/WebWindows.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/ApplicationSetUp.h"
#include "app/Logging.h"
#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/DumpViewController.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitchParts.h"
#include "app/foundation/NodeVersionProbe.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/PersistenceController.h"
#include "app/mail/StoreOpening.h"
#include "app/mail/views/MailSplitView.h"
#include "app/mail/views/window/MailViewController.h"
#include "app/services/views/ServiceEnvironmentSection.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DesktopUrlOpener.h"
#include "app/shell/ServiceAlertBox.h"
#include "app/shell/ShellWindows.h"
#include "app/shell/WebWindowsChannel.h"
#include "app/shell/WebWindowsProcess.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "app/workspaces/RegistryWorkspaceSource.h"
#include "platform/defaults/DefaultsValueCoding.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/SettingsNavigator.h"

namespace plix {

namespace {

const QString typeKey = QStringLiteral("type");

// What the process keeps of the user defaults: its windows' frames and dividers, the runtime of the Mail window's
// .env lines, when Insights was last shown. Everything
// else it would write (the settings' handlers) is the application's to write.
bool keptByProcess(const QString& key) {
    static const QStringList kept{ShellWindow::frameKey(windowSpecs::mails().autosaveName),
                                  ShellWindow::frameKey(windowSpecs::dumps().autosaveName), MailSplitView::stateKey(),
                                  envRuntimeDefaultsKey, QStringLiteral("dumps_last_used_at")};
    return kept.contains(key);
}

QJsonObject stateMessage(const QString& field, const QVariant& value) {
    return {{typeKey, QStringLiteral("state")},
            {QStringLiteral("field"), field},
            {QStringLiteral("value"), QJsonValue::fromVariant(value)}};
}

QJsonObject insightsStateMessage(InternalAPIServer& api) {
    return {{typeKey, QStringLiteral("insightsState")}, {QStringLiteral("state"), insightsLinkState(api)}};
}

// Many changes in a burst (a test run's dumps, a mail's parts) reach the running process as one message: the
// returned function is what a change calls.
std::function<void()> coalescing(WebWindowsProcess& process, std::function<QJsonObject()> message) {
    auto* timer = new QTimer(&process);
    timer->setSingleShot(true);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, &process, [&process, message = std::move(message)] {
        if (process.isRunning()) process.send(message());
    });
    return [&process, timer] {
        if (process.isRunning() && !timer->isActive()) timer->start();
    };
}

void handleProcessMessage(const QJsonObject& message, AppDelegate& delegate,
                          const std::function<InsightsServerLink&()>& insightsLink) {
    const QString type = message.value(typeKey).toString();
    if (type == QStringLiteral("default")) {
        const QString key = message.value(QStringLiteral("key")).toString();
        const std::optional<QVariant> value = platform::decodeDefaultsValue(message.value(QStringLiteral("value")));
        if (!keptByProcess(key) || !value) {
            qCInfo(lcApp).noquote() << QStringLiteral("[web windows] refused to store the default ") + key;
            return;
        }
        if (value->isValid()) {
            platform::UserDefaults::standard().set(key, *value);
        } else {
            platform::UserDefaults::standard().remove(key);
        }
    } else if (type == QStringLiteral("state")) {
        const QString field = message.value(QStringLiteral("field")).toString();
        if (!AppState::shared().setSharedField(field, message.value(QStringLiteral("value")).toVariant()))
            qCInfo(lcApp).noquote() << QStringLiteral("[web windows] refused the setting ") + field;
    } else if (type == QStringLiteral("insights")) {
        if (!applyInsightsLinkCall(message, insightsLink()))
            qCInfo(lcApp).noquote() << QStringLiteral("[web windows] refused the Insights call ") +
                                           message.value(QStringLiteral("call")).toString();
    } else if (type == QStringLiteral("openSettings")) {
        const QJsonValue pane = message.value(QStringLiteral("pane"));
        if (pane.isString()) delegate.showSettingsPane(pane.toString());
    } else if (type != QStringLiteral("picture")) {
        qCInfo(lcApp).noquote() << QStringLiteral("[web windows] unknown message ") + type;
    }
}

// The process's side: its two windows, made on first use, and the models they show.
class WebWindowsSession : public QObject, public platform::ui::SettingsNavigator {
public:
    explicit WebWindowsSession(int fd)
        : channel_(fd), link_([this](const QJsonObject& message) { channel_.send(message); }) {
        connect(&channel_, &WebWindowsChannel::received, this, &WebWindowsSession::handle);
        // The application closed its end (it quits, or these windows are no longer wanted). exit, not quit: quit
        // asks the windows to close first, and a window that only hides cancels it.
        connect(
            &channel_, &WebWindowsChannel::closed, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }

    WebWindowsChannel& channel() { return channel_; }
    void openSettings(const QString& pane) override {
        channel_.send({{typeKey, QStringLiteral("openSettings")}, {QStringLiteral("pane"), pane}});
    }

private:
    void handle(const QJsonObject& message) {
        const QString type = message.value(typeKey).toString();
        if (type == QStringLiteral("open")) {
            open(message.value(QStringLiteral("window")).toString(),
                 message.value(QStringLiteral("activate")).toBool(true));
        } else if (type == QStringLiteral("selectMail")) {
            const QJsonValue mailbox = message.value(QStringLiteral("mailbox")),
                             id = message.value(QStringLiteral("id"));
            if (mailbox.isString() && id.isString())
                selectMailInModel(MailViewModel::shared(), mailbox.toString(), id.toString());
        } else if (type == QStringLiteral("storeChanged")) {
            PersistenceController::shared().container.viewContext().storeDidChange();
        } else if (type == QStringLiteral("state")) {
            AppState::shared().mirrorSharedField(message.value(QStringLiteral("field")).toString(),
                                                 message.value(QStringLiteral("value")).toVariant());
        } else if (type == QStringLiteral("insightsState")) {
            link_.applyState(message.value(QStringLiteral("state")).toObject());
        } else if (type == QStringLiteral("capture")) {
            capture(message.value(QStringLiteral("id")), message.value(QStringLiteral("url")).toString());
        }
    }

    // The picture goes back as the files the application keeps, the whole one and its copy for the cards, so that
    // the application decodes nothing to keep it; none when the page could not be taken.
    void capture(const QJsonValue& id, const QString& url) {
        SitePreviewSnapshotService::shared().captureHere(url, [this,
                                                               id](SitePreviewSnapshotService::CaptureResult picture) {
            QJsonObject answer{{typeKey, QStringLiteral("picture")}, {QStringLiteral("id"), id}};
            if (!picture && picture.error().unresolvedName) answer.insert(QStringLiteral("unresolvedName"), true);
            QByteArray jpeg, card;
            if (picture) {
                jpeg = SitePreviewSnapshotService::encodePicture(picture->image);
                card = SitePreviewSnapshotService::encodeCard(SitePreviewSnapshotService::cardPicture(picture->image));
            }
            if (!jpeg.isEmpty() && jpeg.size() < WebWindowsChannel::maxMessageSize / 2) {
                const QSizeF points = picture->image.deviceIndependentSize();
                answer.insert(QStringLiteral("jpeg"), QString::fromLatin1(jpeg.toBase64()));
                answer.insert(QStringLiteral("width"), int(points.width()));
                answer.insert(QStringLiteral("height"), int(points.height()));
                answer.insert(QStringLiteral("finalURL"), picture->finalURL);
                // Base64 takes four bytes for three. A copy too large to go with the picture stays behind: the
                // cards then read the whole picture.
                if (!card.isEmpty() &&
                    (jpeg.size() + card.size()) / 3 * 4 + qsizetype(64) * 1024 < WebWindowsChannel::maxMessageSize)
                    answer.insert(QStringLiteral("card"), QString::fromLatin1(card.toBase64()));
            }
            channel_.send(answer);
        });
    }

    void open(const QString& which, bool activate) {
        const bool isMail = which == webWindows::mail;
        if (!isMail && which != webWindows::insights) return;
        QPointer<ShellWindow>& window = isMail ? mail_ : insights_;
        if (!window) {
            window = isMail ? new ShellWindow(
                                  windowSpecs::mails(), platform::UserDefaults::standard(),
                                  [](ShellWindow& shell) { return makeMailWindowContent(shell, presentServiceAlert); })
                            : new ShellWindow(
                                  windowSpecs::dumps(), platform::UserDefaults::standard(),
                                  [this](ShellWindow& shell) { return makeDumpsWindowContent(shell, *this, link_); });
            connect(window, &ShellWindow::willClose, this, [this, which] {
                channel_.send({{typeKey, QStringLiteral("closed")}, {QStringLiteral("window"), which}});
            });
            if (!window->restoreFrame() && isMail) window->centre();
        }
        window->present(activate);
        channel_.send({{typeKey, QStringLiteral("shown")}, {QStringLiteral("window"), which}});
    }

    WebWindowsChannel channel_;
    RemoteInsightsLink link_;
    QPointer<ShellWindow> mail_, insights_;
};

}  // namespace

void connectWebWindowsProcess(WebWindowsProcess& process, AppDelegate& delegate, InternalAPIServer& api,
                              std::function<InsightsServerLink&()> insightsLink) {
    delegate.useWebWindowsProcess(&process);
    takePicturesInWebWindowsProcess(SitePreviewSnapshotService::shared(), process);
    delegate.selectMailInWindow = [&process](const QString& mailbox, const QString& mailId) {
        process.send({{typeKey, QStringLiteral("selectMail")},
                      {QStringLiteral("mailbox"), mailbox},
                      {QStringLiteral("id"), mailId}});
    };
    // The counts follow the payloads, the hidden kinds and the query threshold.
    const std::function<void()> countAgain = coalescing(process, [&api] { return insightsStateMessage(api); });
    const std::function<void()> storeChanged = coalescing(process, [] {
        return QJsonObject{{typeKey, QStringLiteral("storeChanged")}};
    });
    auto following = std::make_shared<bool>(false);
    QObject::connect(&process, &WebWindowsProcess::started, &process, [&process, &api, storeChanged, following] {
        AppState& state = AppState::shared();
        for (const QString& field : AppState::sharedFieldNames())
            process.send(stateMessage(field, state.sharedField(field)));
        process.send(insightsStateMessage(api));
        // The store is followed from the first process on, once something of the application opened it: a store
        // it never opened has no changes of its to tell, and the process reads the store itself.
        if (std::exchange(*following, true)) return;
        whenStoreOpened([process = QPointer(&process), storeChanged](PersistenceController& store) {
            if (!process) return;
            platform::store::Context& context = store.container.viewContext();
            const int observer = context.addChangeObserver(storeChanged);
            QObject::connect(process, &QObject::destroyed,
                             [&context, observer] { context.removeChangeObserver(observer); });
        });
    });
    QObject::connect(&AppState::shared(), &AppState::sharedFieldChanged, &process,
                     [&process, countAgain](const QString& field, const QVariant& value) {
                         if (!process.isRunning()) return;
                         process.send(stateMessage(field, value));
                         countAgain();
                     });
    QObject::connect(&api, &InternalAPIServer::storedPayloadsChanged, &process, countAgain);
    QObject::connect(&process, &WebWindowsProcess::received, &process,
                     [&delegate, insightsLink = std::move(insightsLink)](const QJsonObject& message) {
                         handleProcessMessage(message, delegate, insightsLink);
                     });
}

void takePicturesInWebWindowsProcess(SitePreviewSnapshotService& service, WebWindowsProcess& process) {
    struct Waiting {
        qint64 processId;
        SitePreviewSnapshotService::CaptureDone done;
    };
    auto waiting = std::make_shared<QHash<qint64, Waiting>>();
    auto lastId = std::make_shared<qint64>(0);
    service.captureElsewhere = [&process, waiting, lastId](const QString& url,
                                                           SitePreviewSnapshotService::CaptureDone done) {
        if (!process.hold()) return done(std::unexpected(SitePreviewSnapshotService::CaptureMiss{}));
        const qint64 id = ++*lastId;
        waiting->insert(id, {process.processId(), std::move(done)});
        process.send({{typeKey, QStringLiteral("capture")}, {QStringLiteral("id"), id}, {QStringLiteral("url"), url}});
    };
    QObject::connect(&process, &WebWindowsProcess::received, &process, [&process, waiting](const QJsonObject& message) {
        if (message.value(typeKey).toString() != QStringLiteral("picture")) return;
        const auto found = waiting->find(message.value(QStringLiteral("id")).toInteger());
        if (found == waiting->end()) return;
        const SitePreviewSnapshotService::CaptureDone done = std::move(found->done);
        waiting->erase(found);
        process.release();
        // Kept as they came, undecoded: the application loads no JPEG decoder for pictures it only stores.
        const QByteArray jpeg = QByteArray::fromBase64(message.value(QStringLiteral("jpeg")).toString().toLatin1());
        QByteArray card = QByteArray::fromBase64(message.value(QStringLiteral("card")).toString().toLatin1());
        const QSize points(message.value(QStringLiteral("width")).toInt(),
                           message.value(QStringLiteral("height")).toInt());
        if (!jpeg.startsWith("\xff\xd8\xff") || points.isEmpty())
            return done(std::unexpected(
                SitePreviewSnapshotService::CaptureMiss{message.value(QStringLiteral("unresolvedName")).toBool()}));
        if (!card.startsWith("\x89PNG\r\n\x1a\n")) card.clear();
        done(CapturedPicture{QImage(), message.value(QStringLiteral("finalURL")).toString(), jpeg, card, points});
    });
    // A process that went before answering takes no picture.
    QObject::connect(&process, &WebWindowsProcess::ended, &process, [&process, waiting] {
        std::vector<SitePreviewSnapshotService::CaptureDone> failed;
        for (auto it = waiting->begin(); it != waiting->end();) {
            if (it->processId == process.processId()) {
                ++it;
                continue;
            }
            failed.push_back(std::move(it->done));
            it = waiting->erase(it);
        }
        for (const auto& done : failed) done(std::unexpected(SitePreviewSnapshotService::CaptureMiss{}));
    });
}

std::expected<void, QString> checkParentChannel(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
        return std::unexpected(QStringLiteral("the standard input is not the application's socket"));
    int domain = 0, type = 0;
    socklen_t length = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return std::unexpected(QStringLiteral("the standard input is not a Unix socket"));
    length = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return std::unexpected(QStringLiteral("the standard input is not a stream socket"));
    ucred peer{};
    length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return std::unexpected(QStringLiteral("the standard input's peer is unknown"));
    if (peer.pid != ::getppid() || peer.uid != ::getuid())
        return std::unexpected(QStringLiteral("the standard input's peer is not the parent process of this user"));
    return {};
}

namespace {

// The windows' process runs no services and shows no Node version: its state hands the changes of its shared
// fields to the application, which restarts what they concern.
class NoServicesHere final : public ServiceRestarter, public NodeVersionProbe {
public:
    bool restartServiceForcibly(const QString&) override { return false; }
    QString defaultNodeVersion() override { return {}; }
};

// Nor a Studio: the Studio switch is none of the shared fields, so this process's state never runs these steps.
class NoStudioHere final : public DevtoolsSidecarSteps, public StudioClientSteps {
public:
    void listDevtoolsService() override {}
    void releaseDevtoolsService() override {}
    void reconnectClients() override {}
    void startToolUpdater() override {}
    void stopToolUpdater() override {}
    void closeClients() override {}
    void closeStudioSockets() override {}
};

}  // namespace

int runWebWindowsProcess(int argc, char** argv) {
    const pid_t parent = ::getppid();
    if (auto checked = checkParentChannel(STDIN_FILENO); !checked) {
        std::fprintf(stderr, "Plix %s: %s\n", qPrintable(webWindows::processArgument), qPrintable(checked.error()));
        return 2;
    }
    // Ends with the application, however it ends; one that ended before this line is the check's parent no more.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 2;
    // The channel moves off the standard input, so that the web engine's processes do not inherit it: its end is
    // what tells the application this process is gone.
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0) {
        std::perror("Plix --web-windows");
        return 2;
    }
    ::close(null);

    prepareApplicationEnvironment();
    QApplication application(argc, argv);
    setUpApplication(application);
    // A link opened from a mail or a page starts the user's browser with the standard streams alone, as the
    // application does: not this process's sockets, the engine's files or the run's output.
    DesktopUrlOpener urlOpener;

    WebWindowsSession session(fd);
    // Before anything reads the defaults or the state: what they would write goes to the application or nowhere.
    platform::UserDefaults::standard().forwardWrites([&session](const QString& key, const QVariant& value) {
        if (!keptByProcess(key)) return;
        session.channel().send({{typeKey, QStringLiteral("default")},
                                {QStringLiteral("key"), key},
                                {QStringLiteral("value"), platform::encodeDefaultsValue(value)}});
    });
    static NoServicesHere noServices;
    static RegistryWorkspaceSource workspaces;
    static NoStudioHere noStudio;
    AppState::makeShared(platform::UserDefaults::standard(), {noServices, noServices, workspaces, {noStudio, noStudio}})
        .forwardChange = [&session](const QString& field, const QVariant& value) {
        session.channel().send(stateMessage(field, value));
    };
    if (!session.channel().isOpen()) return 2;
    const int status = application.exec();
    // Nothing is left to save (every change went to the application as it was made), and the web engine's own
    // teardown may take a while: the process just ends.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace plix
