#pragma once
// The list column of the Mail window: a list model over the mail model's paged list of the chosen mailbox, and
// the row that draws one mail. The view asks only for the rows it shows, so opening and scrolling cost the same
// whatever the store holds.
#include <QAbstractListModel>
#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QStyledItemDelegate>

#include <optional>

#include "app/mail/MailViewModel.h"

namespace plix {

// "HH:mm" for today, else "dd.MM.yyyy", in local time; "–" without a date.
QString mailRowDate(const std::optional<QDateTime>& date, const QDate& today = QDate::currentDate());
// Sender, date and subject as a row shows them, "–" for each one missing.
QStringList mailRowTexts(const MailViewModel::ListedMail& mail, const QDate& today = QDate::currentDate());

// One column, one row per mail of the selected mailbox, in the model's order; it starts again whenever the
// model's list changes.
class MailListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { senderRole = Qt::UserRole + 1, dateRole, subjectRole, rowRole };

    explicit MailListModel(MailViewModel& viewModel, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the subject; the tool tip: sender and subject.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    MailViewModel& viewModel_;
};

// Draws one mail in two lines: the sender and, at the right, the date; the subject below, heavier. Every row
// has the same height.
class MailRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int horizontalPadding = 8, verticalPadding = 6, lineSpacing = 5;
};

}  // namespace plix
