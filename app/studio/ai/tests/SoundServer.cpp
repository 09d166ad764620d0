/*
 * Runs a private pulseaudio process for a test, plays speech into its pipe microphone and lists
 * who records from it. The constructor writes the server's script into a temporary folder, starts
 * the process, points this process's PULSE_SERVER at it and waits for the socket and the pipe.
 * speak() and log() then work on files in that folder. The destructor ends the process and puts
 * the variable back, so a client must start while the object lives to find this server.
 */
#include "app/studio/ai/tests/SoundServer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

SoundServer::SoundServer() {
    folder_ = QString::fromStdString(makeTempDir("pulse"));
    QFile script(folder_ + QStringLiteral("/server.pa"));
    script.open(QIODevice::WriteOnly);
    // Anonymous access is safe here: the socket's folder is the test's own, closed to other accounts.
    script.write(
        QStringLiteral("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n"
                       "load-module module-null-sink sink_name=plix_test_out\n"
                       "load-module module-pipe-source source_name=plix_test_mic file=%1/mic format=s16le rate=16000 "
                       "channels=1 source_properties=\"device.description='Test Microphone'\"\n"
                       "set-default-source plix_test_mic\n")
            .arg(folder_)
            .toUtf8());
    // Closing flushes the buffered script to disk, which must happen before the server reads it.
    script.close();
    // This copy is for the child alone. HOME and the XDG folders lead into the test's folder, so
    // per-user configuration and runtime files are looked for there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder_);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_);
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    server_.setProcessEnvironment(environment);
    server_.setWorkingDirectory(folder_);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.setStandardOutputFile(folder_ + QStringLiteral("/server.log"));
    // -n leaves out the default script, so just the modules of server.pa load. Without
    // daemonizing, the server stays this QProcess's child, which state() and terminate() rely on.
    // The idle time of -1 keeps it up with no client.
    server_.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
         QStringLiteral("--disable-shm=yes"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("--log-target=stderr"), QStringLiteral("-F"), folder_ + QStringLiteral("/server.pa")});
    // Kept apart from the value because qgetenv gives an empty array for an unset variable and for
    // an empty one.
    hadServer_ = qEnvironmentVariableIsSet("PULSE_SERVER");
    previousServer_ = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", address().toUtf8());
    // running_ stays false here, and the destructor still restores PULSE_SERVER, which has already
    // changed.
    if (!server_.waitForStarted(10000)) return;
    running_ = waitUntil(
        [this] {
            return server_.state() == QProcess::Running && QFileInfo(folder_ + QStringLiteral("/native")).exists() &&
                   QFileInfo(folder_ + QStringLiteral("/mic")).exists();
        },
        20000);
}

SoundServer::~SoundServer() {
    // Asks first and kills after 5 seconds.
    if (server_.state() != QProcess::NotRunning) {
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }
    if (hadServer_)
        qputenv("PULSE_SERVER", previousServer_);
    else
        qunsetenv("PULSE_SERVER");
}

QString SoundServer::log() const {
    QFile file(folder_ + QStringLiteral("/server.log"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

bool SoundServer::speak(const QString& rawFile, double silenceAfter,
                        std::chrono::steady_clock::time_point* endOfSpeech) const {
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("16000"),
               QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-b"), QStringLiteral("16"),
               QStringLiteral("-c"), QStringLiteral("1"), rawFile, QStringLiteral("-t"), QStringLiteral("raw"),
               QStringLiteral("-"), QStringLiteral("pad"), QStringLiteral("0.3"), QString::number(silenceAfter)});
    if (!sox.waitForFinished(60000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0) return false;
    const QByteArray audio = sox.readAllStandardOutput();
    // A microphone delivers in real time: 100 ms every 100 ms, as the pipe source passes on what it is given.
    const qsizetype speechEnd = audio.size() - qsizetype(silenceAfter * 16000) * 2;
    std::atomic<bool> done = false, written = false;
    // The writer sleeps between chunks, so it has its own thread while this one waits.
    std::thread writer([&] {
        QFile pipe(folder_ + QStringLiteral("/mic"));
        if (pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            // 1600 samples of 2 bytes, which is 100 ms at 16 kHz.
            const qsizetype chunk = 3200;
            auto next = std::chrono::steady_clock::now();
            qsizetype at = 0;
            for (; at < audio.size(); at += chunk) {
                if (pipe.write(audio.constData() + at, std::min(chunk, audio.size() - at)) < 0) break;
                // Holds for one chunk. With 1 s of speech and 1.5 s after it, audio is 9600 +
                // 32000 + 48000 bytes and speechEnd is 41600, so the chunk at 38400 sets the time.
                if (endOfSpeech && at < speechEnd && at + chunk >= speechEnd)
                    *endOfSpeech = std::chrono::steady_clock::now();
                // Steps from the planned time, not from now, so delays don't add up.
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);
            }
            written = at >= audio.size();
        }
        done = true;
    });
    waitUntil([&] { return done.load(); }, 120000);
    // The writer uses this function's locals by reference, so it must end before the return, even
    // after the wait above timed out.
    writer.join();
    return written;
}

QStringList SoundServer::recordingClients() const {
    QProcess pactl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    pactl.setProcessEnvironment(environment);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
    // An entry in place of an empty list, so a timeout can't pass for "nobody records".
    if (!pactl.waitForFinished(20000)) return {QStringLiteral("(pactl did not answer)")};
    QStringList names;
    for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // The prefix is 19 characters long. An application with two streams is listed twice.
        if (trimmed.startsWith(QLatin1String("application.name = "))) names << trimmed.mid(19).remove(QLatin1Char('"'));
    }
    return names;
}

QString speechSample(const QString& name) { return QStringLiteral(PLIX_SPEECH_SAMPLES "/") + name; }

}  // namespace plix::testing
