/*
 * Shows a mail's HTML in a web view that is fed from memory and kept off the network. Each view
 * puts its body into one shared scheme handler under a fresh page name and loads the address made
 * of the scheme and that name; the handler answers the engine's request from its table. One
 * profile, made on first use, carries the settings, the request filter and the handler for all
 * pages. Clicked links go to the desktop, and the context menu opens the mail's source in a plain
 * text window. The scheme has to be registered before all this.
 */
#include "app/mail/views/MailContentView.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHash>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "app/foundation/PersistenceController.h"

namespace plix {

namespace {

QByteArray schemeName() { return QByteArray(mailContentScheme); }

// The bodies of the panes now showing, by page name. A page is served from memory, so a body of any size loads.
class MailSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Names count up from 1 and are not used again, so a late request for a removed page finds
    // nothing rather than another mail.
    QString add(const QString& html) {
        const QString name = QString::number(++next_);
        pages_.insert(name, html.toUtf8());
        return name;
    }
    void remove(const QString& name) { pages_.remove(name); }

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const auto found = pages_.constFind(job->requestUrl().path());
        // Only a GET for a page still in the table is served; a request that comes after remove()
        // fails as not found.
        if (job->requestMethod() != "GET" || found == pages_.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // A child of the job, so it lives as long as the engine may read from it. It shares the
        // bytes of the table, which stay valid if the page is removed during the load.
        auto* buffer = new QBuffer(job);
        buffer->setData(*found);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }

private:
    QHash<QString, QByteArray> pages_;
    quint64 next_ = 0;
};

class MailRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // Runs for each request of the profile, so an image at an https address in a mail is blocked
    // before it is fetched.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!mailContentMayLoad(info.requestUrl())) info.block(true);
    }
};

// Null until mailContentProfile() has run; the profile owns the object.
MailSchemeHandler* schemeHandler = nullptr;

}  // namespace

void registerMailContentScheme() {
    // The static makes repeated calls harmless. Qt wants custom schemes registered before the
    // application object is created, so the first call belongs at the start of the program.
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(schemeName());
        // Path syntax has no host: all that follows the colon is the path, which is the page name
        // the handler looks up.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        // Each page its own opaque origin: nothing it loads can read another page or anything of ours.
        scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

// A list of what may load: http, https, file and an address without a scheme are all refused.
// Images inside the mail as data: addresses still show.
bool mailContentMayLoad(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String(mailContentScheme) || scheme == QLatin1String("data");
}

QWebEngineProfile& mailContentProfile() {
    // Its parent is qApp, so the first call has to come after the application object exists.
    static QWebEngineProfile* profile = [] {
        // Off the record: nothing of a mail is kept on disk.
        auto* p = new QWebEngineProfile(qApp);
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        auto* settings = p->settings();
        // Set on the profile, so they hold for the pages of both classes below.
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        p->setUrlRequestInterceptor(new MailRequestInterceptor(p));
        schemeHandler = new MailSchemeHandler(p);
        p->installUrlSchemeHandler(schemeName(), schemeHandler);
        return p;
    }();
    return *profile;
}

ContentWebPage::ContentWebPage(QObject* parent) : QWebEnginePage(&mailContentProfile(), parent) {}

// A clicked link opens on the desktop and the mail stays in place. Other navigation, such as the
// view's own load, goes on to the base class.
bool ContentWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type == NavigationTypeLinkClicked && !url.isEmpty()) {
        QDesktopServices::openUrl(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

namespace {

// Takes the first address a new window would be opened at to the desktop, and goes.
class LinkCatcherPage : public QWebEnginePage {
public:
    explicit LinkCatcherPage(QObject* parent) : QWebEnginePage(&mailContentProfile(), parent) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!url.isEmpty()) QDesktopServices::openUrl(url);
        // Deleted later and not here, because the engine is still inside a call on this page.
        deleteLater();
        return false;
    }
};

}  // namespace

