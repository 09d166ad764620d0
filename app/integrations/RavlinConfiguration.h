#pragma once
// The tunnel account's settings as the tunnel client reports them. They are read only through its `info` command
// and changed only through its other commands, each run as an argument vector of <base>/bin/ravlin (no shell, so
// no value is ever read as shell text). The token reaches `token` through the environment, never its arguments,
// which every local user can read. The last configuration read is cached in the user defaults with its token in
// the keyring.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

namespace plix {

struct RavlinServer {
    bool available = false;
    QString key;
    QString region;
    QString plan;
    bool operator==(const RavlinServer&) const = default;
};

struct RavlinDomain {
    QString name;
    QString server;
    bool operator==(const RavlinDomain&) const = default;
};

struct RavlinError {
    enum class Kind { tokenSaveFailed, jsonDecodingFailed, readingConfigurationFailed, invalidConfigurationData };
    Kind kind;
    // The client's message (tokenSaveFailed) or its whole output (jsonDecodingFailed), tokens masked.
    QString text;
    QString description() const;
};

struct RavlinConfiguration {
    QString token;
    QString default_server;
    std::optional<QString> default_domain;
    QString plan;
    QString version;
    QString latency;
    QList<RavlinDomain> custom_domains;
    QList<RavlinServer> servers;

    using Loaded = std::expected<RavlinConfiguration, RavlinError>;
    using Saved = std::expected<void, RavlinError>;

    // The client's `info --json` output, or the cached copy; the decoding error's description otherwise.
    static std::expected<RavlinConfiguration, QString> decode(const QByteArray& json);
    // The cached copy's form (the token is written empty).
    QByteArray encode() const;

    // Run the client on a background thread. `load` completes on the main thread, the setters on their thread.
    static void load(std::function<void(Loaded)> completion);
    static void setToken(const QString& token, std::function<void(Saved)> completion);
    static void setDefaultServer(const QString& server, std::function<void(Saved)> completion);
    static void setDefaultDomain(const QString& domain, const QString& server, std::function<void(Saved)> completion);
    static void clearDefaultDomain(std::function<void(Saved)> completion);

    // The blocking steps the operations above run.
    static Loaded loadNow();
    static Saved setTokenNow(const QString& token);
    // The disconnect's `token --clear`: the client's own configuration files keep no token afterwards.
    static void clearTokenNow();

    // The copy last loaded, with its token from the keyring; none when nothing decodes. Answers on the main thread,
    // within the call when the keyring is not asked (a memory store, or an old copy holding its own token).
    static void cached(std::function<void(std::optional<RavlinConfiguration>)> done);
    static void cache(const RavlinConfiguration& configuration);
    // The disconnect's removal of the copy and its keyring item.
    static void removeCached();

    // <base>/bin/ravlin.
    static QString clientPath();
    // The text with the characters of every "token" member's string value replaced by asterisks.
    static QString maskTokens(const QString& text);
    // The client's message after "ERROR", none when the output holds no "ERROR".
    static std::optional<QString> errorMessage(const QString& output);

    static constexpr qsizetype outputLimit = 1024 * 1024;
    static inline const QString cacheKey = QStringLiteral("ravlin.cachedConfiguration");
    // The keyring item of the cached copy's token.
    static inline const QString cacheTokenKey = QStringLiteral("ravlin.cachedConfiguration.token");
    // The variable the client's `token` command reads a token from when given none as an argument.
    static inline const QString tokenVariable = QStringLiteral("RAVLIN_SET_TOKEN");
};

// Runs the client with the arguments (and these variables added to the application's environment) to its end, in
// the bin folder with that folder first on PATH; its standard output, at most `limit` bytes of it, the rest read
// and dropped; why it could not be started otherwise.
std::expected<QByteArray, QString> runRavlinClient(const QStringList& arguments,
                                                   const QMap<QString, QString>& variables = {},
                                                   qsizetype limit = RavlinConfiguration::outputLimit);

}  // namespace plix
