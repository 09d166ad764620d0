#pragma once
// The footer under every onboarding and What's New page: the back button (top left, only with a back action), the
// step capsules centred at the bottom and the trailing view, normally the primary button, at the bottom right.
#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/settings/SettingsPageComponents.h"

class QVariantAnimation;

namespace plix {

// How much of a page's bottom the footer's row covers (30 px above the edge, 44 px high) with a gap above it: a
// page keeps its own content above this.
inline constexpr int onboardingFooterClearance = 96;

// The position of the first step equal to the current one, or 0 when there is none.
template <class Step>
int onboardingStepIndex(const Step& current, const QList<Step>& steps) {
    const qsizetype at = steps.indexOf(current);
    return at < 0 ? 0 : int(at);
}

class OnboardingProgressIndicator : public QWidget {
    Q_OBJECT
public:
    OnboardingProgressIndicator(int stepCount, int currentIndex, QWidget* parent = nullptr);
    template <class Step>
    void setStep(const Step& current, const QList<Step>& steps) {
        setSteps(int(steps.size()), onboardingStepIndex(current, steps));
    }
    void setSteps(int stepCount, int currentIndex);
    int currentIndex() const { return current_; }
    int stepCount() const { return count_; }
    // Capsule geometry and colour for index i with the current index: 92 wide when current, 28 otherwise; accent
    // red up to the current one, black at 16 % after it.
    static int capsuleWidth(int index, int currentIndex);
    static QColor capsuleFill(int index, int currentIndex);
    // "Step N of M".
    QString accessibilityValue() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_, current_, from_;
    double progress_ = 1;  // of the change from `from_` to `current_`
    QVariantAnimation* animation_;
};

class OnboardingBackButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OnboardingBackButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 34}; }
    // The scale-and-fade of coming and going, 0 gone to 1 shown.
    void setPresence(double presence);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    double presence_ = 1;
};

class OnboardingPrimaryButton : public CustomButton {
    Q_OBJECT
public:
    OnboardingPrimaryButton(const QString& title, bool isDisabled, QWidget* parent = nullptr);
    void setDisabledFlag(bool isDisabled);
    bool isDisabledFlag() const { return disabled_; }
    QString title() const;

private:
    void attachShortcut();

    bool disabled_;
};

// The page change of the onboarding and What's New windows: a picture of the page that is left fades out over
// 0.5 s above the new one. The picture leaves out the window's white, so that the backdrop shows through.
void fadeOutPage(QWidget* page, QWidget* window);

class OnboardingFooter : public QWidget {
    Q_OBJECT
public:
    OnboardingFooter(int stepCount, int currentIndex, std::function<void()> onBack, QWidget* trailing,
                     QWidget* parent = nullptr);
    template <class Step>
    static OnboardingFooter* make(const Step& current, const QList<Step>& steps, std::function<void()> onBack,
                                  QWidget* trailing, QWidget* parent = nullptr) {
        return new OnboardingFooter(int(steps.size()), onboardingStepIndex(current, steps), std::move(onBack), trailing,
                                    parent);
    }
    template <class Step>
    void setStep(const Step& current, const QList<Step>& steps) {
        progress_->setStep(current, steps);
        place();
    }
    // A new back action (or none); the button comes or goes over 0.2 s.
    void setOnBack(std::function<void()> onBack);
    bool hasBackButton() const { return bool(onBack_); }
    OnboardingBackButton* backButton() const { return back_; }
    OnboardingProgressIndicator* progress() const { return progress_; }
    QWidget* trailing() const { return trailing_; }
    // What of the footer takes clicks: the capsules, the back button while there is one, the trailing view while
    // shown. The footer lies over a whole page and is masked to this.
    QRegion controlsRegion() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    std::function<void()> onBack_;
    OnboardingBackButton* back_;
    OnboardingProgressIndicator* progress_;
    QWidget* trailing_;
    QVariantAnimation* backAnimation_;
};

}  // namespace plix
