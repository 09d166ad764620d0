/*
 * Draws a gem filled with drifting smoke, computed on the CPU away from the main thread and
 * painted as finished images. Loading an image yields a height, coverage and blur texture, which a
 * raster object turns into one frame per call for a given time. The view runs a loop on the main
 * thread: kick starts a render with copies of its state, landed stores the result and arms a
 * timer, and the timer calls kick again. The loop ends when the view can't be seen and resumes
 * from show, move, window and occlusion events. If no texture can be made, the plain logo is
 * painted instead.
 */
#include "app/onboarding/pieces/GemSmokeView.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/base/Paths.h"
#include "app/onboarding/pieces/GemTextureBuilder.h"
#include "app/onboarding/pieces/Logging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/WindowOcclusion.h"

namespace plix {

namespace {

constexpr int frameInterval = 33;  // about 30 frames a second
// The noise is computed every few device pixels and blended between: it changes slowly across the frame, and a
// frame for every pixel would cost the CPU several times over.
constexpr int fieldStep = 3;

float fract(float x) { return x - std::floor(x); }
float mix(float a, float b, float t) { return a + (b - a) * t; }
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Gives a repeatable pseudo-random value for a lattice point. It keeps no state, so neighbouring
// cells get the same value for the corner they share, and noise has no seams.
float hash(float x, float y) {
    x = fract(x * 123.34f);
    y = fract(y * 456.21f);
    const float d = x * (x + 45.32f) + y * (y + 45.32f);
    return fract((x + d) * (y + d));
}

float noise(float x, float y) {
    const float ix = std::floor(x), iy = std::floor(y);
    const float fx = x - ix, fy = y - iy;
    // Easing the weights as 3f² - 2f³ makes the slope zero at each lattice line, so the cells
    // don't show as creases.
    const float wx = fx * fx * (3 - 2 * fx), wy = fy * fy * (3 - 2 * fy);
    return mix(mix(hash(ix, iy), hash(ix + 1, iy), wx), mix(hash(ix, iy + 1), hash(ix + 1, iy + 1), wx), wy);
}

// Adds five octaves of noise, each about twice as fine and half as strong as the one before. The
// weights sum to 0.96875, so the result stays just under 1. The added offsets keep the octaves
// from lining up at the origin.
float fbm(float x, float y) {
    float v = 0, a = 0.5f;
    for (int i = 0; i < 5; ++i) {
        v += a * noise(x, y);
        x = x * 2.03f + 1.7f;
        y = y * 2.03f + 9.2f;
        a *= 0.5f;
    }
    return v;
}

struct Rgb {
    float r = 0, g = 0, b = 0;
};
// Overloads the float version one channel at a time, so smoke, inner and background colours blend
// without clamping.
Rgb mix(const Rgb& a, const Rgb& b, float t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }
Rgb rgbOf(const SmokeColor& c) { return {c[0], c[1], c[2]}; }

// Height, coverage and wide blur of the gem at a point of the frame, from 0 to 1.
struct GemSample {
    // The defaults describe a point far from the gem: no coverage, and a wide value of 1 that
    // makes the halo zero. Shading a default sample therefore gives the bare background colour,
    // which render uses for its rows.
    float height = 1, coverage = 0, wide = 1;
};

// The 256 opacities of a mask from the top down; empty for no mask.
std::vector<float> maskRamp(const QList<std::pair<double, double>>& stops) {
    // An empty result means full opacity everywhere, which render tests for; it doesn't mean a
    // fully hidden frame.
    if (stops.isEmpty()) return {};
    QLinearGradient gradient(0, 0, 0, 255);
    for (const auto& [at, opacity] : stops) gradient.setColorAt(at, QColor::fromRgbF(1, 1, 1, float(opacity)));
    QImage strip(1, 256, QImage::Format_ARGB32);
    // The gradient is blended over the strip, so the strip has to start transparent for its alpha
    // to end up equal to the mask's opacity.
    strip.fill(Qt::transparent);
    // The temporary painter is destroyed at the end of this statement, so painting is finished
    // before the pixels are read back.
    QPainter(&strip).fillRect(strip.rect(), gradient);
    std::vector<float> ramp(256);
    for (int y = 0; y < 256; ++y) ramp[std::size_t(y)] = float(qAlpha(strip.pixel(0, y))) / 255.0f;
    return ramp;
}

}  // namespace

const GemSmokeParameters& GemSmokeParameters::defaults() {
    static const GemSmokeParameters shared = [] {
        GemSmokeParameters p;
        p.colors = {{0.976f, 0.2f, 0.169f, 1.0f}, {0.906f, 0.902f, 0.875f, 1.0f}};
        p.colorBack = {0.941f, 0.937f, 0.918f, 1.0f};
        p.colorInner = {0.98f, 0.98f, 0.961f, 1.0f};
        p.innerDistortion = 0.8f;
        p.outerDistortion = 0.6f;
        // Zero glow also lets render skip the noise outside the gem's box; a glow above zero makes
        // it compute the whole frame.
        p.outerGlow = 0.0f;
        p.innerGlow = 1.0f;
        p.offset = 0.0f;
        p.angle = 0.0f;
        p.size = 0.8f;
        p.scale = 0.6f;
        p.speed = 0.2f;
        return p;
    }();
    return shared;
}

const GemSmokeParameters& GemSmokeParameters::clearBackground() {
    static const GemSmokeParameters shared = [] {
        GemSmokeParameters p = defaults();
        // With zero alpha the background adds neither colour nor opacity, so whatever lies beneath
        // the widget shows around the gem.
        p.colorBack = {0, 0, 0, 0};
        return p;
    }();
    return shared;
}

GemSmokeRaster::GemSmokeRaster(std::shared_ptr<const GemTexturePixels> gem) : gem_(std::move(gem)) {}

// Returns the texture halved as often as it can be while staying at least as tall as the gem is
// drawn. A texture 1000 high for a gem of 180 pixels is halved twice, to 250, since 125 would be
// too small. Bilinear sampling then shrinks by less than two and doesn't skip texels. The last
// level is kept, so frames of an unchanged size cost nothing here. The reference is to that cached
// level and holds only until another level replaces it.
const GemSmokeRaster::Level& GemSmokeRaster::levelFor(double gemHeight) {
    int halvings = 0;
    for (std::uint32_t h = gem_->height; h > 1 && double(h >> 1) >= std::max(1.0, gemHeight); h >>= 1) ++halvings;
    if (halvings == level_.halvings) return level_;
    // Each new level is built from the full texture, not from the cached one, because the gem may
    // have grown as well as shrunk.
    Level level{int(gem_->width), int(gem_->height), 0, {}};
    const std::uint16_t* from = gem_->pixels.data();
    std::vector<std::uint16_t> halved;
    for (; level.halvings < halvings; ++level.halvings) {
        const int w = std::max(1, level.width / 2), h = std::max(1, level.height / 2);
        halved.assign(std::size_t(w) * std::size_t(h) * 4, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    unsigned sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            // The clamp matters once a side is down to one texel, which is then
                            // read twice. On longer odd sides the last row or column is dropped: a
                            // width of 5 becomes 2 and reads columns 0 to 3.
                            const int sx = std::min(2 * x + dx, level.width - 1);
                            const int sy = std::min(2 * y + dy, level.height - 1);
                            sum += from[(std::size_t(sy) * std::size_t(level.width) + std::size_t(sx)) * 4 + c];
                        }
                    halved[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + c] = std::uint16_t(sum / 4);
                }
        level.width = w;
        level.height = h;
        // After the swap the new level is the source and the old one becomes the scratch buffer,
        // so the pointer has to be taken again before the next round overwrites it.
        level.texels.swap(halved);
        from = level.texels.data();
    }
    if (level.halvings == 0) level.texels = gem_->pixels;
    level_ = std::move(level);
    return level_;
}