// The engine asks for a page before it says which address goes there, so a short-lived one is made
// to receive it. As a child of this page it is also freed if no address ever comes.
QWebEnginePage* ContentWebPage::createWindow(WebWindowType) { return new LinkCatcherPage(this); }

ContentWebView::ContentWebView(std::shared_ptr<CDMail> mail, QWidget* parent)
    : QWebEngineView(parent), mail_(std::move(mail)) {
    setPage(new ContentWebPage(this));
    load();
}

ContentWebView::~ContentWebView() {
    // Without this the body would stay in the handler's table after its view is gone.
    if (schemeHandler && !page_.isEmpty()) schemeHandler->remove(page_);
}

void ContentWebView::setMail(std::shared_ptr<CDMail> mail) {
    mail_ = std::move(mail);
    load();
}

void ContentWebView::load() {
    (void)mailContentProfile();
    // The old body goes before the new one gets its name, so a view holds one entry at most. The
    // new name also makes a new address for each mail. No mail, or one without HTML, gives an
    // empty page.
    if (!page_.isEmpty()) schemeHandler->remove(page_);
    page_ = schemeHandler->add(mail_ ? mail_->html().value_or(QString()) : QString());
    QUrl url;
    url.setScheme(QString::fromLatin1(mailContentScheme));
    url.setPath(page_);
    // Named in full because the load() of this class hides those of the base.
    QWebEngineView::load(url);
}

// Swaps the menu's first entry for the two source entries and a separator: A, B, C becomes HTML
// source, Raw content, separator, B, C.
void ContentWebView::adjustContextMenu(QMenu* menu) {
    const auto actions = menu->actions();
    if (!actions.isEmpty()) menu->removeAction(actions.first());
    // Null when the menu is empty by now, and insertAction then appends.
    QAction* before = menu->actions().value(0);
    for (const QString& title : {QStringLiteral("HTML source"), QStringLiteral("Raw content")}) {
        auto* action = new QAction(title, menu);
        connect(action, &QAction::triggered, this, [this, title] { openSource(title); });
        menu->insertAction(before, action);
    }
    auto* separator = new QAction(menu);
    separator->setSeparator(true);
    menu->insertAction(before, separator);
}

void ContentWebView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    adjustContextMenu(menu);
    menu->popup(event->globalPos());
}

// The menu title is also the key, so the texts here must match those in adjustContextMenu(). An
// unknown title opens nothing and returns null; a mail without the asked text opens an empty
// window.
QWidget* ContentWebView::openSource(const QString& title) {
    std::optional<QString> text;
    if (title == QLatin1String("HTML source")) {
        text = mail_ ? mail_->html() : std::nullopt;
    } else if (title == QLatin1String("Raw content")) {
        text = mail_ ? mail_->raw() : std::nullopt;
    } else {
        return nullptr;
    }
    return openSourceWindow(title, text.value_or(QString()));
}

QWidget* openSourceWindow(const QString& title, const QString& text) {
    auto* window = new QWidget(nullptr, Qt::Window);
    // The window has no parent and outlives the mail view. It is deleted on closing, so a caller
    // must not keep the pointer beyond that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Plain text: whatever markup or entities the mail holds show as the characters they are.
    auto* edit = new QPlainTextEdit(window);
    edit->setReadOnly(true);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setPlainText(text);
    layout->addWidget(edit);
    window->setMinimumSize(1000, 600);
    window->resize(1000, 600);
    // Centres the window on the primary screen, leaving out panels and docks; without a screen its
    // place is left to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

ContentView::ContentView(std::shared_ptr<CDMail> mail, QWidget* parent)
    : QWidget(parent), webView_(new ContentWebView(std::move(mail), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(webView_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The same web view is kept and only loads another page.
void ContentView::setMail(std::shared_ptr<CDMail> mail) { webView_->setMail(std::move(mail)); }

}  // namespace plix
