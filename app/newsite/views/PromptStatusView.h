#pragma once
// The wizard's page while it creates, clones or sets up an application and once that has ended: working (the
// smoke hero, "Building …", the running step), a clone or set-up failure with the wizard's hint, a creation
// failure, or done (the app's icon with a check badge and a burst of confetti). The installer output is offered
// in every look; the buttons below depend on the outcome. The page only reads the wizard, except that "Back"
// clears its error and "Start Over" hands the wizard's start-over to the sites model.
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVariantAnimation;

namespace plix {

class ConfettiView;
class GemSmokeView;
class InstallerOutputDisclosureView;
class OutputExpansion;
class SitesViewModel;
class WizardViewModel;
struct GemSmokeParameters;

class PromptStatusView : public QWidget {
    Q_OBJECT
public:
    enum class Look { working, cloneFailure, creationFailure, done };

    PromptStatusView(WizardViewModel& wizard, std::function<void()> onOpen, std::function<void()> onClose,
                     SitesViewModel& sites, QWidget* parent = nullptr);
    ~PromptStatusView() override;

    // Whether the wizard sheet shows this page in place of its forms: not linking, and busy, finished or failed.
    static bool showsFor(const WizardViewModel& wizard);
    // The site name the job makes, else "your app".
    static QString applicationName(const WizardViewModel& wizard);
    // The smoke hero's look in the appearance.
    static GemSmokeParameters smokeParameters(bool dark);

    Look look() const { return look_; }
    QString titleText() const;
    QString messageText() const;
    // The buttons from left to right.
    QList<QPushButton*> buttons() const { return buttons_; }
    QPushButton* button(const QString& text) const;
    // "QuandorIcon" or "folder.fill".
    QString doneIconName() const;
    // Both reset when the page leaves the screen.
    int confetti() const { return confetti_; }
    OutputExpansion& showOutput() const { return *showOutput_; }
    ConfettiView* confettiView() const { return confettiView_; }
    GemSmokeView* smokeView() const { return smoke_; }
    InstallerOutputDisclosureView* outputDisclosure() const { return disclosure_; }
    QWidget* upperPart() const { return upper_; }

    // "Start Over": the wizard's start-over through the sites model, which ignores it while the wizard is busy.
    void startOver();

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void setButtons(const QList<std::pair<QString, bool>>& wanted);
    bool isDark() const;

    WizardViewModel& wizard_;
    QPointer<WizardViewModel> alive_;
    std::function<void()> onOpen_;
    std::function<void()> onClose_;
    SitesViewModel& sites_;
    Look look_ = Look::working;
    int confetti_ = 0;
    OutputExpansion* showOutput_;

    QWidget* upper_;
    QLabel* warning_;
    class DoneIcon* doneIcon_;
    GemSmokeView* smoke_;
    bool smokeDark_ = false;
    QLabel* title_;
    QLabel* message_;
    class CrossFadeLabel* step_;
    InstallerOutputDisclosureView* disclosure_;
    QHBoxLayout* buttonRow_;
    QList<QPushButton*> buttons_;
    QList<std::pair<QString, bool>> shownButtons_;
    ConfettiView* confettiView_;
    QVariantAnimation* finishSpring_;
};

}  // namespace plix
