/*
 * Paints a translucent glow from a moving colour mesh, with optional soft spots and grain on top.
 * Each paint turns the elapsed time into a progress from 0 to 1, and mesh and spots are computed
 * afresh from that value. The timer merely asks for repaints, so late or lost ticks cost
 * smoothness but not speed. Showing the widget starts the ticks and hiding it stops them, while
 * the clock runs on from the first show.
 */
#include "app/sites/views/MeshGradientBackground.h"

#include <QEasingCurve>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace plix {

namespace {

// The glow colour G: (0.992, 0.298, 0.218) at varying opacity.
constexpr double glow[3] = {0.992, 0.298, 0.218};

QColor glowAt(double opacity) {
    return QColor::fromRgbF(float(glow[0]), float(glow[1]), float(glow[2]), float(opacity));
}

// Gives a at t = 0 and b at t = 1; t is not clamped.
QPointF mixPoint(QPointF a, QPointF b, double t) { return a + (b - a) * t; }

struct Sample {
    double x, y;  // pixels
    // Colours are multiplied by their opacity before interpolation, so a transparent point adds no
    // colour of its own to its neighbours.
    double rgba[4];  // premultiplied
};

// Catmull-Rom through three values, s in 0...2, ends continued straight.
double spline(const double (&v)[3], double s) {
    // Capped at 1 so that s = 2 is the end of the second segment (t = 1, giving v[2]) and not the
    // start of a third.
    const int segment = std::min(1, int(s));
    const double t = s - segment;
    // Missing neighbours are mirrored through the end value: for 0, 1, 0 the point before the
    // first is 2 * 0 - 1 = -1. The value at s = 0.5 is then 0.625, where a straight line gives
    // 0.5.
    auto at = [&](int i) { return i < 0 ? 2 * v[0] - v[1] : i > 2 ? 2 * v[2] - v[1] : v[i]; };
    const double p0 = at(segment - 1), p1 = at(segment), p2 = at(segment + 1), p3 = at(segment + 2);
    return 0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

// Fills a triangle of samples, colours interpolated; later triangles cover earlier ones where the mesh folds.
void fillTriangle(std::vector<float>& image, int width, int height, const Sample& a, const Sample& b, const Sample& c) {
    // Twice the signed area. Dividing the weights by it makes them positive inside the triangle
    // whichever way round its corners run.
    const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    // Triangles squeezed to a line or point cover no pixels and would cause a division by almost
    // zero.
    if (std::abs(area) < 1e-12) return;
    // The box is clipped to the image, so corners may lie outside it without the writes below
    // leaving the buffer.
    const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x})))),
              x1 = std::min(width - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y})))),
              y1 = std::min(height - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Coverage is tested at the pixel's centre.
            const double px = x + 0.5, py = y + 0.5;
            const double wa = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
            const double wb = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
            const double wc = 1 - wa - wb;
            // The small tolerance lets a centre lying on a shared edge pass for both triangles, so
            // rounding leaves no gaps along it.
            if (wa < -1e-9 || wb < -1e-9 || wc < -1e-9) continue;
            float* out = &image[(std::size_t(y) * width + x) * 4];
            for (int k = 0; k < 4; ++k) out[k] = float(wa * a.rgba[k] + wb * b.rgba[k] + wc * c.rgba[k]);
        }
}

}  // namespace

