#include "app/mail/views/MailHeadersView.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailFetch.h"

namespace plix {

QList<std::shared_ptr<CDMailHeader>> sortedHeaders(const CDMail& mail) {
    auto headers = headerSet(mail);
    // UTF-8 bytes order as the scalar values do; UTF-16 units would not past the surrogates.
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
        return a->key().value_or(QString()).toUtf8() < b->key().value_or(QString()).toUtf8();
    });
    return headers;
}

QString headerRowText(const CDMailHeader& header) {
    const QString key = header.key().value_or(QString());
    const QString line = header.line().value_or(QString());
    // Records of older mail servers kept only the value in the line.
    if (key.isEmpty() ||
        (line.startsWith(key, Qt::CaseInsensitive) && line.mid(key.size()).startsWith(QLatin1Char(':'))))
        return line;
    return key + QStringLiteral(": ") + line;
}

HeaderLineView::HeaderLineView(const QString& text, QWidget* parent) : QTextEdit(parent), text_(text) {
    setReadOnly(true);
    setAcceptRichText(false);
    setPlainText(text);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The row's own background shows through, as behind a label.
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    document()->setDocumentMargin(4);
}

int HeaderLineView::heightForWidth(int width) const {
    std::unique_ptr<QTextDocument> laidOut(document()->clone());
    laidOut->setDefaultFont(font());
    laidOut->setTextWidth(width);
    return int(std::ceil(laidOut->size().height()));
}

HeadersView::HeadersView(std::shared_ptr<CDMail> mail, QWidget* parent)
    : QWidget(parent), mail_(std::move(mail)), table_(new QTableWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(table_);
    table_->setColumnCount(1);
    table_->setHorizontalHeaderLabels({QStringLiteral("Header")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    table_->verticalHeader()->hide();
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    fill();
}

void HeadersView::setMail(std::shared_ptr<CDMail> mail) {
    mail_ = std::move(mail);
    fill();
}

void HeadersView::fill() {
    table_->clearContents();
    const auto headers = mail_ ? sortedHeaders(*mail_) : QList<std::shared_ptr<CDMailHeader>>();
    table_->setRowCount(int(headers.size()));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    for (int row = 0; row < headers.size(); ++row) {
        auto* label = new HeaderLineView(headerRowText(*headers[row]));
        label->setFont(font);
        table_->setCellWidget(row, 0, label);
    }
    fitRows();
}

void HeadersView::fitRows() {
    // A cell widget gets the column's width less the grid line the table draws on its right: the text wraps at that
    // width, so a line that just fits the column would wrap there and lose its second line under a one-line row.
    const int width = table_->columnWidth(0) - (table_->showGrid() ? 1 : 0);
    for (int row = 0; row < table_->rowCount(); ++row) {
        if (auto* label = qobject_cast<HeaderLineView*>(table_->cellWidget(row, 0)))
            table_->setRowHeight(row, label->heightForWidth(width));
    }
}

void HeadersView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The column takes its new width once the table has laid out.
    QTimer::singleShot(0, this, [this] { fitRows(); });
}

MailInspectorView::MailInspectorView(std::shared_ptr<CDMail> mail, QWidget* parent)
    : QWidget(parent), headers_(new HeadersView(std::move(mail), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(headers_);
}

}  // namespace plix
