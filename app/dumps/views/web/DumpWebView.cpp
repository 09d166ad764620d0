/*
 * Shows the dumps page in a web engine view by filling a template with the current settings and
 * serving the result from memory under an own URL scheme. installDumpWebViews registers the scheme
 * and hands out the factory; the scheme has to be registered before the application object exists,
 * while the profile is made on first use, after it. Each load reads the template and the
 * configuration anew, stores the filled text with the scheme handler under a fresh name and opens
 * that name's URL. The handler is shared by all views through the one profile, so a view withdraws
 * its page on reload and on destruction. Searches reach the page as scripts, and only once it has
 * loaded.
 */
#include "app/dumps/views/web/DumpWebView.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>
#include <vector>

#include <sys/socket.h>

#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/ResourceFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/SocketOwner.h"
#include "app/dumps/views/web/Logging.h"

namespace plix {

namespace {

QByteArray schemeName() { return QByteArray(dumpsPageScheme); }

// The filled pages now shown, by name, and their folders: a page's own file comes from memory, every other file
// of its folder from the disk. Nothing outside the folder is served.
class DumpsSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    struct Page {
        QByteArray html;
        QString folder;
    };

    // Names count up from "1" and are not reused, so each load has its own URL and an old URL
    // stops resolving once its page is removed.
    QString add(Page page) {
        const QString name = QString::number(++next_);
        pages_.insert(name, std::move(page));
        return name;
    }
    void remove(const QString& name) { pages_.remove(name); }

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString path = job->requestUrl().path();
        // The path is "/name/file": for "/3/js/app.js" the second slash is at 2, the name is "3"
        // and the rest is "js/app.js". Without a second slash the index is -1 and the request
        // fails as not found.
        const qsizetype slash = path.indexOf('/', 1);
        const auto found = slash > 0 ? pages_.constFind(path.mid(1, slash - 1)) : pages_.constEnd();
        if (job->requestMethod() != "GET" || found == pages_.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QString relative = path.mid(slash + 1);
        QByteArray body;
        QByteArray type = "text/html;charset=utf-8";
        // Only the top-level index.html comes from memory, since the copy on disk still has its
        // placeholders unfilled.
        if (relative == QLatin1String("index.html")) {
            body = found->html;
        } else {
            // Both paths are cleaned first, so that ".." is folded before the prefix test: with
            // the root /a/page, "../x" becomes /a/x and is refused. The slash added to the root
            // keeps a sibling such as /a/page2 from matching.
            const QString root = QDir::cleanPath(found->folder);
            const QString file = QDir::cleanPath(root + '/' + relative);
            QFile source(file);
            if (!file.startsWith(root + '/') || !source.open(QIODevice::ReadOnly)) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            body = source.readAll();
            const QString suffix = QFileInfo(file).suffix().toLower();
            type = suffix == u"js"    ? "text/javascript;charset=utf-8"
                   : suffix == u"css" ? "text/css;charset=utf-8"
                                      : QMimeDatabase().mimeTypeForFile(file).name().toUtf8();
        }
        // The engine reads the reply after this method has returned, so the buffer must live on
        // the heap; as a child of the job it is freed with it.
        auto* buffer = new QBuffer(job);
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

private:
    QHash<QString, Page> pages_;
    quint64 next_ = 0;
};

// Null until dumpsPageProfile() has run once; the profile owns it.
DumpsSchemeHandler* schemeHandler = nullptr;

// Needs the application object, which becomes the profile's parent. Every page uses this one
// profile, since the scheme handler is installed on it alone.
QWebEngineProfile& dumpsPageProfile() {
    static QWebEngineProfile* profile = [] {
        // Off the record: nothing of the page is kept on disk.
        auto* p = new QWebEngineProfile(qApp);
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        // The page reads the kept payloads from the loopback server, as a page from the disk could.
        p->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        p->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        schemeHandler = new DumpsSchemeHandler(p);
        p->installUrlSchemeHandler(schemeName(), schemeHandler);
        return p;
    }();
    return *profile;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The shortest decimal that reads back the same value, always with a fraction part.
QString decimalText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Adds the fraction to whole numbers only: 2 gives "2.0", 0.1 stays "0.1", and a text with an
    // exponent is left as it is because ".0" after it would not be a number.
    if (!text.contains('.') && !text.contains('e') && !text.contains(QLatin1String("inf")) &&
        !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

// An override wins over the resources. An empty result means no page was found, and loadPage()
// then loads nothing.
QString pageFolder() {
    if (DumpWebView::pageFolderOverride) return DumpWebView::pageFolderOverride();
    const std::optional<QString> index = resourcePath(dumpsPageFolder, QStringLiteral("index.html"));
    return index ? QFileInfo(*index).absolutePath() : QString();
}

}  // namespace

// The static local makes repeated calls harmless: the scheme is registered by the first one only.
void registerDumpsPageScheme() {
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(schemeName());
        // Host syntax gives the URLs a host and no port; loadPage() uses the fixed host "page" and
        // puts the page's name in the path.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // Local and secure, as a page read from the disk: it may reach the loopback server's socket and routes.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                        QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

void installDumpWebViews() {
    registerDumpsPageScheme();
    // The view is made without a parent, so whoever calls the maker has to take ownership of it.
    DumpPageView::maker() = [](DumpViewModel& viewModel, const QString& payloadFilter, AppState& appState,
                               InsightsServerLink& link) -> DumpPageView* {
        return new DumpWebView(viewModel, payloadFilter, appState, link);
    };
}

namespace {

// Whether every listener a connection to 127.0.0.1:port could reach is this user's or root's, and there is one.
bool ownServerListensOn(int port) {
    // The range is checked before the narrowing to 16 bits, which would turn 65537 into port 1.
    if (port <= 0 || port > 65535) return false;
    std::vector<uid_t> owners = platform::net::loopbackListenerOwners(AF_INET, quint16(port));
    // IPv6 listeners count too, because a dual-stack socket also accepts IPv4 connections.
    for (const uid_t owner : platform::net::loopbackListenerOwners(AF_INET6, quint16(port), false))
        owners.push_back(owner);
    // The test for empty is needed because all_of is true for an empty list. A single foreign
    // owner among several is enough to fail.
    return !owners.empty() && std::all_of(owners.begin(), owners.end(), platform::net::isOwnOrRoot);
}

constexpr int ownServerCheckMs = 2000;

}  // namespace

// Replaces every occurrence, one name after the other. None of the names is part of another; a new
// one that contains an existing name would have to stand before it in the table.
QString filledDumpPage(QString page, const DumpPageValues& v) {
    const std::pair<const char*, QString> table[] = {
        {"PLIX_DUMP_PORT", QString::number(v.port)},
        {"PLIX_SHOW_NEW_DUMPS_ON_TOP", boolText(v.showNewDumpsOnTop)},
        {"PLIX_OPEN_WITH_IDE", v.ide},
        {"PLIX_PRESERVE_LOGS", boolText(v.preserveLogs)},
        {"PLIX_DUMP_FONT_SIZE", QString::number(v.fontSize)},
        {"PLIX_MIN_QUERY_DURATION", decimalText(v.minimumQueryDuration)},
        {"PLIX_PAYLOAD_FILTER", v.payloadFilter},
        {"PLIX_DUMPS_COLOR", v.dumpsColor},
        {"PLIX_QUERIES_COLOR", v.queriesColor},
        {"PLIX_JOBS_COLOR", v.jobsColor},
        {"PLIX_VIEWS_COLOR", v.viewsColor},
        {"PLIX_REQUESTS_COLOR", v.requestsColor},
        {"PLIX_LOGS_COLOR", v.logsColor},
        {"PLIX_DUMPS_TOKEN", v.token},
    };
    for (const auto& [placeholder, value] : table) page.replace(QLatin1String(placeholder), value);
    return page;
}

// A page filtered to a hidden kind would have nothing to show, so it falls back to "All". A filter
// that is no kind's label passes through unchanged.
QString effectiveDumpFilter(const QString& filter, const QSet<DumpDisplayKind>& hidden) {
    const std::optional<DumpDisplayKind> kind = dumpDisplayKindFromLabel(filter);
    return kind && hidden.contains(*kind) ? QStringLiteral("All") : filter;
}

std::optional<QString> searchLiteral(const QString& text) {
    // The text is wrapped in an array to let the JSON writer do the quoting, then the brackets are
    // cut off: ["ab"] has 6 bytes, and the 4 from index 1 are "ab" with its quotes. An empty text
    // gives [""], the 4 bytes that are the least accepted.
    const QByteArray encoded = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    if (encoded.size() < 4 || !encoded.startsWith("[\"") || !encoded.endsWith("\"]")) return std::nullopt;
    return QString::fromUtf8(encoded.mid(1, encoded.size() - 2));
}

DumpWebPage::DumpWebPage(QObject* parent) : QWebEnginePage(&dumpsPageProfile(), parent) {}

// Clicked links open in the desktop's own handler and leave the dumps page in place; the view's
// own loads are of another type and go on to the base class.
bool DumpWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type == NavigationTypeLinkClicked && !url.isEmpty()) {
        QDesktopServices::openUrl(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QString redactedPageLine(QString line) {
    // The engine's own lines (a socket that failed) name the address with its token.
    static const QRegularExpression token(QStringLiteral("token=[^&\\s'\"]*"));
    return line.replace(token, QStringLiteral("token=…"));
}

void DumpWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) {
    qCInfo(lcDumpsViewsWeb).noquote() << QStringLiteral("[insights page] ") + redactedPageLine(message);
}

void DumpPageMessageHandler::postMessage(const QVariant&) { qCInfo(lcDumpsViewsWeb, "Unhandled callback callback"); }

DumpWebView::DumpWebView(DumpViewModel& viewModel, const QString& payloadFilter, AppState& appState,
                         InsightsServerLink& link, QWidget* parent)
    : QWebEngineView(parent),
      viewModel_(viewModel),
      appState_(appState),
      link_(link),
      payloadFilter_(payloadFilter),
      hiddenKinds_(appState.hiddenDumpKinds()) {
    setObjectName(QStringLiteral("DumpWebView"));
    // Ownership runs down from the view: it owns the page, the page the channel, and the channel
    // the message handler.
    auto* page = new DumpWebPage(this);
    setPage(page);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("callback"), new DumpPageMessageHandler(channel));
    page->setWebChannel(channel);

    // The page's functions exist once it has loaded: a search before that would name a function the blank page
    // lacks. Each loaded page gets the search text as it is then (a reload forgets the last one).
    connect(this, &QWebEngineView::loadStarted, this, [this] { pageLoaded_ = false; });
    // Text typed during a load is not lost: runSearch() drops it, and this reads the latest text
    // once the page is ready. An empty text is skipped, as a fresh page has no search to clear.
    connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
        pageLoaded_ = ok;
        if (ok && !viewModel_.searchText().isEmpty()) runSearch(viewModel_.searchText());
    });
    ownServerCheck_.setSingleShot(true);
    ownServerCheck_.setInterval(ownServerCheckMs);
    // Polls until the port has an acceptable listener. The reload checks again for itself and
    // restarts the timer if the listener has gone meanwhile.
    connect(&ownServerCheck_, &QTimer::timeout, this, [this] {
        if (ownServerListensOn(PlixConfig::load().apiPort))
            scheduleReload();
        else
            ownServerCheck_.start();
    });
    // Runs inside the constructor, so nobody outside can yet be connected to pageLoadStarted for
    // this load; the queued ones below can be heard.
    loadPage();
    connect(&viewModel_, &DumpViewModel::searchTextChanged, this, &DumpWebView::runSearch);
    connect(&viewModel_, &DumpViewModel::highlightIndexChanged, this, &DumpWebView::highlightNextMatch);
    // The port and the editor reload the page, once for their present values too; the hidden kinds reload it
    // whenever they change (AppState announces only a set that differs).
    scheduleReload();
    scheduleReload();
    connect(&viewModel_, &DumpViewModel::portChanged, this, &DumpWebView::scheduleReload);
    connect(&viewModel_, &DumpViewModel::ideChanged, this, &DumpWebView::scheduleReload);
    connect(&appState_, &AppState::hiddenDumpKindsChanged, this, [this](const QSet<DumpDisplayKind>& hidden) {
        // hiddenKinds_ serves this comparison only; loadPage() asks the AppState for the set
        // itself.
        if (hidden == hiddenKinds_) return;
        hiddenKinds_ = hidden;
        scheduleReload();
    });
}

DumpWebView::~DumpWebView() {
    if (schemeHandler && !pageName_.isEmpty()) schemeHandler->remove(pageName_);
}

// Runs the load from the event loop, after the current handler is done. Calls are not merged, so
// two calls give two loads; those still queued when the view is destroyed are dropped.
void DumpWebView::scheduleReload() {
    QMetaObject::invokeMethod(
        this, [this] { loadPage(); }, Qt::QueuedConnection);
}

// Returns the filled text, or nothing if the template is missing, unreadable or not UTF-8. In
// those cases the page shown before, its name and the load count stay as they were.
std::optional<QString> DumpWebView::loadPage() {
    const QString folder = pageFolder();
    const QString index = folder + QStringLiteral("/index.html");
    if (folder.isEmpty() || !QFileInfo::exists(index)) return std::nullopt;
    const PlixConfig config = PlixConfig::load();
    DumpPageValues values;
    // Another account's listener on the port would be handed the token and could feed the page.
    const bool ownServer = ownServerListensOn(config.apiPort);
    if (ownServer)
        ownServerCheck_.stop();
    else
        ownServerCheck_.start();
    // Port and token go together: without an accepted listener the page gets port 0 and an empty
    // token, and the timer started above brings the reload that fills in the real ones.
    values.port = ownServer ? config.apiPort : 0;
    values.showNewDumpsOnTop = appState_.showNewDumpsOnTop();
    values.ide =
        platform::UserDefaults::standard().string(QStringLiteral("default_ide")).value_or(QStringLiteral("phpstorm"));
    values.preserveLogs = appState_.preservePayloads();
    values.fontSize = config.dumpFontSize;
    values.minimumQueryDuration = config.minimumQueryDuration;
    values.payloadFilter = effectiveDumpFilter(payloadFilter_, appState_.hiddenDumpKinds());
    values.dumpsColor = config.dumpsColor;
    values.queriesColor = config.queriesColor;
    values.jobsColor = config.jobsColor;
    values.viewsColor = config.viewsColor;
    values.requestsColor = config.requestsColor;
    values.logsColor = config.logsColor;
    values.token = ownServer ? link_.dumpsToken() : QString();

    QFile file(index);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcDumpsViewsWeb).noquote() << QStringLiteral("Error loading HTML: ") + file.errorString();
        return std::nullopt;
    }
    const std::optional<QString> text = decodeValidUtf8(file.readAll());
    if (!text) {
        qCInfo(lcDumpsViewsWeb, "Error loading HTML: the page is not valid UTF-8");
        return std::nullopt;
    }
    lastPage_ = filledDumpPage(*text, values);
    // Makes sure the profile, and with it schemeHandler, exists before the pointer is used below.
    dumpsPageProfile();
    // The old page goes before the new one is added, so the handler holds at most one page for
    // each view.
    if (!pageName_.isEmpty()) schemeHandler->remove(pageName_);
    pageName_ = schemeHandler->add({lastPage_.toUtf8(), folder});
    ++loadCount_;
    // For the name "3" the path is /3/index.html, so the page's relative links resolve below /3/
    // and reach the handler with the same name.
    load(QUrl(QStringLiteral("%1://page/%2/index.html").arg(QLatin1String(dumpsPageScheme), pageName_)));
    emit pageLoadStarted(loadCount_);
    return lastPage_;
}

