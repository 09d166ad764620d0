#pragma once
// A web view showing one HTML string; every change of the string loads it again, without a base URL.
#include <QString>
#include <QWidget>

#include <memory>

class QTemporaryDir;

class QWebEngineView;

namespace plix {

class SimpleWebView : public QWidget {
    Q_OBJECT

public:
    explicit SimpleWebView(QString htmlString = {}, QWidget* parent = nullptr);
    ~SimpleWebView() override;

    const QString& htmlString() const { return htmlString_; }
    void setHtmlString(const QString& html);

    QWebEngineView* webView() const { return webView_; }

private:
    void update();

    QString htmlString_;
    QWebEngineView* webView_;
    std::unique_ptr<QTemporaryDir> largePageFolder_;
};

}  // namespace plix
