#pragma once
// The logo as animated smoke: one full-screen triangle per frame whose fragment shader samples the gem texture
// (GemTextureBuilder.h) with the parameters below. Frames follow the swaps, about 30 a second, and stop while the
// window is hidden, minimised, covered or the view is off screen. Without OpenGL the logo is shown still.
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "app/onboarding/pieces/GemTex.h"

namespace platform::ui {
class WindowOcclusion;
}

namespace plix {

using SmokeColor = std::array<float, 4>;  // red, green, blue, alpha from 0 to 1

struct GemSmokeParameters {
    QList<SmokeColor> colors;  // the first six reach the shader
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
    float speed = 0;  // multiplies elapsed seconds into shader time
    static const GemSmokeParameters& defaults();
    // The defaults over a transparent background.
    static const GemSmokeParameters& clearBackground();
    friend bool operator==(const GemSmokeParameters&, const GemSmokeParameters&) = default;
};

// The 192-byte block both shader stages read (std140, little-endian floats).
struct GemSmokeUniforms {
    float colors[6][4];
    float colorBack[4];
    float colorInner[4];
    float resolution[2];
    float time;
    float scale;
    float imageAspect;
    float innerDistortion, outerDistortion, outerGlow, innerGlow, offset, angle, size;
    float colorCount;
    float padding[3];

    static GemSmokeUniforms make(const GemSmokeParameters& parameters, float width, float height, float time,
                                 float imageAspect);
    std::array<std::byte, 192> bytes() const;
};
static_assert(sizeof(GemSmokeUniforms) == 192);

class GemSmokeRenderer;
struct GemSmokeRendererRelease {
    void operator()(GemSmokeRenderer* renderer) const;
};
using GemSmokeRendererPtr = std::unique_ptr<GemSmokeRenderer, GemSmokeRendererRelease>;
// The OpenGL objects of the smoke in the current context (the view makes its own; benchmarks use these alone).
GemSmokeRendererPtr makeGemSmokeRenderer(QOpenGLContext* context, QString* error);
bool uploadGemTexture(GemSmokeRenderer& renderer, const GemTexturePixels& pixels);
void renderGemSmoke(GemSmokeRenderer& renderer, int width, int height, const GemSmokeParameters& parameters,
                    float time);

// The OpenGL surface itself.
class GemSmokeGLView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit GemSmokeGLView(QWidget* parent = nullptr);
    ~GemSmokeGLView() override;

    void applyParameters(const GemSmokeParameters& parameters);
    // A new texture is built (off the main thread) only when the image is another image object than the last one.
    void setImage(const QImage& image, const std::optional<QString>& resourceName);
    // Fades the frame towards transparent: (position from the top, opacity) stops.
    void setVerticalMask(QList<std::pair<double, double>> stops);

    bool hasTexture() const;
    int framesDrawn() const { return frames_; }
    int texturesRequested() const { return texturesRequested_; }
    // Frames are being paced now.
    bool isRendering() const { return pacing_.isActive(); }
    // Whether a frame would be drawn now: visible window, on screen, texture and pipeline ready.
    bool shouldDraw() const;
    // The uniform block's member offsets as the driver laid them out (empty before the pipeline exists).
    QList<std::pair<QString, int>> driverUniformOffsets();

signals:
    // The pipeline could not be made (a line says why); the owner shows the still frame instead.
    void failed(const QString& reason);

protected:
    void initializeGL() override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void kick();
    void scheduleNext();
    void watchWindow();
    void releaseGL();

    GemSmokeRendererPtr renderer_;
    QElapsedTimer clock_;  // since the view was made
    QElapsedTimer sinceFrame_;  // since the last frame began
    QTimer pacing_;
    mutable std::mutex lock_;  // guards what the texture task hands over
    GemSmokeParameters parameters_;
    std::shared_ptr<const GemTexturePixels> pixels_;
    bool uploaded_ = false;
    qint64 currentImage_ = 0;
    int frames_ = 0;
    int texturesRequested_ = 0;
    QList<std::pair<double, double>> mask_;
    bool maskChanged_ = false;
    QWidget* watchedWindow_ = nullptr;
    platform::ui::WindowOcclusion* occlusion_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The smoke as a view: the OpenGL surface when a context can be made, otherwise the image drawn still.
class GemSmokeView : public QWidget {
    Q_OBJECT
public:
    GemSmokeView(QImage image, GemSmokeParameters parameters, std::optional<QString> textureResourceName = std::nullopt,
                 QWidget* parent = nullptr);

    const GemSmokeParameters& parameters() const { return parameters_; }
    void setParameters(GemSmokeParameters parameters);
    void setImage(QImage image);
    const std::optional<QString>& textureResourceName() const { return texture_; }
    void setVerticalMask(QList<std::pair<double, double>> stops);
    const QList<std::pair<double, double>>& verticalMask() const { return mask_; }
    // The surface, or null while the still frame is shown.
    GemSmokeGLView* surface() const { return surface_; }
    bool showsStillFrame() const { return !surface_; }
    bool isAnimating() const { return surface_ && surface_->isRendering(); }
    // Whether this process can make an OpenGL context of the kind the smoke needs (asked once).
    static bool openGLAvailable();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showStill();

    QImage image_;
    GemSmokeParameters parameters_;
    std::optional<QString> texture_;
    QList<std::pair<double, double>> mask_;
    GemSmokeGLView* surface_ = nullptr;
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
