#include "app/foundation/views/SourceView.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QStyle>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/foundation/views/SimpleWebView.h"

namespace plix {

namespace {
constexpr int maximumSourceWidth = 600;
}

QString sourceViewHtml(const QString& sourceCode) {
    QString escaped = sourceCode;
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return QStringLiteral("<pre>") + escaped + QStringLiteral("</pre>");
}

SourceView::SourceView(QString sourceCode, QWidget* parent)
    : QWidget(parent),
      sourceCode_(std::move(sourceCode)),
      webView_(new SimpleWebView(sourceViewHtml(sourceCode_), this)) {
    webView_->setMaximumWidth(maximumSourceWidth);
    webView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* layout = new QHBoxLayout(this);
    const int padding = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    layout->setContentsMargins(padding, padding, padding, padding);
    // Stretches on both sides keep the capped view centred.
    layout->addStretch(1);
    layout->addWidget(webView_, 1000);
    layout->addStretch(1);

    // The page is drawn on the same text background as the margins around it.
    const QColor textBackground = palette().color(QPalette::Base);
    QPalette background = palette();
    background.setColor(QPalette::Window, textBackground);
    setPalette(background);
    setAutoFillBackground(true);
    webView_->webView()->page()->setBackgroundColor(textBackground);
}

void SourceView::setSourceCode(const QString& sourceCode) {
    sourceCode_ = sourceCode;
    webView_->setHtmlString(sourceViewHtml(sourceCode_));
}

}  // namespace plix
