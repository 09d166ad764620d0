#pragma once
// What the onboarding and What's New windows stand on: the window's white, the red glow at the bottom, the page
// itself and, over it, the footer with its back button, step capsules and primary button (which Return presses).
// The footer lies over the whole page but takes only the clicks of its own controls.
#include <QString>
#include <QWidget>

#include <functional>

namespace plix {

class MeshGradientBackground;
class OnboardingFooter;
class OnboardingPrimaryButton;

class LayeredPageFrame : public QWidget {
    Q_OBJECT
public:
    // The footer starts with that many step capsules, that one current.
    LayeredPageFrame(int stepCount, int currentIndex, QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    OnboardingFooter* footer() const { return footer_; }
    // The page's primary button in the footer, or none.
    OnboardingPrimaryButton* primaryButton() const { return primary_; }
    MeshGradientBackground* backdrop() const { return backdrop_; }

protected:
    // A new page in place of the old one, which fades out while the frame is on screen.
    void setPage(QWidget* page);
    // A primary button with the title in place of the old one (none for an empty title). The old one goes later,
    // not now: it may be the one whose click is being handled.
    void replacePrimary(const QString& title, bool disabled);
    // The primary button's click runs the action alone; the footer's trailing view shows only with a button.
    void bindPrimary(std::function<void()> action);
    void placeLayers();
    void resizeEvent(QResizeEvent* event) override;

private:
    MeshGradientBackground* backdrop_;
    QWidget* page_ = nullptr;
    QWidget* trailing_;
    OnboardingFooter* footer_;
    OnboardingPrimaryButton* primary_ = nullptr;
};

}  // namespace plix
