#pragma once
// The connected accounts of the outside services, kept in <base>/config/integrations.plist (an XML property list,
// replaced whole and atomically after every change) with their tokens in the keyring, never in the file. A file
// that does not decode is moved aside before the first rewrite, so that no save erases the accounts it held.
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plix {

class Integration {
public:
    QUuid id = QUuid::createUuid();
    QString type;  // "ostrel", "quandor-cloud" or "ravlin"
    QString name;
    QString email;
    qint64 userId = 0;
    QString accessToken;
    QString refreshToken;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> organizationSlug;
    std::optional<QString> organizationName;

    // Upper-case 8-4-4-4-12, as the file writes it.
    QString idText() const;
    bool operator==(const Integration& other) const { return id == other.id && email == other.email; }
};

using IntegrationList = QList<std::shared_ptr<Integration>>;

class IntegrationViewModel : public QObject {
    Q_OBJECT
public:
    // Loads the file once, when first asked for.
    static IntegrationViewModel& shared();
    explicit IntegrationViewModel(QString filePath, QObject* parent = nullptr);

    const IntegrationList& integrations() const { return integrations_; }
    // The list as last changed, from any thread (the list itself belongs to the main thread).
    IntegrationList snapshot() const;
    IntegrationList ofType(const QString& type) const;
    // Calls the observer with the current list now and with every new list; it ends with the context.
    void observe(QObject* context, std::function<void(const IntegrationList&)> observer);

    // From any thread; applied on a later turn of the main loop, in the order queued.
    void save(std::shared_ptr<Integration> integration);
    void remove(std::shared_ptr<Integration> integration);

    const QString& filePath() const { return filePath_; }
    static QString defaultFilePath();
    // Why the last change could not be written to the file (the accounts then last only until Plix quits); none
    // once a write succeeds.
    const std::optional<QString>& writeError() const { return writeError_; }

signals:
    void integrationsChanged(const plix::IntegrationList& integrations);
    void writeErrorChanged();

private:
    void load();
    void persist();
    void applySave(const std::shared_ptr<Integration>& integration);
    void applyRemove(const std::shared_ptr<Integration>& integration);
    void writeTokens(const Integration& record);
    QString filePath_;
    IntegrationList integrations_;
    mutable std::mutex publishedLock_;
    IntegrationList published_;
    void publish();
    // The file did not decode: it goes aside before the next write.
    bool setAside_ = false;
    std::optional<QString> writeError_;
    void setWriteError(const std::optional<QString>& error);
    // The keyring items as last read or written, and the records whose tokens the file still holds.
    QHash<QString, QString> inKeyring_;
    QSet<QUuid> unmoved_;
    // While the tokens of the file are read: saves and removals wait for the list.
    bool loading_ = false;
    std::vector<std::function<void()>> afterLoad_;
};

// The property list of the records (tokens left out), and its reading: none when the bytes do not decode.
QByteArray encodeIntegrations(const IntegrationList& integrations);
struct DecodedIntegration {
    std::shared_ptr<Integration> integration;
    // Tokens of a file written before they moved to the keyring.
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
};
std::optional<QList<DecodedIntegration>> decodeIntegrations(const QByteArray& bytes, QString* error = nullptr);

}  // namespace plix
