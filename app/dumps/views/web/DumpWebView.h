#pragma once
// The web view of the Insights window: the page of the resource folder "DumpServerVueApp", its placeholders filled
// with the current settings, served from a scheme of our own (any size loads, and the page's relative references
// resolve inside its folder). The view asks the page to search and to move to the next match; the page gets its
// data and the window's commands from the internal API server's "/ws" socket.
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

#include "app/dumps/views/DumpPageView.h"
#include "app/dumps/kinds/DumpDisplayKind.h"

namespace plix {

class AppState;
class DumpViewModel;
class InsightsServerLink;
struct PlixConfig;

inline constexpr char dumpsPageScheme[] = "plix-dumps";
inline const QString dumpsPageFolder = QStringLiteral("DumpServerVueApp");
// Registered before the application object exists.
void registerDumpsPageScheme();
// Makes the Insights window's page this view; the scheme registered first.
void installDumpWebViews();

// What the page's placeholders are filled with.
struct DumpPageValues {
    qint64 port = 2304;
    bool showNewDumpsOnTop = false;
    QString ide;
    bool preserveLogs = false;
    qint64 fontSize = 14;
    double minimumQueryDuration = 0;
    QString payloadFilter;
    QString dumpsColor, queriesColor, jobsColor, viewsColor, requestsColor, logsColor;
    QString token;  // "/ws" and "/dumps" want it
};
// Every occurrence of each placeholder replaced, in their fixed order.
QString filledDumpPage(QString page, const DumpPageValues& values);
// A filter naming a hidden kind shows everything.
QString effectiveDumpFilter(const QString& filter, const QSet<DumpDisplayKind>& hidden);
// The text as one JSON string literal, quotes included; nothing when it cannot be encoded.
std::optional<QString> searchLiteral(const QString& text);

// A console line of the page as the log gets it: no "/ws" or "/dumps" token in it.
QString redactedPageLine(QString line);

class DumpWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit DumpWebPage(QObject* parent = nullptr);

protected:
    // A clicked link (a source location in the editor) goes to the desktop; the page stays.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // The page's console lines go to the application's log, marked as the page's.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;
};

// What the page sends back over its channel: only logged.
class DumpPageMessageHandler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void postMessage(const QVariant& body);
};

class DumpWebView : public QWebEngineView, public DumpPageView {
    Q_OBJECT
public:
    // The page folder; the application's resources unless set (tests point it at a fixture).
    static inline std::function<QString()> pageFolderOverride;
    // link gives the "/ws" token at each load. The page connects to 127.0.0.1 itself and cannot ask whose server
    // it reached: it gets the port and the token only while the kernel says the listener there is this user's (or
    // root's), and is loaded again once it is.
    DumpWebView(DumpViewModel& viewModel, const QString& payloadFilter, AppState& appState, InsightsServerLink& link,
                QWidget* parent = nullptr);
    ~DumpWebView() override;

    // A new filter is only remembered for the next load; the page hears of it through the server.
    void setPayloadFilter(const QString& filter) override { payloadFilter_ = filter; }
    QWidget* widget() override { return this; }
    QString payloadFilter() const { return payloadFilter_; }

    // Reads, fills and loads the page; the filled text, or nothing when there was no page to load.
    std::optional<QString> loadPage();
    void runSearch(const QString& text);
    void highlightNextMatch();
    // Loads started so far.
    int loadCount() const { return loadCount_; }
    // The filled text of the last load.
    QString lastPage() const { return lastPage_; }

signals:
    void pageLoadStarted(int count);

private:
    void scheduleReload();
    void evaluate(const QString& script);

    DumpViewModel& viewModel_;
    AppState& appState_;
    InsightsServerLink& link_;
    QString payloadFilter_;
    QSet<DumpDisplayKind> hiddenKinds_;  // as last announced: an equal set reloads nothing
    QString pageName_;  // in the scheme's handler
    QString lastPage_;
    int loadCount_ = 0;
    bool pageLoaded_ = false;
    QTimer ownServerCheck_;  // while the port is another account's, or nobody's
};

}  // namespace plix