// Renders one premultiplied frame at time t. It works in three passes: find the part of the frame
// that needs noise, compute the noise there on a coarse grid, then sample the gem and shade each
// pixel. It may replace the cached level, so two calls on the same raster mustn't overlap; the
// view keeps to this by having one frame in flight at a time.
QImage GemSmokeRaster::render(QSize pixels, const GemSmokeParameters& p, float t,
                              const QList<std::pair<double, double>>& mask) {
    const int width = std::max(1, pixels.width()), height = std::max(1, pixels.height());
    QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
    // The sampling below indexes the pixels without further checks, so a missing texture, or one
    // whose length isn't four channels per texel, ends here with a transparent frame.
    if (!gem_ || gem_->width == 0 || gem_->height == 0 ||
        gem_->pixels.size() != std::size_t(gem_->width) * gem_->height * 4) {
        frame.fill(Qt::transparent);
        return frame;
    }
    // Lengths are measured in short sides of the frame, so scale 0.6 on a 1400 by 960 frame makes
    // the gem 576 pixels high.
    const float shortSide = float(std::min(width, height));
    const float s = std::max(p.scale, 0.01f);
    const float aspect = std::max(float(gem_->width) / float(gem_->height), 0.01f);
    const Level& level = levelFor(double(s * shortSide));
    const float angle = p.angle * std::numbers::pi_v<float> / 180.0f, cosA = std::cos(angle), sinA = std::sin(angle);
    // Noise cells per short side: size 0.8 gives 3.75, and a smaller size gives finer smoke.
    const float density = 3.0f / std::max(p.size, 0.05f);

    // A point of the frame, y upward from the bottom edge, in short sides from the centre, turned by the angle.
    auto place = [&](float fx, float fy, float& px, float& py) {
        const float x = (fx - 0.5f * float(width)) / shortSide, y = (fy - 0.5f * float(height)) / shortSide;
        // This turns the point back by the angle, which makes the gem itself appear turned forward
        // by it. The corners of the box below use the opposite rotation and must stay its inverse.
        px = cosA * x + sinA * y;
        py = -sinA * x + cosA * y;
    };
    // Bilinear, clamped at the edges, between texel centres.
    auto sample = [&](float px, float py) {
        // The texture is stored from the top down while py points up, hence the minus sign. Points
        // beyond the gem are clamped and repeat its edge texels.
        const float u = px / (s * aspect) + 0.5f, v = -py / s + 0.5f;
        const float tx = std::clamp(u * float(level.width) - 0.5f, 0.0f, float(level.width - 1));
        const float ty = std::clamp(v * float(level.height) - 0.5f, 0.0f, float(level.height - 1));
        const int x0 = int(tx), y0 = int(ty);
        const int x1 = std::min(x0 + 1, level.width - 1), y1 = std::min(y0 + 1, level.height - 1);
        const float ax = tx - float(x0), ay = ty - float(y0);
        auto at = [&](int x, int y, int c) {
            return float(level.texels[(std::size_t(y) * std::size_t(level.width) + std::size_t(x)) * 4 + c]);
        };
        auto channel = [&](int c) {
            return mix(mix(at(x0, y0, c), at(x1, y0, c), ax), mix(at(x0, y1, c), at(x1, y1, c), ax), ay) / 65535.0f;
        };
        return GemSample{channel(0), channel(1), channel(2)};
    };

    // Without a halo, beyond the gem the frame is the background alone: only the gem's box needs the noise.
    const bool plainOutside = p.outerGlow == 0;
    QRect box(0, 0, width, height);
    if (plainOutside) {
        QPolygonF corners;
        for (const auto& [u, v] : {std::pair(0.0f, 0.0f), {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}}) {
            const float gx = (u - 0.5f) * s * aspect, gy = (0.5f - v) * s;
            const float x = cosA * gx - sinA * gy, y = sinA * gx + cosA * gy;
            corners << QPointF(double(x * shortSide + 0.5f * float(width)),
                               double(float(height) - (y * shortSide + 0.5f * float(height))));
        }
        // Rounding outward and adding two pixels keeps the gem's soft edge inside the box, and the
        // intersection keeps the grid indices below within the frame.
        box = corners.boundingRect().toAlignedRect().adjusted(-2, -2, 2, 2) & box;
    }

    // The final noise on a coarse grid over the box (one point beyond its edges).
    const int fieldWidth = width / fieldStep + 2, fieldHeight = height / fieldStep + 2;
    std::vector<float> field(std::size_t(fieldWidth) * std::size_t(fieldHeight));
    const int lastRow = std::min(fieldHeight - 1, box.bottom() / fieldStep + 1);
    const int lastColumn = std::min(fieldWidth - 1, box.right() / fieldStep + 1);
    for (int j = box.top() / fieldStep; j <= lastRow; ++j)
        for (int i = box.left() / fieldStep; i <= lastColumn; ++i) {
            float px, py;
            // Grid point i sits at the centre of pixel 3i, matching the pixel loop: pixel 6 reads
            // point 2 exactly, and pixel 7 blends a third of the way to point 3.
            place(float(i * fieldStep) + 0.5f, float(height) - float(j * fieldStep) - 0.5f, px, py);
            const GemSample g = sample(px, py);
            // Subtracting the time from the upward coordinate makes the pattern rise, along the
            // gem's own axis when it is turned.
            const float qx = px * density, qy = py * density + p.offset - t;
            const float warpX = fbm(qx, qy + t * 0.5f), warpY = fbm(qx + 5.2f, qy + 1.3f - t * 0.3f);
            // Picks how far the smoke is pushed aside: by the inner setting under the gem, most
            // where its height is low, and by the outer one elsewhere, most where the blur is low.
            // Coverage blends the two, so the flow doesn't break at the gem's edge.
            const float bend = mix(p.outerDistortion * (1 - g.wide), p.innerDistortion * (1 - g.height), g.coverage);
            field[std::size_t(j) * std::size_t(fieldWidth) + std::size_t(i)] =
                fbm(qx + 3 * bend * warpX + t * 0.2f, qy + 3 * bend * warpY);
        }

    const int colorCount = int(std::min<qsizetype>(p.colors.size(), 6));
    const Rgb innerColor = rgbOf(p.colorInner), backColor = rgbOf(p.colorBack);
    auto smokeColor = [&](float at) {
        if (colorCount == 0) return innerColor;
        // The palette is a ring, so the colour has no jump where fract wraps. With two colours,
        // 0.75 becomes 1.5, halfway from the second back to the first.
        const float x = fract(at) * float(colorCount);
        // Rounding can bring the product up to the colour count itself, which would index past the
        // end.
        const int i = std::min(int(x), colorCount - 1);
        const float f = x - float(i);
        return mix(rgbOf(p.colors[i]), rgbOf(p.colors[(i + 1) % colorCount]), f * f * (3 - 2 * f));
    };
    auto shade = [&](const GemSample& g, float n, float fade) {
        const Rgb smoke = smokeColor(n * 1.6f + g.height * 0.35f + t * 0.05f);
        const Rgb inner = mix(smoke, innerColor, clamp01(p.innerGlow * g.height * g.height * 0.35f));
        // The halo fades out as coverage rises, so it shows around the gem and not over it.
        const float halo = clamp01(p.outerGlow * (1 - g.wide) * (1 - g.coverage));
        const Rgb back = mix(backColor, smoke, halo);
        const float backAlpha = std::max(p.colorBack[3], halo);
        const float alpha = clamp01(mix(backAlpha, 1, g.coverage)) * fade;
        auto channel = [&](float b, float in) {
            // Colours are multiplied by opacity because the frame's format is premultiplied. No
            // channel may exceed alpha there, hence the upper limit.
            return int(std::lround(std::clamp(mix(b * backAlpha, in, g.coverage) * fade, 0.0f, alpha) * 255));
        };
        return qRgba(channel(back.r, inner.r), channel(back.g, inner.g), channel(back.b, inner.b),
                     int(std::lround(alpha * 255)));
    };
    const std::vector<float> ramp = maskRamp(mask);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const float fade = ramp.empty()
                               ? 1.0f
                               : ramp[std::size_t(std::clamp(int(255.0f * (float(y) + 0.5f) / float(height)), 0, 255))];
        // Outside the gem a row has a single colour, so it is worked out once here. A fully masked
        // row is transparent throughout.
        const QRgb background = fade > 0 ? shade(GemSample{}, 0, fade) : 0;
        const bool inBox = y >= box.top() && y <= box.bottom();
        const float fj = float(y) / float(fieldStep);
        const int j0 = int(fj);
        const float aj = fj - float(j0);
        for (int x = 0; x < width; ++x) {
            if (fade <= 0 || (plainOutside && (!inBox || x < box.left() || x > box.right()))) {
                line[x] = background;
                continue;
            }
            float px, py;
            place(float(x) + 0.5f, float(height - y) - 0.5f, px, py);
            const GemSample g = sample(px, py);
            // The box also holds points the gem doesn't cover; with no halo they need neither
            // noise nor shading.
            if (plainOutside && g.coverage <= 0) {
                line[x] = background;
                continue;
            }
            const float fi = float(x) / float(fieldStep);
            const int i0 = int(fi);
            const float ai = fi - float(i0);
            auto cell = [&](int i, int j) { return field[std::size_t(j) * std::size_t(fieldWidth) + std::size_t(i)]; };
            const float n =
                mix(mix(cell(i0, j0), cell(i0 + 1, j0), ai), mix(cell(i0, j0 + 1), cell(i0 + 1, j0 + 1), ai), aj);
            line[x] = shade(g, n, fade);
        }
    }
    return frame;
}

