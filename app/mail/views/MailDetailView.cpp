/*
 * Lays out the pane's widgets once in the constructor; after that refresh() reads mail_ and
 * updates texts, visibility and insets. Model signals, setMail() and the chevron's toggle all lead
 * to refresh(), so it must give the same result however often it runs. Address labels are thrown
 * away and rebuilt on every pass, attachment rows just when the sorted list differs from
 * shownAttachments_. That list runs parallel to the rows of the list widget, which is how a
 * selected row becomes an attachment. A double click takes that attachment through
 * attachmentFile(), which yields a path for the desktop or nothing, and then an alert.
 */
#include "app/mail/views/MailDetailView.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailAttachmentFolder.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/MailBodyPane.h"
#include "app/mail/views/MailLabels.h"
#include "app/services/Mailservice.h"
#include "app/mail/views/Logging.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// UTF-8 bytes sort in code point order, UTF-16 units do not: U+1F600 begins with the unit D83D,
// below U+FF01, while its first UTF-8 byte F0 is above EF.
QByteArray sortKey(const std::optional<QString>& text) { return text.value_or(QString()).toUtf8(); }

// Sorts its own copy of the list, so the mail's list stays as it was. Elements with equal keys
// keep their incoming order, which keeps rows from swapping between two refreshes.
template <typename T, typename Key>
QList<std::shared_ptr<T>> sortedBy(QList<std::shared_ptr<T>> list, Key key) {
    std::stable_sort(list.begin(), list.end(),
                     [&](const auto& a, const auto& b) { return sortKey(key(*a)) < sortKey(key(*b)); });
    return list;
}

QLabel* label(const QString& text, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    // QLabel guesses the format by default, so a subject or name containing tags would be rendered
    // as rich text. Plain text shows it literally.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* boldLabel(const QString& text) {
    auto* l = label(text);
    QFont font = l->font();
    font.setBold(true);
    l->setFont(font);
    return l;
}