void DumpWebView::evaluate(const QString& script) {
    // Errors come back as a marked text, so that a failed evaluation is reported.
    static const QString marker = QStringLiteral("\x01plix-js-error:");
    // Both arguments go into one arg() call, which fills the places in a single pass; chained
    // calls would also replace a "%2" that occurs in the searched text. A script that succeeds
    // returns null, which reads as an empty text and is not reported.
    page()->runJavaScript(
        QStringLiteral("(function(){try{%1;return null;}catch(e){return '%2'+String(e);}})()").arg(script, marker),
        [](const QVariant& result) {
            const QString text = result.toString();
            if (text.startsWith(marker))
                qCInfo(lcDumpsViewsWeb).noquote() << QStringLiteral("Error evaluating JS: ") + text.mid(marker.size());
        });
}

void DumpWebView::runSearch(const QString& text) {
    if (!pageLoaded_) return;  // the load that is under way applies it
    const std::optional<QString> literal = searchLiteral(text);
    if (!literal) {
        qCInfo(lcDumpsViewsWeb, "Error: Unable to encode searchText as JSON");
        return;
    }
    // The literal brings its own quotes: searching for red runs searchDumps("red"). An empty text
    // is passed on as well, when the page has loaded.
    evaluate(QStringLiteral("searchDumps(") + *literal + ')');
}

void DumpWebView::highlightNextMatch() {
    // A request made during a load is dropped and, unlike a search, not made up for afterwards.
    if (pageLoaded_) evaluate(QStringLiteral("highlightNext()"));
}

}  // namespace plix