// Starts the load at once, before the view is shown. The first show then finds the same image key
// and doesn't load twice, unless the view was hidden in between.
GemSmokeView::GemSmokeView(QImage image, GemSmokeParameters parameters, std::optional<QString> textureResourceName,
                           QWidget* parent)
    : QWidget(parent),
      image_(std::move(image)),
      parameters_(std::move(parameters)),
      texture_(std::move(textureResourceName)) {
    setAttribute(Qt::WA_TranslucentBackground);
    clock_.start();
    pacing_.setSingleShot(true);
    connect(&pacing_, &QTimer::timeout, this, &GemSmokeView::kick);
    loadTexture();
}

// Loads still queued watch alive_ through a weak pointer and give up before doing their work.
// Results already on their way are stopped by the null QPointer on the main thread.
GemSmokeView::~GemSmokeView() { *alive_ = false; }

// Loads the texture in the background, once per image key. The key travels with the request and is
// compared on arrival, so if image B replaces A during A's load, A's texture is dropped.
void GemSmokeView::loadTexture() {
    if (image_.cacheKey() == currentImage_) return;
    currentImage_ = image_.cacheKey();
    ++texturesRequested_;
    std::weak_ptr<bool> alive = alive_;
    QPointer<GemSmokeView> self(this);
    const qint64 key = currentImage_;
    platform::dispatch::globalAsync([image = image_, resourceName = texture_, alive, self, key] {
        if (alive.expired()) return;
        auto pixels = loadGemTexturePixels(resourceName, image);
        std::shared_ptr<GemSmokeRaster> raster;
        if (pixels)
            raster = std::make_shared<GemSmokeRaster>(std::make_shared<const GemTexturePixels>(std::move(*pixels)));
        platform::dispatch::mainAsync([raster, self, key] {
            // The view is touched only here on the main thread; the worker just carries the
            // pointer along.
            if (!self || self->currentImage_ != key) return;
            if (!raster) {
                qCInfo(lcOnboardingPieces, "GemSmoke: no texture for the logo; showing it still");
                self->showStill();
                return;
            }
            self->raster_ = raster;
            self->still_ = false;
            self->kick();
        });
    });
}

