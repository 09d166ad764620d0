#pragma once
// What every What's New page stands on: the window's white, the red glow at the bottom, the page itself and, over
// it, the footer with its back button, step capsules and primary button (which Return presses). The footer takes
// only the clicks of its own controls.
#include <QString>
#include <QWidget>

#include <functional>

namespace plix {

class MeshGradientBackground;
class OnboardingFooter;
class OnboardingPrimaryButton;

class WhatsNewPageFrame : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewPageFrame(QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    OnboardingFooter* footer() const { return footer_; }
    OnboardingPrimaryButton* primaryButton() const { return primary_; }
    MeshGradientBackground* backdrop() const { return backdrop_; }

protected:
    // A new page in place of the old one, which fades out while the frame is on screen.
    void setPage(QWidget* page);
    // The footer's primary button with that title and action; an empty title shows none.
    void setPrimary(const QString& title, std::function<void()> action);
    void placeLayers();
    void resizeEvent(QResizeEvent* event) override;
    // The footer has its final size only once shown: the clickable parts are measured again.
    void showEvent(QShowEvent* event) override;

private:
    MeshGradientBackground* backdrop_;
    QWidget* page_ = nullptr;
    OnboardingFooter* footer_;
    QWidget* trailing_;
    OnboardingPrimaryButton* primary_ = nullptr;
};

}  // namespace plix
