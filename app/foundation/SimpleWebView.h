#pragma once
// A web view showing one HTML string; every change of the string loads it again, without a base URL.
#include <QString>
#include <QWidget>

class QWebEngineView;

namespace plix {

class SimpleWebView : public QWidget {
    Q_OBJECT

public:
    explicit SimpleWebView(QString htmlString = {}, QWidget* parent = nullptr);

    const QString& htmlString() const { return htmlString_; }
    void setHtmlString(const QString& html);

    QWebEngineView* webView() const { return webView_; }

private:
    void update();

    QString htmlString_;
    QWebEngineView* webView_;
};

}  // namespace plix
