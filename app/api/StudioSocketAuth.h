#pragma once
// Checks the tokens with which the Studio widget opens its socket: signed with the socket key of this server
// start, naming the site and the page's exact origin, expiring within a minute, and accepted once.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace plix {

// Equal bytes, compared in a time that does not depend on where they differ.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b);

class StudioSocketAuth {
public:
    // key: the bytes of the key file's text (the 64 hexadecimal digits, not the 32 bytes they spell).
    explicit StudioSocketAuth(QByteArray key) : key_(std::move(key)) {}

    // now: seconds since 1970. True accepts the socket and records the token as used.
    bool verify(const std::optional<QString>& token, const std::optional<QString>& origin, const QString& site,
                double now);

    const QByteArray& key() const { return key_; }

    static constexpr qsizetype maxTokenBytes = 4096;
    static constexpr qsizetype maxRecorded = 4096;

private:
    const QByteArray key_;
    std::mutex lock_;
    QHash<QString, double> used_;  // token → its "expires"
};

}  // namespace plix
