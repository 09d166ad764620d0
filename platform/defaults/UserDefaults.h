#pragma once
// Typed user defaults of one application: a property-list file that keeps Bool, integer, real, text, date, data,
// list and dictionary values with their types. Every change is written through at once (atomically), so other
// processes of the same user see it on their next read. A process that must not write the file itself hands its
// changes to the one that does (forwardWrites).
#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace platform {

class UserDefaults {
public:
    // The file holds the domain's values; it need not exist yet.
    explicit UserDefaults(QString filePath);

    // The defaults of this application: $XDG_CONFIG_HOME/plix/<bundle identifier>.plist.
    static UserDefaults& standard();
    static QString standardFilePath(const QString& domain);

    QString filePath() const { return m_path; }

    // The stored value with its type (bool, qint64, double, QString, QDateTime, QByteArray, QVariantList,
    // QVariantMap), or an invalid QVariant when the key is missing.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const;
    // Every stored key, sorted.
    QStringList keys() const;

    // Typed reads with the usual fallbacks: a missing key or another type gives false, 0 or nothing.
    bool boolean(const QString& key) const;
    qint64 integer(const QString& key) const;
    double real(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;

    // Stores a value; an invalid QVariant removes the key. Returns false when the file could not be written
    // (the value is still held in memory for this process).
    bool set(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    // From now on set() and remove() change the values held here and hand the change to the sink (an invalid
    // QVariant for a removal) instead of writing the file; they return true. The sink runs on the caller's thread,
    // outside the lock. reload() still reads the file, where the writing process stored the forwarded values.
    using WriteSink = std::function<void(const QString& key, const QVariant& value)>;
    void forwardWrites(WriteSink sink);

    // Re-reads the file, picking up changes of other processes.
    void reload();
    // The standard defaults read from the file the environment names now (a test case's own home), writing it
    // again themselves.
    static void reopenStandard();

private:
    bool writeLocked() const;
    void loadLocked();

    QString m_path;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    WriteSink m_sink;
};

}  // namespace platform
