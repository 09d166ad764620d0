/*
 * Shows a mail's body in a web view fed from memory under a private URL scheme. ContentView holds
 * the HTML/Text buttons and a ContentWebView, which reads the parts from the mail, hands one of
 * them as a page to the scheme handler and loads the address made from the name it gets back. The
 * views share one profile, and with it one handler and one interceptor, created on first use. The
 * scheme has to be registered before the application object exists, the profile made after it.
 * Clicked links leave through the desktop, and source text opens in separate windows.
 */
#include "app/mail/views/web/MailContentView.h"

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHash>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailSourceFiles.h"

namespace plix {

namespace {

QByteArray schemeName() { return QByteArray(mailContentScheme); }

// The bodies of the panes now showing, by page name. A page is served from memory, so a body of any size loads.
class MailSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Names count up from "1" across all panes and are not reused, so an address from an earlier
    // load cannot bring up a later body. The UTF-8 bytes match the charset that requestStarted()
    // announces.
    QString add(const QString& html) {
        const QString name = QString::number(++next_);
        pages_.insert(name, html.toUtf8());
        return name;
    }
    void remove(const QString& name) { pages_.remove(name); }

    // The path of the address is the page name: "plix-mail:3" looks up "3". A name already
    // removed, or a method other than GET, ends as not found.
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const auto found = pages_.constFind(job->requestUrl().path());
        if (job->requestMethod() != "GET" || found == pages_.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job owns the buffer, so it lasts as long as the reply needs it. It holds its own
        // reference to the bytes, so a remove() during the reply does not pull them away.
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
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!mailContentMayLoad(info.requestUrl())) info.block(true);
    }
};

// Null until mailContentProfile() has run once, which is why ContentWebView::load() calls that
// before it uses the handler. The profile owns it.
MailSchemeHandler* schemeHandler = nullptr;

}  // namespace

// The static makes later calls do nothing, so a scheme is registered once however many callers
// ask.
void registerMailContentScheme() {
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(schemeName());
        // Path syntax has no host part: all that follows "plix-mail:" is the path, which the
        // handler uses as its key.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        // Each page its own opaque origin: nothing it loads can read another page or anything of ours.
        scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

// Only sets the factory; no view or profile is made here, so this can run before the application
// object exists.
void installMailContentViews() {
    registerMailContentScheme();
    MailBodyPane::maker() = [](std::shared_ptr<CDMail> mail, QWidget* parent) -> MailBodyPane* {
        return new ContentView(std::move(mail), parent);
    };
}

bool mailContentMayLoad(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String(mailContentScheme) || scheme == QLatin1String("data");
}

// Built on the first call and then reused. It is a child of qApp, so that call has to come after
// the application object is made.
QWebEngineProfile& mailContentProfile() {
    static QWebEngineProfile* profile = [] {
        // Off the record: nothing of a mail is kept on disk.
        auto* p = new QWebEngineProfile(qApp);
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        auto* settings = p->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        // The interceptor and the handler are children of the profile and go with it.
        p->setUrlRequestInterceptor(new MailRequestInterceptor(p));
        schemeHandler = new MailSchemeHandler(p);
        p->installUrlSchemeHandler(schemeName(), schemeHandler);
        return p;
    }();
    return *profile;
}

ContentWebPage::ContentWebPage(QObject* parent) : QWebEnginePage(&mailContentProfile(), parent) {}

// Returning false cancels the navigation, so the mail stays in place. The pane's own load() is not
// a clicked link and takes the base class's way.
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
    // Deletion is deferred because the page is still running its own method here. An empty address
    // opens nothing, but the page goes all the same.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!url.isEmpty()) QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};

}  // namespace

// The engine asks for the new window before it tells the address, so a page has to exist to
// receive it. As a child of this page, the catcher goes with it even if no address ever arrives.
QWebEnginePage* ContentWebPage::createWindow(WebWindowType) { return new LinkCatcherPage(this); }

ContentWebView::ContentWebView(std::shared_ptr<CDMail> mail, QWidget* parent)
    : QWebEngineView(parent), mail_(std::move(mail)) {
    // The page comes before load(): it carries the mail profile, the one on which the scheme's
    // handler is installed.
    setPage(new ContentWebPage(this));
    load();
}

// The handler keeps a body until its pane gives it back, here or at the next load(); otherwise the
// bytes would stay for the handler's lifetime.
ContentWebView::~ContentWebView() {
    if (schemeHandler && !page_.isEmpty()) schemeHandler->remove(page_);
}

// Starts again from HTML, so "Text" chosen for one mail does not carry over to the next.
void ContentWebView::setMail(std::shared_ptr<CDMail> mail) {
    mail_ = std::move(mail);
    shown_ = MailBody::html;
    load();
}

// A click on the part already shown does not load it again.
void ContentWebView::showBody(MailBody body) {
    if (!bodies_.contains(body) || body == shown_) return;
    shown_ = body;
    load();
}

void ContentWebView::load() {
    (void)mailContentProfile();
    if (!page_.isEmpty()) schemeHandler->remove(page_);
    // A missing part and an empty one count the same: neither gets into bodies_.
    const QString html = mail_ ? mailPart(*mail_, MailPart::html).value_or(QString()) : QString();
    const QString text = mail_ ? mailPart(*mail_, MailPart::text).value_or(QString()) : QString();
    bodies_.clear();
    if (!html.isEmpty()) bodies_ << MailBody::html;
    if (!text.isEmpty()) bodies_ << MailBody::text;
    // Falls back to the first part there is. With only text, bodies_ is {text} and shown_ turns
    // from html to text; with neither part, html stays and the page is empty.
    if (!bodies_.contains(shown_)) shown_ = bodies_.value(0, MailBody::html);
    page_ = schemeHandler->add(shown_ == MailBody::text ? mailTextPage(text) : html);
    QUrl url;
    url.setScheme(QString::fromLatin1(mailContentScheme));
    url.setPath(page_);
    // Qualified because the load() without arguments declared in this class hides the base class's
    // overloads.
    QWebEngineView::load(url);
}

