#pragma once
// The detail column of the selected mail: the mail on the left, its headers inspector on the right, which the
// user shows and hides. The Mail window keeps one split view and hands it each mail it shows, so one body view is
// loaded whatever is selected; the divider position is kept in the user defaults, and each new mail takes the
// model's inspector flag over what was kept.
#include <QPointer>
#include <QSplitter>

#include <memory>

#include "app/services/ServiceViewModel.h"

class QVariantAnimation;

namespace platform {
class UserDefaults;
}

namespace plix {

class CDMail;
class MailDetailView;
class MailInspectorView;
class MailViewModel;

class MailSplitView : public QSplitter {
    Q_OBJECT
public:
    // Registers its controller with the model and takes the model's inspector flag.
    // The detail view alerts through presentAlert.
    MailSplitView(MailViewModel& viewModel, std::shared_ptr<CDMail> mail, platform::UserDefaults& defaults,
                  ServiceAlertPresenter presentAlert, QWidget* parent = nullptr);
    ~MailSplitView() override;

    static constexpr int leftMinimumWidth = 330;
    static constexpr int rightMinimumWidth = 270;
    static constexpr int animationMs = 200;
    // Where the kept state lives.
    static QString stateKey();

    const std::shared_ptr<CDMail>& mail() const { return mail_; }
    // Shows another mail in the same panes, with the model's inspector flag.
    void setMail(std::shared_ptr<CDMail> mail);
    MailDetailView* detailView() const { return detail_; }
    MailInspectorView* inspectorView() const { return inspector_; }

    bool showInspector() const { return showInspector_; }
    void setShowInspector(bool show) { showInspector_ = show; }
    bool isInspectorCollapsed() const;
    // Collapses or shows the inspector, animated or at once.
    void setInspectorCollapsed(bool collapsed, bool animated);
    // Flips the wanted visibility of this view's inspector only (the model's flag stays).
    void toggleCustomInspector();
    // Moves the divider as a drag of the user would, which is kept.
    void moveDivider(int position);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restoreKeptState();
    void keepState();
    // While the inspector is switched off, a layout that uncovers it collapses it again.
    void keepInspectorCollapsed();

    class Controller;
    MailViewModel& viewModel_;
    std::shared_ptr<CDMail> mail_;
    platform::UserDefaults& defaults_;
    bool showInspector_ = false;
    bool isApplyingInspectorVisibility_ = false;
    int inspectorWidth_ = rightMinimumWidth;
    MailDetailView* detail_;
    MailInspectorView* inspector_;
    Controller* controller_;
    QPointer<QVariantAnimation> animation_;
};

}  // namespace plix
