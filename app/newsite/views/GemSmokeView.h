#pragma once
// Animated smoke around an image: soft coloured plumes that swirl about the image's centre, drawn with a painter
// on a timer that runs only while the view is visible.
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>

namespace plix {

using SmokeColor = std::array<float, 4>;  // red, green, blue, alpha from 0 to 1

struct GemSmokeParameters {
    QList<SmokeColor> colors;
    SmokeColor colorBack{};
    SmokeColor colorInner{};
    float innerDistortion = 0;
    float outerDistortion = 0;
    float outerGlow = 0;
    float innerGlow = 0;
    float offset = 0;
    float angle = 0;
    float size = 0;
    float scale = 0;
    float speed = 0;
    // The shared look, made once; callers copy it and change what they need.
    static const GemSmokeParameters& defaults();
};

class GemSmokeView : public QWidget {
    Q_OBJECT
public:
    GemSmokeView(QImage image, GemSmokeParameters parameters, std::optional<QString> textureResourceName = std::nullopt,
                 QWidget* parent = nullptr);

    const GemSmokeParameters& parameters() const { return parameters_; }
    void setParameters(GemSmokeParameters parameters) {
        parameters_ = std::move(parameters);
        update();
    }
    const std::optional<QString>& textureResourceName() const { return texture_; }
    bool isAnimating() const { return frames_.isActive(); }
    // Fades the smoke towards transparent above and below: the stops as (position, opacity).
    void setVerticalMask(QList<std::pair<double, double>> stops);
    const QList<std::pair<double, double>>& verticalMask() const { return mask_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    GemSmokeParameters parameters_;
    std::optional<QString> texture_;
    QList<std::pair<double, double>> mask_;
    QElapsedTimer clock_;
    QTimer frames_;
};

}  // namespace plix