void ContentWebView::adjustContextMenu(QMenu* menu) {
    const auto actions = menu->actions();
    if (!actions.isEmpty()) menu->removeAction(actions.first());
    // Read after the removal, so this is the former second entry. Inserting each action before it
    // keeps their order: Back, Forward, Reload becomes HTML source, Raw content, separator,
    // Forward, Reload. When null, insertAction() appends.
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

// popup() returns at once, so the menu lives on the heap and deletes itself on closing.
void ContentWebView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    adjustContextMenu(menu);
    menu->popup(event->globalPos());
}

// The title is the key, and must match the menu's wording exactly. Without a mail or the part
// asked for, the window still opens, empty.
QWidget* ContentWebView::openSource(const QString& title) {
    std::optional<QString> text;
    if (title == QLatin1String("HTML source")) {
        text = mail_ ? mailPart(*mail_, MailPart::html) : std::nullopt;
    } else if (title == QLatin1String("Raw content")) {
        text = mail_ ? mailPart(*mail_, MailPart::raw) : std::nullopt;
    } else {
        return nullptr;
    }
    return openSourceWindow(title, text.value_or(QString()));
}

// The window has no parent and deletes itself when closed, so a caller must not keep the returned
// pointer beyond that.
QWidget* openSourceWindow(const QString& title, const QString& text) {
    auto* window = new QWidget(nullptr, Qt::Window);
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
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centred in the area the desktop leaves free: in 1920 by 1080 at the origin, a 1000 by
        // 600 frame gets its top left at (460, 240).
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
    : MailBodyPane(parent),
      choice_(new QWidget(this)),
      buttons_(new QButtonGroup(this)),
      webView_(new ContentWebView(std::move(mail), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* row = new QHBoxLayout(choice_);
    // In line with the text page's margin.
    row->setContentsMargins(12, 4, 12, 0);
    row->setSpacing(0);
    const std::pair<MailBody, QString> parts[] = {{MailBody::html, QStringLiteral("HTML")},
                                                  {MailBody::text, QStringLiteral("Text")}};
    for (const auto& [body, title] : parts) {
        auto* button = new QToolButton(choice_);
        button->setText(title);
        button->setCheckable(true);
        button->setAutoRaise(false);
        // The enum value is the button's id, so a click's id converts straight back to a MailBody
        // and redrawChoice() finds the button by the same number.
        buttons_->addButton(button, int(body));
        row->addWidget(button);
    }
    row->addStretch(1);
    // idClicked comes from the user's clicks only, so setChecked() in redrawChoice() does not call
    // showBody() again.
    connect(buttons_, &QButtonGroup::idClicked, this, [this](int id) { webView_->showBody(MailBody(id)); });
    layout->addWidget(choice_);
    layout->addWidget(webView_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    redrawChoice();
}

void ContentView::setMail(std::shared_ptr<CDMail> mail) {
    // The view goes first: redrawChoice() reads the parts its load() has just found.
    webView_->setMail(std::move(mail));
    redrawChoice();
}

void ContentView::redrawChoice() {
    choice_->setVisible(webView_->bodies().size() > 1);
    if (QAbstractButton* shown = buttons_->button(int(webView_->shownBody()))) shown->setChecked(true);
}

// Walks the matches in order, copying the text between them escaped and wrapping each address in a
// link. Line breaks survive through the page's "pre-wrap" style.
QString mailTextPage(const QString& text) {
    // Web addresses with their scheme or "www.", "mailto:" and bare mail addresses; trailing punctuation stays
    // text, as in "see https://example.test/a."
    static const QRegularExpression link(
        QStringLiteral(R"((?:(?:https?|ftp)://|mailto:|www\.)[^\s<>"']+|[\w.+-]+@[\w-]+(?:\.[\w-]+)+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString body;
    // The end of what has been written to body so far.
    qsizetype at = 0;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString address = match.captured(0);
        while (!address.isEmpty() && QStringLiteral(".,;:!?)]}").contains(address.back())) address.chop(1);
        if (address.isEmpty()) continue;
        body += text.mid(at, match.capturedStart(0) - at).toHtmlEscaped();
        QString href = address;
        if (href.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            href.prepend(QStringLiteral("http://"));
        else if (!href.contains(QLatin1String(":")) && href.contains(QLatin1Char('@')))
            href.prepend(QStringLiteral("mailto:"));
        // Both values go into one arg() call, which fills the markers in a single pass; with
        // chained calls, a "%2F" inside an address would be taken for the second marker.
        body += QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), address.toHtmlEscaped());
        at = match.capturedStart(0) + address.size();
    }
    body += text.mid(at).toHtmlEscaped();
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
               "body{margin:12px;font-family:sans-serif;font-size:14px;line-height:1.45;color:#222;background:#fff}"
               "pre{margin:0;font:inherit;white-space:pre-wrap;overflow-wrap:anywhere}"
               "</style></head><body><pre>") +
           body + QStringLiteral("</pre></body></html>");
}

}  // namespace plix
