#pragma once
// Sharing a site through the tunnel client: one controller per site folder, made on first use by the one manager,
// which kills every tunnel client still running when the application quits. The account token lives in the
// desktop's keyring, never in the defaults file in the clear.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plix {

class TessikSite;

class RavlinShareController : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, starting, running, stopping, failed };

    RavlinShareController(std::shared_ptr<TessikSite> site, QObject* parent = nullptr);
    ~RavlinShareController() override;

    Phase phase() const { return phase_; }
    // The public URL while running, the failure's text once failed; empty otherwise.
    const QString& phaseText() const { return phaseText_; }
    bool processRunning() const { return process_ && process_->state() != QProcess::NotRunning; }
    qint64 processId() const { return process_ ? process_->processId() : 0; }

    // Refused (false) while starting or running.
    bool start();
    void stop();

signals:
    void phaseChanged();

private:
    void setPhase(Phase phase, const QString& text = {});
    void launch(const QString& token);
    std::shared_ptr<TessikSite> site_;
    Phase phase_ = Phase::idle;
    QString phaseText_;
    QPointer<QProcess> process_;
    QString output_;
};

class RavlinManager : public QObject {
    Q_OBJECT
public:
    static RavlinManager& shared();
    RavlinShareController& controller(const std::shared_ptr<TessikSite>& site);

    // Hands the stored account token (none without one) to the callback on the main thread; the keyring by
    // default.
    static std::function<void(std::function<void(std::optional<QString>)>)> readToken;
    // The tunnel client the controllers start; the application's bin folder by default.
    static std::function<QString()> toolPath;

private:
    RavlinManager();
    QHash<QString, RavlinShareController*> controllers_;
};

// The cached tunnel-client configuration the inspector reads.
struct RavlinConfiguration {
    std::optional<QString> token;
    // The token from the keyring, handed to the callback on the main thread.
    static void cached(std::function<void(std::optional<RavlinConfiguration>)> done);
};

// Clears the clipboard and puts the text on it as plain text.
void copyToPasteboard(const QString& text);
// Opens the text when it parses as a URL; otherwise does nothing.
void openURLString(const QString& text);

}  // namespace plix
