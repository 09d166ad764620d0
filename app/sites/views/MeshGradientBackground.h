#pragma once
// The warm glow of the onboarding and What's New windows (and, still and at half strength, of the dashboard): a
// 3 × 3 mesh gradient red at the bottom fading upward to clear, three soft red spots near the top blended by
// multiplying, and a fine grain over everything. When asked, mesh points and spots glide between two layouts
// every 3 s, back and forth, while the view is shown.
#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

namespace plix {

class MeshGradientBackground : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool shouldAnimate = false, showsNoise = false, showsTopSpots = false;
    };
    MeshGradientBackground(Options options, double opacity = 1.0, QWidget* parent = nullptr);
    const Options& options() const { return options_; }
    // Flipped once on the first appearance when the view animates.
    bool isAnimating() const { return isAnimating_; }
    double opacity() const { return opacity_; }
    // Where between the rest (0) and the animating layout (1) the view is now, eased.
    double animationProgress() const;
    bool isTicking() const { return ticks_.isActive(); }

    struct MeshPoint {
        QPointF location;  // unit coordinates, y downward
        double opacity;  // of the glow colour
    };
    // The mesh at a progress between the two layouts, row after row.
    static std::array<MeshPoint, 9> mesh(double progress);
    struct Spot {
        QPointF centre;
        double diameter, opacity;
    };
    static std::array<Spot, 3> topSpots(QSizeF size, double progress);
    // The eased position in the 6 s round trip at this time.
    static double progressAt(double seconds);
    // The grain: SplitMix64 over the seed "PLIX", one byte per pixel of 128 × 128.
    static std::vector<std::uint8_t> noiseBytes();
    static const QImage& noiseImage();
    // The mesh interpolated into an image of this size (the view draws it at an eighth and scales it up).
    static QImage meshImage(QSize size, double progress);
    // The whole backdrop at a progress, as the view paints it.
    void paintBackdrop(QPainter& painter, QSize size, double progress) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Options options_;
    bool isAnimating_ = false;
    double opacity_;
    QElapsedTimer clock_;
    QTimer ticks_;
};

}  // namespace plix
