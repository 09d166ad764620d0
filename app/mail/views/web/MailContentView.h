#pragma once
// The HTML body of one caught mail. A mail's HTML comes from outside, so it is shown with JavaScript off, from a
// scheme of our own whose pages have an opaque origin, on a profile that refuses every load but that scheme and
// "data:" (no remote images, no form posts, nothing that reaches our loopback servers). A clicked link goes to
// the desktop's handler and the pane keeps the mail. The context menu starts with "HTML source" and "Raw content",
// which open the mail's text in a window of its own. A mail without HTML shows its text part, escaped, wrapped and
// with its addresses as links; a mail with both parts offers both.
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <memory>

#include "app/mail/views/MailBodyPane.h"

class QButtonGroup;
class QMenu;
class QWidget;

namespace plix {

class CDMail;

// The scheme the mail bodies are served from. Registered before the application object exists.
inline constexpr char mailContentScheme[] = "plix-mail";
void registerMailContentScheme();
// Makes the Mail window's bodies these views; the scheme registered first.
void installMailContentViews();

// The page of a text part: the text escaped, wrapped at the pane's width, its web and mail addresses links.
QString mailTextPage(const QString& text);

// The parts a body can show.
enum class MailBody { html, text };

// Whether a load of that address may leave the pane's page: only our scheme and "data:".
bool mailContentMayLoad(const QUrl& url);

// The profile every mail body is shown on: in memory, JavaScript and plugins off, the interceptor installed.
QWebEngineProfile& mailContentProfile();

class ContentWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit ContentWebPage(QObject* parent = nullptr);

protected:
    // A clicked link with an address is opened by the desktop; every other navigation stays in the pane (where
    // the profile's interceptor still refuses what is not the mail itself).
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // A link that asks for a new window is a clicked link too.
    QWebEnginePage* createWindow(WebWindowType type) override;
};

class ContentWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit ContentWebView(std::shared_ptr<CDMail> mail, QWidget* parent = nullptr);
    ~ContentWebView() override;

    const std::shared_ptr<CDMail>& mail() const { return mail_; }
    // Shows the mail's HTML, its text when it has no HTML, an empty page when it has neither.
    void setMail(std::shared_ptr<CDMail> mail);
    // The parts the mail has, HTML first; and the one shown.
    QList<MailBody> bodies() const { return bodies_; }
    MailBody shownBody() const { return shown_; }
    // Shows that part when the mail has it.
    void showBody(MailBody body);

    // The menu the pane shows: its first entry gives way to "HTML source", "Raw content" and a separator.
    void adjustContextMenu(QMenu* menu);
    // "HTML source" opens the HTML, "Raw content" the message as received; another title does nothing. The
    // window opened, else null; it is its own and goes when closed.
    QWidget* openSource(const QString& title);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void load();

    std::shared_ptr<CDMail> mail_;
    QString page_;  // the page's name in the scheme's handler
    QList<MailBody> bodies_;
    MailBody shown_ = MailBody::html;
};

// A window showing the text as text, read-only and monospaced, at least 1000 by 600.
QWidget* openSourceWindow(const QString& title, const QString& text);

// The body, growing to any height; above it, for a mail with both parts, the choice of "HTML" or "Text".
class ContentView : public MailBodyPane {
    Q_OBJECT
public:
    explicit ContentView(std::shared_ptr<CDMail> mail, QWidget* parent = nullptr);
    ContentWebView* webView() const { return webView_; }
    void setMail(std::shared_ptr<CDMail> mail) override;
    QWidget* bodyChoice() const { return choice_; }
    QButtonGroup* bodyButtons() const { return buttons_; }

private:
    void redrawChoice();

    QWidget* choice_;
    QButtonGroup* buttons_;
    ContentWebView* webView_;
};

}  // namespace plix