QLabel* selectable(QLabel* l) {
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QLabel* sized(QLabel* l, double factor, int weight = QFont::Normal) {
    QFont font = l->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(QFont::Weight(weight));
    l->setFont(font);
    return l;
}

// takeAt() hands over the item, so both the widget and the item must be deleted here. Deleting at
// once, not later, means the row holds nothing but the labels added next. An item without a widget
// gives null, which delete accepts.
void clear(QHBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// The desktop theme's icon for the symbol, else the style's file icon.
QIcon symbolIcon(const QString& name, const QWidget* widget) {
    // Whatever is neither of the two named symbols, such as the "doc" used for an attachment
    // without a symbol, gets the document icon.
    const QString themeName = name == QLatin1String("photo")           ? QStringLiteral("image-x-generic")
                              : name == QLatin1String("doc.plaintext") ? QStringLiteral("text-x-generic")
                                                                       : QStringLiteral("x-office-document");
    return QIcon::fromTheme(themeName, widget->style()->standardIcon(QStyle::SP_FileIcon));
}

}  // namespace

QString formattedMailDate(const std::optional<QDateTime>& date) {
    // A date that is present but invalid is treated like a missing one.
    if (!date || !date->isValid()) return QStringLiteral("\u2013");
    return date->toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
}

QString formattedAttachmentSize(const QString& size) {
    qint64 n = 0;
    // The whole text must be an optional sign and ASCII digits. toLongLong() alone would also take
    // surrounding spaces, so " 12" counts as 0 here.
    static const QRegularExpression integer(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (integer.match(size).hasMatch()) {
        bool ok = false;
        // The plus sign is cut off before parsing, so "+2048" is read as 2048 and shown as "2 KB".
        const qint64 parsed = QStringView(size).startsWith(u'+') ? size.mid(1).toLongLong(&ok) : size.toLongLong(&ok);
        // A number beyond 64 bits passes the pattern but fails here, and n stays 0:
        // "9223372036854775808" gives "0 Bytes".
        if (ok) n = parsed;
    }
    // The limit is inclusive and the division drops the remainder: 1024 gives "1024 Bytes", 1025
    // and 2047 both give "1 KB". Negative numbers stay in bytes.
    if (n <= 1024) return QString::number(n) + QStringLiteral(" Bytes");
    return QString::number(n / 1024) + QStringLiteral(" KB");
}

std::optional<QString> attachmentSymbolName(const CDMailAttachment& attachment) {
    // The prefix test is case-sensitive, and a missing type becomes empty and matches neither
    // prefix.
    const QString type = attachment.content_type().value_or(QString());
    if (type.startsWith(QLatin1String("image"))) return QStringLiteral("photo");
    if (type.startsWith(QLatin1String("text"))) return QStringLiteral("doc.plaintext");
    return std::nullopt;
}

QList<std::shared_ptr<CDMailAddress>> sortedAddresses(const CDMail& mail) {
    return sortedBy(mail.mail_addresses(), [](const CDMailAddress& a) { return a.address(); });
}

QList<std::shared_ptr<CDMailAddress>> addressesOfType(const CDMail& mail, const QString& type) {
    QList<std::shared_ptr<CDMailAddress>> out;
    for (const auto& address : sortedAddresses(mail))
        if (address->type() == type) out.append(address);
    return out;
}

QList<std::shared_ptr<CDMailAttachment>> sortedAttachments(const CDMail& mail) {
    return sortedBy(mail.mail_attachments(), [](const CDMailAttachment& a) { return a.filename(); });
}

std::optional<QString> attachmentFile(const CDMailAttachment& attachment) {
    const auto mail = attachment.mail();
    const auto folderName = mail ? mailAttachmentFolderName(mail->id().value_or(QString())) : std::nullopt;
    const QString stored = attachment.stored_filename().value_or(QString());
    if (!folderName || stored.isEmpty()) return std::nullopt;
    // canonicalFilePath() resolves links and ".." and is empty for a path that does not exist.
    // Folder and file both go through it, so the prefix test below compares like with like.
    const QString folder = QFileInfo(QDir(Mailservice::attachmentFolder()).filePath(*folderName)).canonicalFilePath();
    const QFileInfo file(stored);
    const QString resolved = file.canonicalFilePath();
    // The empty folder has to be ruled out first: with it the prefix below would be just "/",
    // which every absolute path starts with. isFile() turns away directories.
    if (folder.isEmpty() || resolved.isEmpty() || !QFileInfo(resolved).isFile()) return std::nullopt;
    // The slash makes the match end at a folder boundary. Without it, folder "/m/12" would also
    // accept "/m/123/a.txt".
    if (!resolved.startsWith(folder + QLatin1Char('/'))) return std::nullopt;
    return resolved;
}

void openAttachment(const CDMailAttachment& attachment, const ServiceAlertPresenter& presentAlert) {
    if (const auto file = attachmentFile(attachment)) {
        // The result tells whether the desktop took the request, and it goes to the log. The alert
        // below is for an attachment whose file did not resolve.
        const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(*file));
        qCInfo(lcMailViews, "%s", opened ? "File opened successfully" : "Failed to open file");
        return;
    }
    presentAlert({QStringLiteral("Attachment not found"),
                  QStringLiteral("An error occured"),
                  AlertStyle::warning,
                  {QStringLiteral("OK")}});
}

// Copies what it shows into labels and keeps no reference to the attachment, so changed data needs
// a new row.
AttachmentPreviewView::AttachmentPreviewView(const CDMailAttachment& attachment, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(5);
    iconName_ = attachmentSymbolName(attachment).value_or(QStringLiteral("doc"));
    auto* icon = new QLabel;
    icon->setPixmap(symbolIcon(iconName_, this).pixmap(12, 12));
    icon->setFixedSize(12, 12);
    row->addWidget(icon);
    const QString filename = attachment.filename().value_or(QStringLiteral("-"));
    name_ = sized(label(filename), 0.9);
    // Fixed widths for name and size line the columns up across rows, and the tooltip carries a
    // name that is too long for its column.
    name_->setFixedWidth(150);
    name_->setToolTip(filename);
    row->addWidget(name_);
    size_ = sized(
        label(QStringLiteral("Size: ") + formattedAttachmentSize(attachment.size().value_or(QStringLiteral("0")))),
        0.8);
    size_->setFixedWidth(100);
    row->addWidget(size_);
    type_ = sized(label(attachment.content_type().value_or(QStringLiteral("-"))), 0.8);
    row->addWidget(type_);
    row->addStretch();
}

QStringList AttachmentPreviewView::texts() const { return {name_->text(), size_->text(), type_->text()}; }

MailDetailView::MailDetailView(MailViewModel& viewModel, std::shared_ptr<CDMail> mail,
                               ServiceAlertPresenter presentAlert, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), presentAlert_(std::move(presentAlert)), mail_(std::move(mail)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(30, 20, 30, 0);
    subject_ = sized(label({}), 1.25, QFont::Medium);
    date_ = secondaryLabel(label({}));
    date_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    titleRow->addWidget(subject_, 1);
    titleRow->addWidget(date_, 1);
    column->addLayout(titleRow);

    auto* fromRow = new QHBoxLayout;
    fromRow->setContentsMargins(30, 10, 0, 0);
    fromRow->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    fromRow->setSpacing(5);
    fromLabel_ = boldLabel(QStringLiteral("From:"));
    fromRow->addWidget(fromLabel_);
    fromName_ = selectable(secondaryLabel(label({})));
    fromAddress_ = selectable(label({}));
    fromRow->addWidget(fromName_);
    fromRow->addWidget(fromAddress_);
    fromRow->addStretch();
    column->addLayout(fromRow);

    recipientRow_ = new QWidget;
    auto* toRow = new QHBoxLayout(recipientRow_);
    toRow->setSpacing(5);
    chevron_ = new QToolButton;
    chevron_->setAutoRaise(true);
    chevron_->setFixedSize(20, 20);
    chevron_->setArrowType(Qt::RightArrow);
    // Goes through the setter so that the arrow, the names and the CC row follow the flag in the
    // same step.
    connect(chevron_, &QToolButton::clicked, this, [this] { setShowAddressDetail(!showAddressDetail_); });
    toRow->addWidget(chevron_);
    QLabel* toLabel = boldLabel(QStringLiteral("To:"));
    toRow->addWidget(toLabel);
    // The addresses have a layout of their own, so that fillAddresses() can empty it without
    // deleting the chevron and "To:".
    toItems_ = new QHBoxLayout;
    toItems_->setContentsMargins(0, 0, 0, 0);
    toItems_->setSpacing(5);
    toRow->addLayout(toItems_);
    toRow->addStretch();
    column->addWidget(recipientRow_);

    ccRow_ = new QWidget;
    auto* ccRow = new QHBoxLayout(ccRow_);
    // 25 here plus the label's own margin of 15 puts "CC:" at 40, where "To:" starts beside the
    // chevron (15 + 20 + 5).
    ccRow->setContentsMargins(25, 0, 0, 0);
    ccRow->setSpacing(5);
    ccLabel_ = boldLabel(QStringLiteral("CC:"));
    ccLabel_->setContentsMargins(15, 0, 0, 0);
    ccRow->addWidget(ccLabel_);
    // One column of values: the labels share a width (the CC label's margin lines it up under "To:").
    labelWidth_ =
        std::max({fromLabel_->sizeHint().width(), toLabel->sizeHint().width(), ccLabel_->sizeHint().width() - 15});
    // With hints of 40 for "From:", 22 for "To:" and 40 for "CC:" (25 of text and 15 of margin),
    // the shared width is max(40, 22, 25) = 40. "To:" is then fixed at 40 and "CC:" at 55, which
    // leaves 40 after its margin.
    toLabel->setFixedWidth(labelWidth_);
    ccLabel_->setFixedWidth(labelWidth_ + 15);
    ccItems_ = new QHBoxLayout;
    ccItems_->setSpacing(5);
    ccRow->addLayout(ccItems_);
    ccRow->addStretch();
    column->addWidget(ccRow_);

    attachmentSection_ = new QWidget;
    auto* section = new QVBoxLayout(attachmentSection_);
    section->setContentsMargins(0, 10, 0, 0);
    auto* title = boldLabel(QStringLiteral("Attachments"));
    title->setMaximumWidth(100);
    auto* titleBox = new QHBoxLayout;
    titleBox->setContentsMargins(30, 5, 0, 0);
    titleBox->addWidget(title);
    titleBox->addStretch();
    section->addLayout(titleBox);
    attachments_ = new QListWidget;
    attachments_->setSelectionMode(QAbstractItemView::SingleSelection);
    attachments_->setMaximumHeight(100);
    auto* listBox = new QHBoxLayout;
    listBox->setContentsMargins(15, 0, 0, 0);
    listBox->addWidget(attachments_);
    section->addLayout(listBox);
    // The first click of a double click has made the clicked row the selection.
    connect(attachments_, &QListWidget::itemDoubleClicked, this, [this] { openSelectedAttachment(); });
    column->addWidget(attachmentSection_);

    auto* dividerBox = new QHBoxLayout;
    dividerBox->setContentsMargins(30, 0, 30, 0);
    dividerBox->addWidget(platform::ui::divider());
    column->addLayout(dividerBox);

    content_ = MailBodyPane::make(mail_);
    column->addWidget(content_, 1);

    // One change in the model may emit several of these signals, so refresh() can run several
    // times in a row.
    for (auto signal : {&MailViewModel::selectedMailboxChanged, &MailViewModel::showRightSidebarChanged,
                        &MailViewModel::selectedMailChanged, &MailViewModel::fetchedMailsChanged,
                        &MailViewModel::showMailListChanged, &MailViewModel::filteredMailsChanged,
                        &MailViewModel::selectedMailIDChanged, &MailViewModel::uniqueMailboxesChanged})
        connect(&viewModel_, signal, this, &MailDetailView::refresh);
    // Comes last because refresh() touches nearly every widget created above.
    refresh();
}

void MailDetailView::setMail(std::shared_ptr<CDMail> mail) {
    // Compares pointers. Setting the same mail again keeps the expanded state and the selection;
    // changes to its contents arrive through the model's signals.
    if (mail == mail_) return;
    mail_ = std::move(mail);
    // Set directly, as the setter would refresh once more. The selection is cleared before
    // refresh(), which would otherwise try to carry it over to the new mail.
    showAddressDetail_ = false;
    attachments_->clearSelection();
    content_->setMail(mail_);
    refresh();
}

void MailDetailView::setShowAddressDetail(bool show) {
    showAddressDetail_ = show;
    refresh();
}

std::shared_ptr<CDMailAttachment> MailDetailView::selectedAttachment() const {
    const int row = attachments_->currentRow();
    // clearSelection() leaves the current row in place, so a valid currentRow() does not prove
    // that something is selected; selectedItems() does.
    if (row < 0 || row >= shownAttachments_.size() || attachments_->selectedItems().isEmpty()) return nullptr;
    return shownAttachments_[row];
}

void MailDetailView::openSelectedAttachment() {
    // The local pointer keeps the attachment alive during the call, even if a refresh replaces
    // shownAttachments_ meanwhile.
    if (const auto attachment = selectedAttachment()) openAttachment(*attachment, presentAlert_);
}

// Rebuilds one row from scratch. The placeholder text appears if there are no addresses and the
// caller passed one; an empty placeholder leaves the row blank.
void MailDetailView::fillAddresses(QHBoxLayout* row, const QList<std::shared_ptr<CDMailAddress>>& addresses, bool names,
                                   const QString& empty) {
    clear(row);
    if (!empty.isEmpty() && addresses.isEmpty()) row->addWidget(secondaryLabel(label(empty)));
    for (int i = 0; i < addresses.size(); ++i) {
        const auto& address = addresses[i];
        if (names && address->name() != QString())
            row->addWidget(selectable(secondaryLabel(label(address->name().value_or(QString())))));
        QString text = address->address().value_or(QString());
        // The comma belongs to the address label and is left off the last: two addresses give
        // "a@x," and "b@x".
        if (i + 1 < addresses.size()) text += QLatin1Char(',');
        row->addWidget(selectable(label(text)));
    }
}

void MailDetailView::refresh() {
    // Without a mail the widgets are left as they are.
    if (!mail_) return;
    const CDMail& mail = *mail_;
    subject_->setText(mail.subject().value_or(QString()));
    date_->setText(formattedMailDate(mail.date()));
    date_->setToolTip(mail.date_formatted().value_or(QString()));

    const auto senders = addressesOfType(mail, QStringLiteral("from"));
    // With several senders the first by address is shown, since addressesOfType() returns them
    // sorted.
    fromName_->setText(senders.isEmpty() ? QString() : senders.first()->name().value_or(QString()));
    fromAddress_->setText(senders.isEmpty() ? QString() : senders.first()->address().value_or(QString()));

    const auto cc = addressesOfType(mail, QStringLiteral("toCC"));
    const auto attachments = sortedAttachments(mail);
    // Attachments alone are enough for the chevron, even when there is no CC address to unfold.
    const bool expandable = !cc.isEmpty() || !attachments.isEmpty();
    chevron_->setVisible(expandable);
    chevron_->setArrowType(showAddressDetail_ ? Qt::DownArrow : Qt::RightArrow);
    recipientRow_->layout()->setContentsMargins(expandable ? 15 : 30, 0, 0, 0);
    // With the chevron "To:" starts 10 further in than "From:" (15 + 20 + 5 against 30): the From label widens by as
    // much, so that both values start at one place.
    fromLabel_->setFixedWidth(labelWidth_ + (expandable ? 10 : 0));
    fillAddresses(toItems_, addressesOfType(mail, QStringLiteral("to")), showAddressDetail_,
                  QStringLiteral("No To-Header"));

    // The row follows expandable, not the toggle: while collapsed it stays visible, but with its
    // label hidden and no addresses in it.
    ccRow_->setVisible(expandable);
    ccLabel_->setVisible(showAddressDetail_);
    fillAddresses(ccItems_, showAddressDetail_ ? cc : QList<std::shared_ptr<CDMailAddress>>{}, true, {});

    attachmentSection_->setVisible(!attachments.isEmpty());
    // Compares the shared pointers in order. An unchanged list keeps its rows, so selection and
    // scroll position survive the many refreshes.
    if (attachments != shownAttachments_) {
        // Must be read before the two statements below, because it depends on both the widget's
        // rows and the old shownAttachments_.
        const auto selected = selectedAttachment();
        attachments_->clear();
        shownAttachments_ = attachments;
        for (const auto& attachment : attachments) {
            auto* item = new QListWidgetItem(attachments_);
            auto* row = new AttachmentPreviewView(*attachment);
            // The list takes a row's height from the item, not from the widget set on it.
            // setItemWidget() then hands the widget to the list, which deletes it along with the
            // item.
            item->setSizeHint(row->sizeHint());
            attachments_->setItemWidget(item, row);
        }
        // Finds the former selection by pointer, as its row may have moved: if b disappears from
        // a, b, c while c is selected, c goes from row 2 to row 1. If c itself is gone, nothing is
        // selected.
        if (const auto index = shownAttachments_.indexOf(selected); selected && index >= 0)
            attachments_->setCurrentRow(int(index));
    }
}

namespace {

QStringList labelTexts(const QHBoxLayout* row) {
    QStringList texts;
    // Items that hold no QLabel are skipped; a null widget passes through qobject_cast as null.
    for (int i = 0; i < row->count(); ++i)
        if (auto* l = qobject_cast<QLabel*>(row->itemAt(i)->widget())) texts << l->text();
    return texts;
}

}  // namespace

QStringList MailDetailView::toTexts() const { return labelTexts(toItems_); }

QStringList MailDetailView::ccTexts() const { return labelTexts(ccItems_); }

// isHidden() reports the row's own flag. isVisible() would be false as long as the window has not
// been shown.
bool MailDetailView::hasCCRow() const { return !ccRow_->isHidden(); }

int MailDetailView::recipientRowLeftInset() const { return recipientRow_->layout()->contentsMargins().left(); }

}  // namespace plix
