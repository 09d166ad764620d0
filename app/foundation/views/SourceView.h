#pragma once
// A block of source text shown verbatim in a web view: preformatted, at most 600 pixels wide and centred, on the
// text background colour.
#include <QString>
#include <QWidget>

namespace plix {

class SimpleWebView;

// "<pre>" + the text with "<" and ">" escaped + "</pre>"; "&" stays, so entities in the text show as characters.
QString sourceViewHtml(const QString& sourceCode);

class SourceView : public QWidget {
    Q_OBJECT

public:
    explicit SourceView(QString sourceCode = {}, QWidget* parent = nullptr);

    const QString& sourceCode() const { return sourceCode_; }
    void setSourceCode(const QString& sourceCode);

    SimpleWebView* webView() const { return webView_; }

private:
    QString sourceCode_;
    SimpleWebView* webView_;
};

}  // namespace plix