MeshGradientBackground::MeshGradientBackground(Options options, double opacity, QWidget* parent)
    : QWidget(parent), options_(options), opacity_(opacity) {
    setObjectName(QStringLiteral("MeshGradientBackground"));
    setAutoFillBackground(false);
    // About 30 repaints a second.
    ticks_.setInterval(33);
    connect(&ticks_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// Nine control points in unit coordinates, row by row, so row r and column c are at index r * 3 +
// c. Only the third, fifth and sixth move; at t = 0.5 the fifth is at (0.45, 0.5). Opacities stay
// fixed.
std::array<MeshGradientBackground::MeshPoint, 9> MeshGradientBackground::mesh(double t) {
    return {{{{0, 0}, 0},
             {{0.5, 0}, 0},
             {mixPoint({0.9, 0}, {0.4, 0}, t), 0},
             {{0, 0.5}, 0},
             {mixPoint({0.8, 0.5}, {0.1, 0.5}, t), 0.2},
             {mixPoint({1, 1}, {1, 0.1}, t), 0},
             {{0, 1}, 0.6},
             {{0.5, 1}, 0.8},
             {{1, 1}, 0.3}}};
}

std::array<MeshGradientBackground::Spot, 3> MeshGradientBackground::topSpots(QSizeF size, double t) {
    // Diameters follow the longer side, so the spots stay circles in any shape of widget. At 800
    // by 400 the first is 0.46 * 800 = 368 wide and starts centred on (208, 68).
    const double w = size.width(), h = size.height(), longest = std::max(w, h);
    return {{{mixPoint({0.26 * w, 0.17 * h}, {0.32 * w, 0.10 * h}, t), 0.46 * longest, 0.2},
             {mixPoint({0.62 * w, 0.08 * h}, {0.56 * w, 0.14 * h}, t), 0.38 * longest, 0.16},
             {mixPoint({0.76 * w, 0.13 * h}, {0.82 * w, 0.20 * h}, t), 0.34 * longest, 0.13}}};
}

double MeshGradientBackground::progressAt(double seconds) {
    static const QEasingCurve easeInOut = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return curve;
    }();
    // There in 3 s, back in the next 3 s, for ever.
    double phase = std::fmod(std::max(0.0, seconds), 6.0) / 3.0;
    // Folds the second half back: 4.5 s gives a phase of 1.5, which becomes 0.5 on the way back.
    if (phase > 1) phase = 2 - phase;
    return easeInOut.valueForProgress(phase);
}

double MeshGradientBackground::animationProgress() const {
    // Before the first show, and for a widget that does not animate, the picture rests at progress
    // 0.
    if (!isAnimating_ || !clock_.isValid()) return 0;
    return progressAt(clock_.nsecsElapsed() / 1e9);
}

// Each byte depends only on its index and the constant seed, by the SplitMix64 mixing steps, so
// the grain is the same in every run. The unsigned products wrap by design.
std::vector<std::uint8_t> MeshGradientBackground::noiseBytes() {
    const std::uint64_t seed = std::uint64_t('P') << 24 | std::uint64_t('L') << 16 | std::uint64_t('I') << 8 | 'X';
    std::vector<std::uint8_t> bytes(128 * 128);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint64_t z = seed + (i + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        bytes[i] = std::uint8_t(z ^ (z >> 31));
    }
    return bytes;
}

const QImage& MeshGradientBackground::noiseImage() {
    static const QImage image = [] {
        const std::vector<std::uint8_t> bytes = noiseBytes();
        QImage grain(128, 128, QImage::Format_Grayscale8);
        // Copied row by row because QImage decides where each of its rows starts.
        for (int y = 0; y < 128; ++y) std::copy_n(bytes.data() + y * 128, 128, grain.scanLine(y));
        return grain;
    }();
    return image;
}

QImage MeshGradientBackground::meshImage(QSize size, double progress) {
    // At least 2 by 2, so an empty size still yields a valid image.
    const int width = std::max(2, size.width()), height = std::max(2, size.height());
    const auto points = mesh(progress);
    double xs[3][3], ys[3][3], cs[4][3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const MeshPoint& p = points[r * 3 + c];
            xs[r][c] = p.location.x() * width;
            ys[r][c] = p.location.y() * height;
            // Premultiplied here, as Sample and the final image format expect.
            for (int k = 0; k < 3; ++k) cs[k][r][c] = glow[k] * p.opacity;
            cs[3][r][c] = p.opacity;
        }
    // A smooth surface through the mesh (rows first, then columns), sampled finely and filled triangle by triangle.
    constexpr int steps = 48;
    // Each row is evaluated at u, and the three results form the column evaluated at v. Positions
    // and colour channels take the same route, so colour stays attached to the surface.
    auto surface = [](const double(&grid)[3][3], double u, double v) {
        double column[3];
        for (int r = 0; r < 3; ++r) column[r] = spline(grid[r], u);
        return spline(column, v);
    };
    std::vector<Sample> samples((steps + 1) * (steps + 1));
    for (int j = 0; j <= steps; ++j)
        for (int i = 0; i <= steps; ++i) {
            // Maps the 49 samples a side onto 0 to 2; sample 24 gives exactly 1, the middle
            // control point.
            const double u = 2.0 * i / steps, v = 2.0 * j / steps;
            Sample& s = samples[j * (steps + 1) + i];
            s.x = surface(xs, u, v);
            s.y = surface(ys, u, v);
            // The spline can overshoot its control values. On the left edge the opacities 0, 0,
            // 0.6 give -0.0375 at v = 0.5, which is clamped to 0.
            for (int k = 0; k < 4; ++k) s.rgba[k] = std::clamp(surface(cs[k], u, v), 0.0, 1.0);
            // A premultiplied colour must not exceed its alpha; separate clamping of the channels
            // does not ensure that.
            s.rgba[3] = std::max({s.rgba[3], s.rgba[0], s.rgba[1], s.rgba[2]});
        }
    // Starts fully transparent, which is what remains wherever no triangle lands.
    std::vector<float> pixels(std::size_t(width) * height * 4, 0.0f);
    for (int j = 0; j < steps; ++j)
        for (int i = 0; i < steps; ++i) {
            const Sample& a = samples[j * (steps + 1) + i];
            const Sample& b = samples[j * (steps + 1) + i + 1];
            const Sample& c = samples[(j + 1) * (steps + 1) + i];
            const Sample& d = samples[(j + 1) * (steps + 1) + i + 1];
            // Both halves of a cell share the diagonal from a to d, so together they cover it.
            fillTriangle(pixels, width, height, a, b, d);
            fillTriangle(pixels, width, height, a, d, c);
        }
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width * 4; ++x)
            line[x] = uchar(std::lround(std::clamp(pixels[std::size_t(y) * width * 4 + x], 0.0f, 1.0f) * 255));
    }
    return image;
}

