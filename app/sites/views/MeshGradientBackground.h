#pragma once
// The soft coloured background of the dashboard: a still gradient of a few tinted spots on the window colour,
// drawn at the opacity it is given. Its animation, noise and top spots are not drawn yet; the flags are kept
// for the callers that pass them.
#include <QWidget>

namespace plix {

class MeshGradientBackground : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool shouldAnimate = false, showsNoise = false, showsTopSpots = false;
    };
    MeshGradientBackground(Options options, double opacity, QWidget* parent = nullptr);
    const Options& options() const { return options_; }
    bool isAnimating() const { return isAnimating_; }
    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Options options_;
    bool isAnimating_ = false;
    double opacity_;
};

}  // namespace plix