// The image key stays set, so a failed image isn't tried again on the next show. Another image
// from setImage starts a new load, which leaves the still if it succeeds.
void GemSmokeView::showStill() {
    still_ = true;
    // A render may still be in flight; with this cleared, landed stores its frame but doesn't
    // carry on the loop.
    running_ = false;
    pacing_.stop();
    update();
}

// A frame in flight keeps the copy it started with, so new smoke settings appear from the next
// render on, while the still uses them at this repaint.
void GemSmokeView::setParameters(GemSmokeParameters parameters) {
    parameters_ = std::move(parameters);
    update();
}

void GemSmokeView::setImage(QImage image) {
    image_ = std::move(image);
    loadTexture();
    update();
}

void GemSmokeView::setVerticalMask(QList<std::pair<double, double>> stops) {
    mask_ = std::move(stops);
    update();
}

bool GemSmokeView::shouldDraw() const {
    if (!raster_ || still_ || !isVisible() || width() < 1 || height() < 1) return false;
    if (visibleRegion().isEmpty()) return false;
    const QWidget* top = window();
    if (top->windowState() & Qt::WindowMinimized) return false;
    if (occlusion_ && !occlusion_->isVisible()) return false;
    // A window moved wholly off every screen draws nothing either.
    const QRect onDesktop(mapToGlobal(QPoint(0, 0)), size());
    bool onScreen = false;
    for (const QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->geometry().intersects(onDesktop);
    return onScreen;
}

// Starts a frame, or does nothing while one is rendering or waiting its turn, so any event may
// call it without speeding up the animation. The single-shot timer is no longer active when it
// fires, so its own call gets through.
void GemSmokeView::kick() {
    if (inFlight_ || pacing_.isActive()) return;
    if (!shouldDraw()) {
        running_ = false;
        return;
    }
    running_ = true;
    inFlight_ = true;
    sinceFrame_.start();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The clock runs on while drawing is paused, so the smoke resumes further along. Speed scales
    // the whole elapsed time: at 0.2, ten seconds give 2, and a new speed moves the pattern at
    // once.
    const float time = parameters_.speed * float(double(clock_.nsecsElapsed()) / 1e9);
    QPointer<GemSmokeView> self(this);
    platform::dispatch::globalAsync(
        [raster = raster_, pixels, parameters = parameters_, time, mask = mask_, ratio, self] {
            QImage frame = raster->render(pixels, parameters, time, mask);
            frame.setDevicePixelRatio(ratio);
            platform::dispatch::mainAsync([self, frame = std::move(frame)]() mutable {
                if (self) self->landed(std::move(frame));
            });
        });
}

void GemSmokeView::landed(QImage frame) {
    inFlight_ = false;
    frame_ = std::move(frame);
    ++frames_;
    update();
    if (!running_ || !shouldDraw()) {
        running_ = false;
        return;
    }
    // The interval counts from the start of the render: after 12 ms the wait is 21, and after 50
    // ms the next frame starts without delay.
    pacing_.start(int(std::max<qint64>(0, frameInterval - sinceFrame_.elapsed())));
}

void GemSmokeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    if (!still_) loadTexture();
    kick();
}

