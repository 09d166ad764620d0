#pragma once
// Observable records of one PHP version and one Node.js release line, as the version catalogues hold them.
#include <QObject>
#include <QString>
#include <optional>

namespace plix {

class PhpVersion : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
public:
    explicit PhpVersion(QString version, QObject* parent = nullptr);

    QString version() const { return m_version; }
    // The version without its dot: "8.4" → "84", as in the binaries' names php84 and php84-fpm.
    QString digits() const;
    // True when both php<digits> and php<digits>-fpm are in the bin folder of the base folder.
    bool isInstalled() const;

private:
    QString m_version;
};

class NodeVersion : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
public:
    explicit NodeVersion(QString version, QObject* parent = nullptr);
    QString version() const { return m_version; }

private:
    QString m_version;
};

// Whether candidate is newer than installed (no installed version: true). A leading "v" is ignored; the core
// before the first "-" is compared with numbers compared as numbers; equal cores make a release newer than a
// pre-release.
bool isNewerVersion(const QString& candidate, const std::optional<QString>& installed);

// Text comparison in which runs of digits compare as numbers: "8.10" after "8.9". Negative, zero or positive.
int compareNumeric(const QString& a, const QString& b);

}  // namespace plix