void MeshGradientBackground::paintBackdrop(QPainter& painter, QSize size, double progress) const {
    painter.save();
    painter.setOpacity(opacity_);
    // The mesh at an eighth of the size, scaled up smoothly: the gradient has no detail a full-size one would add.
    const QSize small((size.width() + 7) / 8, (size.height() + 7) / 8);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), meshImage(small, progress));
    if (options_.showsTopSpots) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.setPen(Qt::NoPen);
        for (const Spot& spot : topSpots(size, progress)) {
            QRadialGradient fill(spot.centre, spot.diameter / 2);
            fill.setColorAt(0, glowAt(spot.opacity));
            // Fades faster near the centre: a spot of 0.2 is down to 0.09 at half its radius. The
            // final stop of 0 hides the circle's edge.
            fill.setColorAt(0.5, glowAt(spot.opacity * 0.45));
            fill.setColorAt(1, glowAt(0));
            painter.setBrush(fill);
            painter.drawEllipse(spot.centre, spot.diameter / 2, spot.diameter / 2);
        }
    }
    if (options_.showsNoise) {
        painter.setCompositionMode(QPainter::CompositionMode_SoftLight);
        // setOpacity replaces the earlier value, so the widget's own opacity has to be multiplied
        // in again: 0.5 gives 0.09.
        painter.setOpacity(opacity_ * 0.18);
        // Smoothing off, to keep the grain from being blurred.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        static const QPixmap tile = QPixmap::fromImage(noiseImage());
        painter.drawTiledPixmap(QRect(QPoint(0, 0), size), tile);
    }
    painter.restore();
}

void MeshGradientBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackdrop(painter, size(), animationProgress());
}

void MeshGradientBackground::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!options_.shouldAnimate) return;
    // The clock starts on the first show only. A widget shown again takes up the cycle at the time
    // reached meanwhile, not at the beginning.
    if (!isAnimating_) {
        isAnimating_ = true;
        clock_.start();
    }
    ticks_.start();
}

void MeshGradientBackground::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticks_.stop();
}

}  // namespace plix
