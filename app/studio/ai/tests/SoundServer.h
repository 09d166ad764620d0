#pragma once
// A sound server of the test's own: pulseaudio in a private folder with its own socket, a pipe source named
// "plix_test_mic" ("Test Microphone") as the default microphone and a null output whose monitor is a source too.
// PULSE_SERVER points at it while it lives; it is killed when it goes. Never the user's server.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace plix::testing {

class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    bool isRunning() const { return running_; }
    QString address() const { return QStringLiteral("unix:") + folder_ + QStringLiteral("/native"); }
    QString log() const;

    // Says a file of 16 kHz mono 16-bit samples into the microphone in real time, through sox with silence before
    // and after it (so the recogniser hears the speech end). Returns once all is said; the event loop runs meanwhile.
    // endOfSpeech: when the last sample of the file (before the silence after it) was said.
    bool speak(const QString& rawFile, double silenceAfter = 1.5,
               std::chrono::steady_clock::time_point* endOfSpeech = nullptr) const;
    // The recording streams the server holds now, by their application's name.
    QStringList recordingClients() const;

private:
    QString folder_;
    QProcess server_;
    bool running_ = false;
    QByteArray previousServer_;
    bool hadServer_ = false;
};

// The speech samples of the recogniser's test data.
QString speechSample(const QString& name);

}  // namespace plix::testing
