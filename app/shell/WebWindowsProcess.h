#pragma once
// The process that shows the Mail and Insights windows and takes the site pictures. The web engine they draw with
// stays out of the application: the process starts when one of them (or a picture) is first asked for, is told what
// to show over a socket pair it inherits as its standard input, and ends a while after its last window closed and
// its last picture was answered, giving the engine's memory back. The
// application stays the only writer of the user's files: the process asks it for every change. Main thread only.
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

namespace platform {
class Task;
}

namespace plix {

class WebWindowsChannel;

namespace webWindows {
inline const QString mail = QStringLiteral("mail");
inline const QString insights = QStringLiteral("insights");
// The argument that makes the application's executable run as this process.
inline const QString processArgument = QStringLiteral("--web-windows");
}  // namespace webWindows

class WebWindowsProcess : public QObject {
    Q_OBJECT
public:
    static constexpr int endDelayMs = 30'000;

    explicit WebWindowsProcess(QObject* parent = nullptr);
    ~WebWindowsProcess() override;

    // What runs: this executable with processArgument unless replaced (tests).
    QString program;
    QStringList arguments;
    // How long after the last window closed the process ends; replaced in tests.
    QTimer& endTimer() { return endTimer_; }
    // How long a process whose channel closed may take to exit before its group is killed; replaced in tests.
    int killAfterMs = 5'000;

    // Starts the process when none runs, then has it show the window (webWindows::mail or insights), raised and
    // focused when activate.
    void open(const QString& window, bool activate);
    // Keeps the process for work of the application's (the site pictures): started when none runs, false when it
    // cannot be. It ends endDelayMs after its last window closed and its last hold was released.
    bool hold();
    void release();
    // To the running process; nothing without one.
    void send(const QJsonObject& message);
    // Ends the process now (the application quits).
    void stop();
    // Kills, with their groups, the processes that have not ended since stop (the application is about to exit).
    void kill();

    bool isRunning() const { return channel_ != nullptr; }
    // 0 without a running process.
    qint64 processId() const;
    // A process told to end has not exited yet.
    bool isEnding() const;
    // The process reported the window on screen.
    bool isShown(const QString& window) const { return shown_.contains(window); }

signals:
    void started();
    // A message of the process other than its windows' comings and goings.
    void received(const QJsonObject& message);
    void windowShown(const QString& window);
    void windowClosed(const QString& window);
    // The process has exited.
    void ended();

private:
    bool start();
    void handle(const QJsonObject& message);
    void channelClosed();
    void endNow();

    std::shared_ptr<platform::Task> task_;
    // Processes whose channel closed, until they have exited.
    std::vector<std::shared_ptr<platform::Task>> ending_;
    WebWindowsChannel* channel_ = nullptr;
    QSet<QString> shown_;
    int holds_ = 0;
    QTimer endTimer_;
};

}  // namespace plix
