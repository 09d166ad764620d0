#pragma once
// The logo as animated smoke: drifting noise bent by the gem texture (GemTextureBuilder.h) with the parameters below,
// about 30 frames a second, none while the window is hidden, minimised, covered or the view is off screen.
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QSize>
#include <QWidget>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/onboarding/pieces/GemTex.h"

namespace platform::ui {
class WindowOcclusion;
}

namespace plix {

using SmokeColor = std::array<float, 4>;  // red, green, blue, alpha from 0 to 1

struct GemSmokeParameters {
    QList<SmokeColor> colors;  // the first six are used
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
    float speed = 0;  // multiplies elapsed seconds into the smoke's time
    static const GemSmokeParameters& defaults();
    // The defaults over a transparent background.
    static const GemSmokeParameters& clearBackground();
    friend bool operator==(const GemSmokeParameters&, const GemSmokeParameters&) = default;
};

// One frame of the smoke computed on the CPU, so that no OpenGL driver is ever loaded into the process (a software
// one stays mapped for good). Safe on any thread; one frame at a time per object.
class GemSmokeRaster {
public:
    explicit GemSmokeRaster(std::shared_ptr<const GemTexturePixels> gem);
    // A premultiplied frame of so many device pixels; the mask fades it by height: (position from the top, opacity).
    QImage render(QSize pixels, const GemSmokeParameters& parameters, float time,
                  const QList<std::pair<double, double>>& mask = {});

private:
    // The texture halved until the next halving would be smaller than the gem drawn (what mipmaps would pick).
    struct Level {
        int width = 0, height = 0, halvings = -1;
        std::vector<std::uint16_t> texels;  // four channels a pixel, rows from the top
    };
    const Level& levelFor(double gemHeight);

    std::shared_ptr<const GemTexturePixels> gem_;
    Level level_;
};

// The smoke as a view: frames computed off the main thread and shown as they land; the image drawn still when no
// texture can be had. The texture is loaded when the view is made and again each time it is shown after a hide, which
// lets it go.
class GemSmokeView : public QWidget {
    Q_OBJECT
public:
    GemSmokeView(QImage image, GemSmokeParameters parameters, std::optional<QString> textureResourceName = std::nullopt,
                 QWidget* parent = nullptr);
    ~GemSmokeView() override;

    const GemSmokeParameters& parameters() const { return parameters_; }
    void setParameters(GemSmokeParameters parameters);
    // A new texture is built (off the main thread) only when the image is another image object than the last one.
    void setImage(QImage image);
    const std::optional<QString>& textureResourceName() const { return texture_; }
    // Fades the frame towards transparent: (position from the top, opacity) stops.
    void setVerticalMask(QList<std::pair<double, double>> stops);
    const QList<std::pair<double, double>>& verticalMask() const { return mask_; }

    bool showsStillFrame() const { return still_; }
    // Frames are being paced now.
    bool isAnimating() const { return running_; }
    // Whether a frame would be drawn now: visible window, on screen, texture ready.
    bool shouldDraw() const;
    bool hasTexture() const { return raster_ != nullptr; }
    int framesDrawn() const { return frames_; }
    int texturesRequested() const { return texturesRequested_; }
    // The last frame shown (device pixels, premultiplied).
    const QImage& currentFrame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadTexture();
    void showStill();
    void kick();
    void landed(QImage frame);
    void watchWindow();

    QImage image_;
    GemSmokeParameters parameters_;
    std::optional<QString> texture_;
    QList<std::pair<double, double>> mask_;
    std::shared_ptr<GemSmokeRaster> raster_;
    QImage frame_;
    QElapsedTimer clock_;  // since the view was made
    QElapsedTimer sinceFrame_;  // since the last frame began
    QTimer pacing_;
    qint64 currentImage_ = -1;  // no image yet (a null image's key is 0)
    int frames_ = 0;
    int texturesRequested_ = 0;
    bool still_ = false;
    bool running_ = false;
    bool inFlight_ = false;
    QWidget* watchedWindow_ = nullptr;
    platform::ui::WindowOcclusion* occlusion_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The welcome pages' hero: a 700 × 300 box whose smoke (700 × 480) reaches 90 points above and below it.
class GemSmokeHeroView : public QWidget {
    Q_OBJECT
public:
    explicit GemSmokeHeroView(QWidget* parent = nullptr);
    ~GemSmokeHeroView() override;
    GemSmokeView* smoke() const { return smoke_; }
    static QImage logoImage();

protected:
    bool event(QEvent* event) override;

private:
    void place();

    QPointer<GemSmokeView> smoke_;
};

}  // namespace plix