void GemSmokeView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pacing_.stop();
    running_ = false;
    if (still_) return;
    // The texture and its halvings are megabytes: a hidden view lets them go (a load under way lands nowhere), and
    // shown again it loads them anew, showing its last frame meanwhile.
    raster_.reset();
    // No image has this key, by which the load under way is turned away and the next show gets
    // past the early return in loadTexture.
    currentImage_ = -1;
}

void GemSmokeView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    kick();
}

// Called on each show, because a new parent can put the view into another top-level window. The
// filter and occlusion watcher belong to one window and are replaced together.
void GemSmokeView::watchWindow() {
    QWidget* top = window();
    if (top == watchedWindow_) return;
    // Only the window the view is in now counts.
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    delete occlusion_;
    occlusion_ = nullptr;
    watchedWindow_ = top;
    top->installEventFilter(this);
    occlusion_ = new platform::ui::WindowOcclusion(top, this);
    connect(occlusion_, &platform::ui::WindowOcclusion::changed, this, &GemSmokeView::kick);
}

bool GemSmokeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Move:
        case QEvent::Show: kick(); break;
        case QEvent::Hide:
            pacing_.stop();
            running_ = false;
            break;
        default: break;
        }
    }
    // The base version returns false, so the window still receives the events observed here.
    return QWidget::eventFilter(watched, event);
}

void GemSmokeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!still_) {
        // A frame made before a resize is stretched until the next one lands.
        if (!frame_.isNull()) painter.drawImage(QRectF(rect()), frame_);
        return;
    }
    // The still frame: the logo at the size the smoke would give the gem, on the background colour.
    const SmokeColor& back = parameters_.colorBack;
    painter.fillRect(rect(), QColor::fromRgbF(back[0], back[1], back[2], back[3]));
    if (image_.isNull()) return;
    const QSizeF points = image_.deviceIndependentSize();
    const double side = std::min(width(), height()) * std::max(parameters_.scale, 0.05f);
    // The logo is fitted to a height of side, and to four times that in width, so only a logo
    // wider than 4:1 comes out lower. In a 700 by 480 view at scale 0.38, a square logo is 182.4
    // points wide.
    const QSizeF drawn = points.scaled(QSizeF(side * 4, side), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The logo gets its own layer because DestinationIn scales the alpha of everything already in
    // its target. Painted straight onto the widget, the mask would cut into the background too.
    QImage frame(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(devicePixelRatioF());
    frame.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is drawn onto the widget.
        QPainter still(&frame);
        still.setRenderHint(QPainter::SmoothPixmapTransform);
        still.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), image_);
        if (!mask_.isEmpty()) {
            QLinearGradient fade(0, 0, 0, height());
            for (const auto& [at, opacity] : mask_) fade.setColorAt(at, QColor::fromRgbF(0, 0, 0, float(opacity)));
            still.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            still.fillRect(rect(), fade);
        }
    }
    painter.drawImage(QPointF(0, 0), frame);
}

