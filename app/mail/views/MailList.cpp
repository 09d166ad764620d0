/*
 * Feeds and draws the mail list, with two lines per mail: sender and date above, subject below.
 * MailListModel stores no mails; it asks the view model for a row whenever a view needs it and
 * resets itself when the filtered mails change. MailRow fetches the texts through the model's
 * roles and paints them itself, leaving the background to the style. paint() and sizeHint() derive
 * their measures from the same fonts and paddings and must be changed together.
 */
#include "app/mail/views/MailList.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace plix {

namespace {

const QString enDash = QStringLiteral("\u2013");

QFont dateFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

QFont subjectFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

QString mailRowDate(const std::optional<QDateTime>& date, const QDate& today) {
    if (!date || !date->isValid()) return enDash;
    // The conversion comes before the comparison with today: 23:30 UTC on 1 May is already 2 May
    // at UTC+2, and shows as a time on that day.
    const QDateTime local = date->toLocalTime();
    return local.toString(local.date() == today ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM.yyyy"));
}

QStringList mailRowTexts(const MailViewModel::ListedMail& mail, const QDate& today) {
    // data() picks the texts by position, so the order sender, date, subject is fixed. The dash
    // stands for a missing value; an empty one stays empty.
    return {mail.sender.value_or(enDash), mailRowDate(mail.date, today), mail.subject.value_or(enDash)};
}

MailListModel::MailListModel(MailViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(viewModel) {
    connect(&viewModel_, &MailViewModel::filteredMailsChanged, this, [this] {
        // A reset makes the views drop their indexes and ask for the row count and data again.
        beginResetModel();
        endResetModel();
    });
}

int MailListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : viewModel_.filteredMailCount();
}

QVariant MailListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0) return {};
    // Views ask for many other roles, such as font and decoration; turning them away here spares a
    // mail lookup for each.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != senderRole && role != dateRole &&
        role != subjectRole && role != rowRole)
        return {};
    const std::optional<MailViewModel::ListedMail> mail = viewModel_.listedMail(index.row());
    if (!mail) return {};
    if (role == rowRole) return QVariant::fromValue<qint64>(mail->row);
    const QStringList texts = mailRowTexts(*mail);
    switch (role) {
    case senderRole: return texts[0];
    case dateRole: return texts[1];
    // The tooltip has sender and subject in full, as paint() may cut both.
    case Qt::ToolTipRole: return texts[0] + u'\n' + texts[2];
    default: return texts[2];
    }
}

void MailRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption() has filled in the display text, which is the subject. Left there, the
    // style would draw it under the texts painted below.
    background.text.clear();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect area = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QFontMetrics body(option.font), small(dateFont(option.font)), heavy(subjectFont(option.font));
    const QString date = index.data(MailListModel::dateRole).toString();
    const int dateWidth = small.horizontalAdvance(date);
    const int top = std::max(body.height(), small.height());
    // The top line's texts stand on one base line, the sender cut at its end when too long.
    painter->setFont(dateFont(option.font));
    painter->drawText(QRect(area.right() - dateWidth, area.top(), dateWidth, top), Qt::AlignRight | Qt::AlignBottom,
                      date);
    painter->setFont(option.font);
    // The sender gets what the date leaves: an area of 200 with a date of 40 leaves 160 less the
    // padding. In a very narrow row this would go negative, hence the floor of 0.
    const int senderWidth = std::max(0, area.width() - dateWidth - horizontalPadding);
    painter->drawText(QRect(area.left(), area.top(), senderWidth, top), Qt::AlignLeft | Qt::AlignBottom,
                      body.elidedText(index.data(MailListModel::senderRole).toString(), Qt::ElideRight, senderWidth));
    painter->setFont(subjectFont(option.font));
    painter->drawText(QRect(area.left(), area.top() + top + lineSpacing, area.width(), heavy.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      heavy.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
    painter->restore();
}

QSize MailRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The same for every row, so that the view lays out none of them to know its length.
    const QFontMetrics body(option.font), small(dateFont(option.font)), heavy(subjectFont(option.font));
    // Adds up what paint() stacks: padding, the taller of the two top-line fonts, the line gap,
    // the subject and padding again.
    const int height = 2 * verticalPadding + std::max(body.height(), small.height()) + lineSpacing + heavy.height();
    return {2 * horizontalPadding + body.averageCharWidth() * 20, height};
}

}  // namespace plix
