/*
 * Holds one site's values and turns each user action into a shell command that runs the tool in
 * the site's folder. An action first checks the outside texts it passes, then goes through runTool
 * and toolCommand, and its future ends after the site root map has been updated. The stored values
 * do not follow by themselves: reload reads them again and signals what differs. Link state, link
 * target and driver are worked out on demand and held in the object without a lock, so one thread
 * at a time may use a site.
 */
#include "app/sites/TessikSite.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/sites/IDEHelper.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/Logging.h"

namespace plix {
namespace {

// Texts the tool must never read as an option or as a path out of the parked folder.
std::optional<QString> refusedArgument(const QString& what, const QString& text, bool isName) {
    if (text.isEmpty()) return QStringLiteral("the %1 is empty").arg(what);
    if (text.startsWith('-')) return QStringLiteral("the %1 %2 starts with \"-\"").arg(what, text);
    // A C string ends at its first NUL, so the rest of a command holding one would be lost on the
    // way to the shell.
    if (text.contains(QChar(0))) return QStringLiteral("the %1 holds a NUL character").arg(what);
    if (isName && (text == QLatin1String(".") || text == QLatin1String("..")))
        return QStringLiteral("the %1 %2 is not a site").arg(what, text);
    return std::nullopt;
}

// A future that has already ended, so a caller's continuation also runs after a refusal. It
// carries no sign of the refusal; only the log does.
QFuture<void> finished() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

}  // namespace

TessikSite::TessikSite(std::shared_ptr<SiteConfiguration> configuration, QString site, QString secured, QString url,
                       QString path, QString phpVersion, Links links)
    : configuration_(std::move(configuration)),
      site_(std::move(site)),
      secured_(std::move(secured)),
      url_(std::move(url)),
      path_(std::move(path)),
      phpVersion_(std::move(phpVersion)),
      links_(std::move(links)) {}

void TessikSite::setLinks(Links links) {
    links_ = std::move(links);
    emit linksChanged();
}

// Uses the same two values as operator==, so equal sites get equal hashes; change both together.
size_t qHash(const TessikSite& site, size_t seed) { return qHashMulti(seed, site.path(), site.site()); }

bool TessikSite::isLinked() const {
    if (!isLinked_) {
        struct stat st {};
        // The trailing "/" has to go first: with it, lstat follows the link and describes the
        // destination folder, and no site would ever count as linked.
        isLinked_ = ::lstat(QFile::encodeName(path_.chopped(path_.endsWith('/') ? 1 : 0)).constData(), &st) == 0 &&
                    S_ISLNK(st.st_mode);
    }
    return *isLinked_;
}

// The outer optional says whether the question was asked, the inner one whether there is a target.
// A plain folder and a failed read are therefore both remembered as "no target" and not tried
// again.
std::optional<QString> TessikSite::linkedPath() const {
    if (!linkedPath_) {
        std::optional<QString> target;
        if (isLinked()) {
            const QByteArray link = QFile::encodeName(path_.chopped(path_.endsWith('/') ? 1 : 0));
            QByteArray buffer(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
            if (length < 0)
                qCInfo(lcSites).noquote()
                    << QStringLiteral("The link %1 could not be read: %2")
                           .arg(QFile::decodeName(link), QString::fromLocal8Bit(std::strerror(errno)));
            else
                target = QFile::decodeName(buffer.left(length));
        }
        linkedPath_ = target;
    }
    return *linkedPath_;
}

std::optional<AppServerSite> TessikSite::appServerSite() const {
    return AppServerSite::lookup(site_, TessikConfig::load().paths);
}

// Looks in three places, cheapest first: the kept answer, the app-server lookup, then the tool. An
// empty answer is not kept, so the next call asks the tool again.
QString TessikSite::driver() {
    if (driver_) return *driver_;
    if (auto appServer = appServerSite()) {
        driver_ = appServer->driver->name();
        return *driver_;
    }
    Shell shell;
    const QString output = shell.captureOutput(toolCommand(path_, {QStringLiteral("which")}));
    // Greedy within one line: the class name with its namespace, up to the line's last "]".
    static const QRegularExpression bracketed(QStringLiteral("\\[(.*)\\]"));
    QString name;
    // Output holding "[A\B\FooTessikDriver]" gives the capture "A\B\FooTessikDriver" and, after
    // the split, "FooTessikDriver".
    if (auto match = bracketed.match(output); match.hasMatch()) name = match.captured(1).split('\\').last();
    if (!name.isEmpty()) driver_ = name;
    return name;
}

QString TessikSite::nodeVersion() const {
    // A readable but empty .nvmrc gives the empty text, not the default version.
    if (auto text = readValidUtf8(path_ + ".nvmrc")) return text->trimmed();
    return AppState::shared().defaultNodeVersion();
}

// "v20.11.1" gives "20" and "v0.12.7" gives "0.12", since below 1.0 the second number tells
// releases apart. A text without a dot is returned whole, less any "v".
QString TessikSite::nvmrcShortVersion() const {
    QString version = nodeVersion();
    version.remove('v');
    const QStringList parts = version.split('.');
    if (parts.size() < 2) return version;
    if (parts[0] != QLatin1String("0")) return parts[0];
    return "0." + parts[1];
}

void TessikSite::openInEditor() const { IDEHelper::open(path_); }

// The link state, link target, attached links and servedBy keep their values; a new listing is
// needed to renew those.
void TessikSite::reload() {
    driver_.reset();
    const TessikConfig config = TessikConfig::load();
    const QString secured = securedSiteNames(config.tld).contains(site_) ? QStringLiteral("X") : QString();
    const QString url = (secured == QLatin1String("X") ? "https://" : "http://") + site_ + "." + config.tld;
    const QString php = TessikSiteLoader().phpVersionForHost(site_ + "." + config.tld);
    // Each value is stored just before its own signal, one after the other, so a slot for
    // securedChanged still reads the old URL and PHP version.
    if (secured != secured_) emit securedChanged(secured_ = secured);
    if (url != url_) emit urlChanged(url_ = url);
    if (php != phpVersion_) emit phpVersionChanged(phpVersion_ = php);
}

QString TessikSite::toolPath() { return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + "plix"; }

// For the folder /p/blog the result has the form cd -P -- '/p/blog' && '<base>/bin/plix' 'secure'
// '--' 'blog'. The "&&" keeps the tool from running in some other folder when the site's folder
// cannot be entered.
QString TessikSite::toolCommand(const QString& folder, const QStringList& arguments) {
    // -P: the tool works in the real folder, so a link made from a linked site names that folder, not the link.
    QString command = QStringLiteral("cd -P -- ") + shellQuoted(folder) + " && " + shellQuoted(toolPath());
    for (const auto& argument : arguments) command += ' ' + shellQuoted(argument);
    return command;
}

QFuture<void> TessikSite::runTool(const QStringList& arguments) {
    // Each action has its own runner; the quiet form keeps its task to itself, so the runner may go at once.
    Shell shell;
    // Links, unlinks and the like change the sites nginx finds by itself.
    return shell.runQuietly(toolCommand(path_, arguments), false).then([] { updateSiteRootMap(); });
}

// Returns from the function that uses it, which must therefore return QFuture<void> and be a
// member, as the log line reads path_. It has to stand before runTool.
#define PLIX_REFUSE(what, text, isName, action)                                                                    \
    if (auto refusal = refusedArgument(what, text, isName)) {                                                      \
        qCInfo(lcSites).noquote() << QStringLiteral("Not running \"%1\" for %2: %3").arg(action, path_, *refusal); \
        return finished();                                                                                         \
    }

QFuture<void> TessikSite::isolate(const QString& version) {
    PLIX_REFUSE(QStringLiteral("site name"), site_, true, QStringLiteral("isolate"));
    PLIX_REFUSE(QStringLiteral("PHP version"), version, false, QStringLiteral("isolate"));
    // The version is a positional argument here, which is why one with a leading "-" must have
    // been refused above.
    return runTool({QStringLiteral("isolate"), version, "--site=" + site_});
}

QFuture<void> TessikSite::unisolate() {
    PLIX_REFUSE(QStringLiteral("site name"), site_, true, QStringLiteral("unisolate"));
    return runTool({QStringLiteral("unisolate"), "--site=" + site_});
}

QFuture<void> TessikSite::link(const QString& name, bool secure) {
    PLIX_REFUSE(QStringLiteral("link name"), name, true, QStringLiteral("link"));
    // Options go before "--": after it the tool reads only the name.
    QStringList arguments{QStringLiteral("link")};
    if (secure) arguments << QStringLiteral("--secure");
    // link("blog", true) passes link --secure -- blog. The new link's name is checked, not site_,
    // because site_ is no part of the command.
    return runTool(arguments << QStringLiteral("--") << name);
}

QFuture<void> TessikSite::unlink() {
    PLIX_REFUSE(QStringLiteral("site name"), site_, true, QStringLiteral("unlink"));
    return runTool({QStringLiteral("unlink"), QStringLiteral("--"), site_});
}

// No site name is passed, so the folder the command enters is what tells the tool which site is
// meant.
QFuture<void> TessikSite::isolateNode(const QString& version) {
    PLIX_REFUSE(QStringLiteral("Node version"), version, false, QStringLiteral("isolate-node"));
    return runTool({QStringLiteral("isolate-node"), version});
}

QFuture<void> TessikSite::unisolateNode() { return runTool({QStringLiteral("unisolate-node")}); }

QFuture<void> TessikSite::secure() {
    PLIX_REFUSE(QStringLiteral("site name"), site_, true, QStringLiteral("secure"));
    return runTool({QStringLiteral("secure"), QStringLiteral("--"), site_});
}

QFuture<void> TessikSite::unsecure() {
    PLIX_REFUSE(QStringLiteral("site name"), site_, true, QStringLiteral("unsecure"));
    return runTool({QStringLiteral("unsecure"), QStringLiteral("--"), site_});
}

#undef PLIX_REFUSE

// Runs on a detached thread that holds its own copy of the command and nothing of the site, so the
// site may be destroyed meanwhile. The future is taken before the promise moves into the thread;
// afterwards the local promise is empty.
QFuture<platform::json::Value> TessikSite::siteInformation() {
    const QString command = toolCommand(path_, {QStringLiteral("site-information"), path_});
    QPromise<platform::json::Value> promise;
    QFuture<platform::json::Value> future = promise.future();
    promise.start();
    std::thread([command, promise = std::move(promise)]() mutable {
        const QByteArray output = Shell().captureOutput(command).toUtf8();
        auto parsed = platform::json::parse(std::string_view(output.constData(), size_t(output.size())));
        promise.addResult(parsed && parsed->is_object() ? *parsed : platform::json::Value::object());
        promise.finish();
    }).detach();
    return future;
}

// The lock is held while the shell runs, so callers arriving together wait and share one answer. A
// failed probe is not kept and is repeated on the next call.
std::optional<QString> probeDefaultNodeVersion() {
    static std::mutex mutex;
    static std::optional<QString> held;
    std::lock_guard lock(mutex);
    if (held) return held;
    qCInfo(lcSites, "Trying to determine default Node version...");
    Shell shell;
    if (auto answer = shell.runMarkedCapturingOutput(QStringLiteral("node -v"))) held = *answer;
    return held;
}

// The two basic drivers are handled first, as cutting the suffix would leave "Basic" and
// "BasicWithPublic". A name without the suffix, such as "Rust", comes back unchanged.
QString driverDisplayName(const QString& driverName) {
    if (driverName == QLatin1String("BasicTessikDriver")) return QStringLiteral("PHP");
    if (driverName == QLatin1String("BasicWithPublicTessikDriver")) return QStringLiteral("PHP (public)");
    QString label = driverName;
    label.remove(QStringLiteral("TessikDriver"));
    return label;
}

DriverIcon driverIcon(const QString& driverName) {
    static const QHash<QString, QString> assets{
        {QStringLiteral("QuandorTessikDriver"), QStringLiteral("QuandorIcon")},
        {QStringLiteral("WordPressTessikDriver"), QStringLiteral("WordPressIcon")},
        {QStringLiteral("SymfonyTessikDriver"), QStringLiteral("SymfonyIcon")},
        {QStringLiteral("StatamicTessikDriver"), QStringLiteral("StatamicIcon")},
        {QStringLiteral("BedrockTessikDriver"), QStringLiteral("BedrockIcon")},
    };
    // The lookup needs the exact class name, so "StatamicV2TessikDriver" gets the question mark
    // although its display name is close to a listed one.
    if (auto it = assets.find(driverName); it != assets.end()) return {DriverIcon::Kind::asset, *it};
    return {DriverIcon::Kind::symbol, QStringLiteral("questionmark.circle")};
}

}  // namespace plix