QImage GemSmokeHeroView::logoImage() {
    return svgLogoImage(Paths::resourcesDir() + QStringLiteral("/onboarding/PlixIcon.svg"));
}

GemSmokeHeroView::GemSmokeHeroView(QWidget* parent) : QWidget(parent) {
    setFixedSize(700, 300);
    // Rendered once and shared by every later instance.
    static const QImage logo = logoImage();
    GemSmokeParameters parameters = GemSmokeParameters::clearBackground();
    parameters.scale = 0.38f;
    smoke_ = new GemSmokeView(logo, parameters, QStringLiteral("GemSmokePlix"), this);
    // Fades the smoke over the top and bottom 15 percent, 72 of its 480 points, so its overflow
    // has no hard edge on the page.
    smoke_->setVerticalMask({{0.0, 0.0}, {0.15, 1.0}, {0.85, 1.0}, {1.0, 0.0}});
    smoke_->setFixedSize(700, 480);
    place();
}

GemSmokeHeroView::~GemSmokeHeroView() {
    // The smoke may live in the parent; it goes with the box.
    if (smoke_ && smoke_->parentWidget() != this) delete smoke_;
}

bool GemSmokeHeroView::event(QEvent* event) {
    // The base class handles the event first. Once the smoke lives in the box's parent it no
    // longer follows the box by itself, so moves and visibility changes are passed on through
    // place.
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize: place(); break;
    default: break;
    }
    return handled;
}

void GemSmokeHeroView::place() {
    if (!smoke_) return;
    // The smoke overflows the box: it lives in the box's parent, 90 points above and below, over the page.
    QWidget* host = parentWidget();
    if (!host) {
        if (smoke_->parentWidget() != this) smoke_->setParent(this);
        // Without a parent the smoke stays a child, centred at (300 - 480) / 2 = -90, and the box
        // clips what sticks out.
        smoke_->move(0, (height() - smoke_->height()) / 2);
        smoke_->setVisible(isVisible());
        return;
    }
    if (smoke_->parentWidget() != host) smoke_->setParent(host);
    smoke_->move(geometry().x(), geometry().y() - 90);
    // setParent hides a widget, so visibility has to be set after it. Raising comes last, to put
    // the smoke above its new siblings.
    smoke_->setVisible(isVisible());
    smoke_->raise();
}

}  // namespace plix
