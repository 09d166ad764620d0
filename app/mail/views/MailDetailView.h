#pragma once
// One caught mail: subject and date, the sender, the recipients (names and CC behind a toggle), the attachments,
// which open in the desktop's application on a double click, and the body. Everything is read from the stored
// mail again whenever the mail model changes; the view writes nothing.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/services/ServiceViewModel.h"

class QLabel;
class QListWidget;
class QToolButton;
class QHBoxLayout;

namespace plix {

class CDMail;
class CDMailAddress;
class CDMailAttachment;
class MailBodyPane;
class MailViewModel;

// "dd.MM.yyyy, HH:mm" in local time; "–" without a date.
QString formattedMailDate(const std::optional<QDateTime>& date);
// A decimal byte count as "<n> Bytes" up to 1024, else "<n / 1024> KB"; a text that is no 64-bit integer is 0.
QString formattedAttachmentSize(const QString& size);
// "photo" for image types, "doc.plaintext" for text types, else none.
std::optional<QString> attachmentSymbolName(const CDMailAttachment& attachment);

// Sorted by address (or file name) ascending by Unicode scalar value, a missing one as empty.
QList<std::shared_ptr<CDMailAddress>> sortedAddresses(const CDMail& mail);
QList<std::shared_ptr<CDMailAddress>> addressesOfType(const CDMail& mail, const QString& type);
QList<std::shared_ptr<CDMailAttachment>> sortedAttachments(const CDMail& mail);

// The attachment's file, when its stored path resolves (links followed) to a file inside its own mail's folder
// under Log/mail/; the stored path came from outside, so nothing else is opened.
std::optional<QString> attachmentFile(const CDMailAttachment& attachment);
// Opens the file in the desktop's application, or alerts "Attachment not found".
void openAttachment(const CDMailAttachment& attachment, const ServiceAlertPresenter& presentAlert);

// One row of the attachment list: icon, name, size and type.
class AttachmentPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentPreviewView(const CDMailAttachment& attachment, QWidget* parent = nullptr);
    QString iconName() const { return iconName_; }
    QStringList texts() const;

private:
    QString iconName_;
    QLabel *name_, *size_, *type_;
};

class MailDetailView : public QWidget {
    Q_OBJECT
public:
    // presentAlert tells of an attachment that cannot be opened.
    MailDetailView(MailViewModel& viewModel, std::shared_ptr<CDMail> mail, ServiceAlertPresenter presentAlert,
                   QWidget* parent = nullptr);

    const std::shared_ptr<CDMail>& mail() const { return mail_; }
    void setMail(std::shared_ptr<CDMail> mail);

    bool showAddressDetail() const { return showAddressDetail_; }
    void setShowAddressDetail(bool show);
    std::shared_ptr<CDMailAttachment> selectedAttachment() const;

    // The parts, for those who look at them.
    QLabel* subjectLabel() const { return subject_; }
    QLabel* dateLabel() const { return date_; }
    QLabel* fromNameLabel() const { return fromName_; }
    QLabel* fromAddressLabel() const { return fromAddress_; }
    QToolButton* chevron() const { return chevron_; }
    // The texts of the To row after "To:" and of the CC row after "CC:", in order; the CC row's texts are empty
    // while it is collapsed, and it is not there at all without CC addresses and attachments.
    QStringList toTexts() const;
    QStringList ccTexts() const;
    bool hasCCRow() const;
    QWidget* attachmentSection() const { return attachmentSection_; }
    QListWidget* attachmentList() const { return attachments_; }
    MailBodyPane* contentView() const { return content_; }
    int recipientRowLeftInset() const;

    // What a double click on the list does: opens the selected attachment, if any.
    void openSelectedAttachment();

private:
    void refresh();
    void fillAddresses(QHBoxLayout* row, const QList<std::shared_ptr<CDMailAddress>>& addresses, bool names,
                       const QString& empty);

    MailViewModel& viewModel_;
    ServiceAlertPresenter presentAlert_;
    std::shared_ptr<CDMail> mail_;
    bool showAddressDetail_ = false;
    QList<std::shared_ptr<CDMailAttachment>> shownAttachments_;

    QLabel *subject_, *date_, *fromName_, *fromAddress_, *fromLabel_;
    int labelWidth_ = 0;  // of "From:", "To:" and "CC:", so that their values start at one place
    QWidget *recipientRow_, *ccRow_, *ccLabel_;
    QToolButton* chevron_;
    QHBoxLayout *toItems_, *ccItems_;
    QWidget* attachmentSection_;
    QListWidget* attachments_;
    MailBodyPane* content_;
};

}  // namespace plix
