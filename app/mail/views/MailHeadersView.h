#pragma once
// The inspector pane of one caught mail: every header line of the mail in a one-column table, by header name.
#include <QList>
#include <QTextEdit>
#include <QWidget>

#include <memory>

class QTableWidget;

namespace plix {

class CDMail;
class CDMailHeader;

// The mail's headers by name ascending, compared by Unicode scalar values, a missing name as the empty one;
// headers of one name keep the order they were stored in.
QList<std::shared_ptr<CDMailHeader>> sortedHeaders(const CDMail& mail);
// A row of the table: "Name: value" (the stored line, which holds the name; a line without it gets it in front).
QString headerRowText(const CDMailHeader& header);

// One row's line, selectable, wrapped at word boundaries and, for a word longer than the row (a Message-ID, a
// signature), anywhere in it.
class HeaderLineView : public QTextEdit {
    Q_OBJECT
public:
    explicit HeaderLineView(const QString& text, QWidget* parent = nullptr);
    // The line as the mail holds it (the view shows its line breaks as its own).
    QString text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QString text_;
};

class HeadersView : public QWidget {
    Q_OBJECT
public:
    explicit HeadersView(std::shared_ptr<CDMail> mail, QWidget* parent = nullptr);
    void setMail(std::shared_ptr<CDMail> mail);
    QTableWidget* table() const { return table_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fill();
    void fitRows();

    std::shared_ptr<CDMail> mail_;
    QTableWidget* table_;
};

class MailInspectorView : public QWidget {
    Q_OBJECT
public:
    explicit MailInspectorView(std::shared_ptr<CDMail> mail, QWidget* parent = nullptr);
    HeadersView* headersView() const { return headers_; }

private:
    HeadersView* headers_;
};

}  // namespace plix
