#include "app/onboarding/pieces/GemSmokeView.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <cstring>

#include "app/base/Paths.h"
#include "app/onboarding/pieces/GemTextureBuilder.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/WindowOcclusion.h"
#include "app/onboarding/pieces/Logging.h"

namespace plix {

namespace {

constexpr int frameInterval = 33;  // about 30 frames a second

void copyColor(float (&to)[4], const SmokeColor& from) { std::memcpy(to, from.data(), sizeof to); }

// The block as both stages declare it; std140 puts every member where GemSmokeUniforms has it.
const char* uniformBlock = R"(
layout(std140) uniform GemSmokeUniforms {
    vec4 colors[6];
    vec4 colorBack;
    vec4 colorInner;
    vec2 resolution;
    float time;
    float scale;
    float imageAspect;
    float innerDistortion;
    float outerDistortion;
    float outerGlow;
    float innerGlow;
    float offset;
    float angle;
    float size;
    float colorCount;
} u;
)";

const char* vertexBody = R"(
void main() {
    // One triangle that covers the whole target, from the vertex index alone.
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0 + 0.0 * u.time, 0.0, 1.0);
}
)";

const char* fragmentBody = R"(
uniform sampler2D gem;
out vec4 fragColor;

float hash(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}
float noise(vec2 p) {
    vec2 i = floor(p), f = fract(p);
    vec2 w = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), w.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), w.x), w.y);
}
float fbm(vec2 p) {
    float v = 0.0, a = 0.5;
    for (int i = 0; i < 5; ++i) {
        v += a * noise(p);
        p = p * 2.03 + vec2(1.7, 9.2);
        a *= 0.5;
    }
    return v;
}
vec3 smokeColor(float t) {
    int n = int(u.colorCount + 0.5);
    if (n == 0) return u.colorInner.rgb;
    float x = fract(t) * float(n);
    int i = int(floor(x));
    return mix(u.colors[i % n].rgb, u.colors[(i + 1) % n].rgb, smoothstep(0.0, 1.0, fract(x)));
}
void main() {
    vec2 res = max(u.resolution, vec2(1.0));
    float shortSide = min(res.x, res.y);
    vec2 p = (gl_FragCoord.xy - 0.5 * res) / shortSide;
    float a = radians(u.angle);
    p = mat2(cos(a), -sin(a), sin(a), cos(a)) * p;
    float s = max(u.scale, 0.01);
    vec2 gemUV = vec2(p.x / (s * max(u.imageAspect, 0.01)), -p.y / s) + 0.5;
    vec4 g = texture(gem, gemUV);
    float height = g.r, coverage = g.a, wide = g.b;
    // Smoke drifts upward; inside the gem the dome bends it, outside the wide blur does.
    float t = u.time;
    vec2 q = p * (3.0 / max(u.size, 0.05)) + vec2(0.0, u.offset - t);
    vec2 warp = vec2(fbm(q + vec2(0.0, t * 0.5)), fbm(q + vec2(5.2, 1.3 - t * 0.3)));
    float bend = mix(u.outerDistortion * (1.0 - wide), u.innerDistortion * (1.0 - height), coverage);
    float n = fbm(q + 3.0 * bend * warp + vec2(t * 0.2, 0.0));
    vec3 smoke = smokeColor(n * 1.6 + height * 0.35 + t * 0.05);
    float depth = 1.0 - height;
    vec3 inner = mix(smoke, u.colorInner.rgb, clamp(u.innerGlow * (1.0 - depth) * (1.0 - depth) * 0.35, 0.0, 1.0));
    float halo = u.outerGlow * (1.0 - wide) * (1.0 - coverage);
    vec3 back = mix(u.colorBack.rgb, smoke, clamp(halo, 0.0, 1.0));
    float backAlpha = max(u.colorBack.a, clamp(halo, 0.0, 1.0));
    float alpha = mix(backAlpha, 1.0, coverage);
    vec3 rgb = mix(back * backAlpha, inner, coverage);
    fragColor = vec4(rgb, alpha);
}
)";

// Multiplies what is drawn by the mask's opacity at the pixel's height.
const char* maskFragmentBody = R"(
uniform sampler2D mask;
uniform float targetHeight;
out vec4 fragColor;
void main() {
    float opacity = texture(mask, vec2(0.5, 1.0 - gl_FragCoord.y / targetHeight)).r;
    fragColor = vec4(opacity);
}
)";

const char* maskVertexBody = R"(
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

QSurfaceFormat smokeFormat() {
    QSurfaceFormat format;
    if (QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGLES) {
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
    } else {
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
    }
    format.setAlphaBufferSize(8);
    return format;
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
        p.colorBack = {0, 0, 0, 0};
        return p;
    }();
    return shared;
}

GemSmokeUniforms GemSmokeUniforms::make(const GemSmokeParameters& p, float width, float height, float time,
                                        float imageAspect) {
    GemSmokeUniforms u{};
    const int count = int(std::min<qsizetype>(p.colors.size(), 6));
    for (int i = 0; i < count; ++i) copyColor(u.colors[i], p.colors[i]);
    copyColor(u.colorBack, p.colorBack);
    copyColor(u.colorInner, p.colorInner);
    u.resolution[0] = width;
    u.resolution[1] = height;
    u.time = time;
    u.scale = p.scale;
    u.imageAspect = imageAspect;
    u.innerDistortion = p.innerDistortion;
    u.outerDistortion = p.outerDistortion;
    u.outerGlow = p.outerGlow;
    u.innerGlow = p.innerGlow;
    u.offset = p.offset;
    u.angle = p.angle;
    u.size = p.size;
    u.colorCount = float(count);
    return u;
}

std::array<std::byte, 192> GemSmokeUniforms::bytes() const {
    std::array<std::byte, 192> out;
    std::memcpy(out.data(), this, out.size());
    return out;
}

// The OpenGL objects of one view: programs, the vertex array core profiles need, the uniform buffer and the
// textures. Made in the view's context and used only while it is current.
class GemSmokeRenderer : protected QOpenGLExtraFunctions {
public:
    static GemSmokeRendererPtr create(QOpenGLContext* context, QString* error) {
        GemSmokeRendererPtr renderer(new GemSmokeRenderer);
        if (!renderer->setUp(context, error)) return nullptr;
        return renderer;
    }
    ~GemSmokeRenderer() {
        if (texture_) glDeleteTextures(1, &texture_);
        if (maskTexture_) glDeleteTextures(1, &maskTexture_);
        if (buffer_) glDeleteBuffers(1, &buffer_);
    }

    // The gem texture: 16-bit normalised channels, mipmapped (8-bit where an ES context lacks 16-bit ones).
    bool makeGemTexture(const GemTexturePixels& pixels) {
        if (!texture_) glGenTextures(1, &texture_);
        if (!texture_) return false;
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (!es_ || QOpenGLContext::currentContext()->hasExtension("GL_EXT_texture_norm16")) {
            glTexImage2D(GL_TEXTURE_2D, 0, 0x805B /* RGBA16 */, GLsizei(pixels.width), GLsizei(pixels.height), 0,
                         GL_RGBA, GL_UNSIGNED_SHORT, pixels.pixels.data());
        } else {
            std::vector<std::uint8_t> narrow(pixels.pixels.size());
            for (std::size_t i = 0; i < narrow.size(); ++i) narrow[i] = std::uint8_t(pixels.pixels[i] >> 8);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(pixels.width), GLsizei(pixels.height), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, narrow.data());
        }
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        aspect_ = float(pixels.width) / float(pixels.height);
        return glGetError() == GL_NO_ERROR;
    }

    void setMask(const QList<std::pair<double, double>>& stops) {
        hasMask_ = !stops.isEmpty();
        if (!hasMask_) return;
        QLinearGradient gradient(0, 0, 0, 255);
        for (const auto& [at, opacity] : stops) gradient.setColorAt(at, QColor::fromRgbF(1, 1, 1, float(opacity)));
        QImage strip(1, 256, QImage::Format_ARGB32);
        strip.fill(Qt::transparent);
        QPainter(&strip).fillRect(strip.rect(), gradient);
        std::vector<std::uint8_t> ramp(256);
        for (int y = 0; y < 256; ++y) ramp[y] = std::uint8_t(qAlpha(strip.pixel(0, y)));
        if (!maskTexture_) glGenTextures(1, &maskTexture_);
        glBindTexture(GL_TEXTURE_2D, maskTexture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1, 256, 0, GL_RED, GL_UNSIGNED_BYTE, ramp.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    void render(int width, int height, const GemSmokeParameters& parameters, float time) {
        const GemSmokeUniforms uniforms =
            GemSmokeUniforms::make(parameters, float(width), float(height), time, aspect_);
        glViewport(0, 0, width, height);
        glDisable(GL_BLEND);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uniforms, &uniforms);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer_);
        vao_.bind();
        smoke_.bind();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        if (hasMask_) {
            mask_.bind();
            mask_.setUniformValue("targetHeight", float(height));
            glBindTexture(GL_TEXTURE_2D, maskTexture_);
            glEnable(GL_BLEND);
            glBlendFunc(GL_ZERO, GL_SRC_ALPHA);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glDisable(GL_BLEND);
        }
        vao_.release();
    }

    QList<std::pair<QString, int>> uniformOffsets() {
        static const char* names[] = {"GemSmokeUniforms.colors[0]",
                                      "GemSmokeUniforms.colorBack",
                                      "GemSmokeUniforms.colorInner",
                                      "GemSmokeUniforms.resolution",
                                      "GemSmokeUniforms.time",
                                      "GemSmokeUniforms.scale",
                                      "GemSmokeUniforms.imageAspect",
                                      "GemSmokeUniforms.innerDistortion",
                                      "GemSmokeUniforms.outerDistortion",
                                      "GemSmokeUniforms.outerGlow",
                                      "GemSmokeUniforms.innerGlow",
                                      "GemSmokeUniforms.offset",
                                      "GemSmokeUniforms.angle",
                                      "GemSmokeUniforms.size",
                                      "GemSmokeUniforms.colorCount"};
        QList<std::pair<QString, int>> out;
        for (const char* name : names) {
            GLuint index = GL_INVALID_INDEX;
            glGetUniformIndices(smoke_.programId(), 1, &name, &index);
            GLint offset = -1;
            if (index != GL_INVALID_INDEX)
                glGetActiveUniformsiv(smoke_.programId(), 1, &index, GL_UNIFORM_OFFSET, &offset);
            out.append({QString::fromLatin1(name).section('.', 1), offset});
        }
        return out;
    }

private:
    bool setUp(QOpenGLContext* context, QString* error) {
        initializeOpenGLFunctions();
        es_ = context->isOpenGLES();
        const QByteArray header =
            es_ ? "#version 300 es\nprecision highp float;\nprecision highp int;\n" : "#version 330 core\n";
        auto build = [&](QOpenGLShaderProgram& program, const char* vertex, const char* fragment, bool block) {
            const QByteArray shared = block ? QByteArray(uniformBlock) : QByteArray();
            if (!program.addShaderFromSourceCode(QOpenGLShader::Vertex, header + shared + vertex) ||
                !program.addShaderFromSourceCode(QOpenGLShader::Fragment, header + shared + fragment) ||
                !program.link()) {
                *error = program.log();
                return false;
            }
            return true;
        };
        if (!build(smoke_, vertexBody, fragmentBody, true) || !build(mask_, maskVertexBody, maskFragmentBody, false))
            return false;
        const GLuint blockIndex = glGetUniformBlockIndex(smoke_.programId(), "GemSmokeUniforms");
        if (blockIndex == GL_INVALID_INDEX) {
            *error = QStringLiteral("the shader lacks its uniform block");
            return false;
        }
        glUniformBlockBinding(smoke_.programId(), blockIndex, 0);
        smoke_.bind();
        smoke_.setUniformValue("gem", 0);
        mask_.bind();
        mask_.setUniformValue("mask", 0);
        glGenBuffers(1, &buffer_);
        glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
        glBufferData(GL_UNIFORM_BUFFER, sizeof(GemSmokeUniforms), nullptr, GL_DYNAMIC_DRAW);
        if (!vao_.create()) {
            *error = QStringLiteral("no vertex array object");
            return false;
        }
        return true;
    }

    bool es_ = false;
    QOpenGLShaderProgram smoke_, mask_;
    QOpenGLVertexArrayObject vao_;
    GLuint buffer_ = 0, texture_ = 0, maskTexture_ = 0;
    float aspect_ = 1;
    bool hasMask_ = false;
};

void GemSmokeRendererRelease::operator()(GemSmokeRenderer* renderer) const { delete renderer; }

GemSmokeRendererPtr makeGemSmokeRenderer(QOpenGLContext* context, QString* error) {
    return GemSmokeRenderer::create(context, error);
}

bool uploadGemTexture(GemSmokeRenderer& renderer, const GemTexturePixels& pixels) {
    return renderer.makeGemTexture(pixels);
}

void renderGemSmoke(GemSmokeRenderer& renderer, int width, int height, const GemSmokeParameters& parameters,
                    float time) {
    renderer.render(width, height, parameters, time);
}

GemSmokeGLView::GemSmokeGLView(QWidget* parent) : QOpenGLWidget(parent) {
    clock_.start();
    parameters_ = GemSmokeParameters::defaults();
    setFormat(smokeFormat());
    // Lets what lies behind show through a background that is not opaque.
    setAttribute(Qt::WA_AlwaysStackOnTop);
    pacing_.setSingleShot(true);
    connect(&pacing_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(this, &QOpenGLWidget::frameSwapped, this, &GemSmokeGLView::scheduleNext);
}

GemSmokeGLView::~GemSmokeGLView() {
    *alive_ = false;
    releaseGL();
}

void GemSmokeGLView::releaseGL() {
    if (!renderer_) return;
    makeCurrent();
    renderer_.reset();
    doneCurrent();
}

void GemSmokeGLView::applyParameters(const GemSmokeParameters& parameters) {
    {
        std::lock_guard guard(lock_);
        parameters_ = parameters;
    }
    update();
}

void GemSmokeGLView::setImage(const QImage& image, const std::optional<QString>& resourceName) {
    if (image.cacheKey() == currentImage_) return;
    currentImage_ = image.cacheKey();
    ++texturesRequested_;
    std::weak_ptr<bool> alive = alive_;
    QPointer<GemSmokeGLView> self(this);
    platform::dispatch::globalAsync([image, resourceName, alive, self] {
        auto pixels = loadGemTexturePixels(resourceName, image);
        if (!pixels || alive.expired()) return;
        auto shared = std::make_shared<const GemTexturePixels>(std::move(*pixels));
        platform::dispatch::mainAsync([shared, self] {
            if (!self) return;
            {
                std::lock_guard guard(self->lock_);
                self->pixels_ = shared;
                self->uploaded_ = false;
            }
            self->kick();
        });
    });
}

void GemSmokeGLView::setVerticalMask(QList<std::pair<double, double>> stops) {
    mask_ = std::move(stops);
    maskChanged_ = true;
    update();
}

bool GemSmokeGLView::hasTexture() const {
    std::lock_guard guard(lock_);
    return pixels_ != nullptr;
}

bool GemSmokeGLView::shouldDraw() const {
    if (!renderer_ || !hasTexture() || !isVisible() || width() < 1 || height() < 1) return false;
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

void GemSmokeGLView::kick() {
    if (!pacing_.isActive() && shouldDraw()) update();
}

void GemSmokeGLView::scheduleNext() {
    if (!shouldDraw()) {
        pacing_.stop();
        return;
    }
    const qint64 spent = sinceFrame_.isValid() ? sinceFrame_.elapsed() : frameInterval;
    pacing_.start(int(std::max<qint64>(0, frameInterval - spent)));
}

void GemSmokeGLView::initializeGL() {
    // A new context (the view moved to another window) gets new objects, and the texture again.
    renderer_.reset();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GemSmokeGLView::releaseGL, Qt::UniqueConnection);
    QString error;
    renderer_ = GemSmokeRenderer::create(context(), &error);
    if (!renderer_) {
        qCInfo(lcOnboardingPieces, "GemSmoke: failed to set up OpenGL pipeline: %s", qUtf8Printable(error));
        emit failed(error);
        return;
    }
    uploaded_ = false;
    maskChanged_ = true;
}

void GemSmokeGLView::paintGL() {
    if (!renderer_) return;
    std::shared_ptr<const GemTexturePixels> pixels;
    GemSmokeParameters parameters;
    bool upload;
    {
        std::lock_guard guard(lock_);
        pixels = pixels_;
        parameters = parameters_;
        upload = !uploaded_;
        uploaded_ = true;
    }
    if (maskChanged_) {
        renderer_->setMask(mask_);
        maskChanged_ = false;
    }
    if (pixels && upload) renderer_->makeGemTexture(*pixels);
    auto* gl = context()->functions();
    if (!pixels || !shouldDraw()) {
        gl->glClearColor(0, 0, 0, 0);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    sinceFrame_.start();
    const qreal ratio = devicePixelRatioF();
    renderer_->render(int(width() * ratio), int(height() * ratio), parameters,
                      parameters.speed * float(clock_.nsecsElapsed() / 1e9));
    ++frames_;
}

void GemSmokeGLView::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    watchWindow();
    kick();
}

void GemSmokeGLView::hideEvent(QHideEvent* event) {
    QOpenGLWidget::hideEvent(event);
    pacing_.stop();
}

void GemSmokeGLView::moveEvent(QMoveEvent* event) {
    QOpenGLWidget::moveEvent(event);
    kick();
}

void GemSmokeGLView::watchWindow() {
    QWidget* top = window();
    if (top == watchedWindow_) return;
    // Only the window the view is in now counts.
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    delete occlusion_;
    occlusion_ = nullptr;
    watchedWindow_ = top;
    top->installEventFilter(this);
    occlusion_ = new platform::ui::WindowOcclusion(top, this);
    connect(occlusion_, &platform::ui::WindowOcclusion::changed, this, &GemSmokeGLView::kick);
}

bool GemSmokeGLView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Move:
        case QEvent::Show: kick(); break;
        case QEvent::Hide: pacing_.stop(); break;
        default: break;
        }
    }
    return QOpenGLWidget::eventFilter(watched, event);
}

QList<std::pair<QString, int>> GemSmokeGLView::driverUniformOffsets() {
    if (!renderer_) return {};
    makeCurrent();
    auto offsets = renderer_->uniformOffsets();
    doneCurrent();
    return offsets;
}

bool GemSmokeView::openGLAvailable() {
    static const bool available = [] {
        QOpenGLContext context;
        context.setFormat(smokeFormat());
        if (!context.create()) return false;
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!context.makeCurrent(&surface)) return false;
        const QSurfaceFormat made = context.format();
        context.doneCurrent();
        return made.renderableType() == QSurfaceFormat::OpenGLES ? made.majorVersion() >= 3
                                                                 : made.version() >= std::pair(3, 3);
    }();
    return available;
}

GemSmokeView::GemSmokeView(QImage image, GemSmokeParameters parameters, std::optional<QString> textureResourceName,
                           QWidget* parent)
    : QWidget(parent),
      image_(std::move(image)),
      parameters_(std::move(parameters)),
      texture_(std::move(textureResourceName)) {
    setAttribute(Qt::WA_TranslucentBackground);
    if (!openGLAvailable()) return;
    surface_ = new GemSmokeGLView(this);
    surface_->applyParameters(parameters_);
    surface_->setImage(image_, texture_);
    connect(surface_, &GemSmokeGLView::failed, this, &GemSmokeView::showStill);
}

void GemSmokeView::showStill() {
    if (!surface_) return;
    surface_->deleteLater();
    surface_ = nullptr;
    update();
}

void GemSmokeView::setParameters(GemSmokeParameters parameters) {
    parameters_ = std::move(parameters);
    if (surface_) surface_->applyParameters(parameters_);
    update();
}

void GemSmokeView::setImage(QImage image) {
    image_ = std::move(image);
    if (surface_) surface_->setImage(image_, texture_);
    update();
}

void GemSmokeView::setVerticalMask(QList<std::pair<double, double>> stops) {
    mask_ = std::move(stops);
    if (surface_) surface_->setVerticalMask(mask_);
    update();
}

void GemSmokeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (surface_) surface_->setGeometry(rect());
}

void GemSmokeView::paintEvent(QPaintEvent*) {
    if (surface_) return;
    // The still frame: the logo at the size the smoke would give the gem, on the background colour.
    QPainter painter(this);
    const SmokeColor& back = parameters_.colorBack;
    painter.fillRect(rect(), QColor::fromRgbF(back[0], back[1], back[2], back[3]));
    if (image_.isNull()) return;
    const QSizeF points = image_.deviceIndependentSize();
    const double side = std::min(width(), height()) * std::max(parameters_.scale, 0.05f);
    const QSizeF drawn = points.scaled(QSizeF(side * 4, side), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QImage frame(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(devicePixelRatioF());
    frame.fill(Qt::transparent);
    {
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
    static const QImage logo = logoImage();
    GemSmokeParameters parameters = GemSmokeParameters::clearBackground();
    parameters.scale = 0.38f;
    smoke_ = new GemSmokeView(logo, parameters, QStringLiteral("GemSmokePlix"), this);
    smoke_->setVerticalMask({{0.0, 0.0}, {0.15, 1.0}, {0.85, 1.0}, {1.0, 0.0}});
    smoke_->setFixedSize(700, 480);
    place();
}

GemSmokeHeroView::~GemSmokeHeroView() {
    // The smoke may live in the parent; it goes with the box.
    if (smoke_ && smoke_->parentWidget() != this) delete smoke_;
}

bool GemSmokeHeroView::event(QEvent* event) {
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
        smoke_->move(0, (height() - smoke_->height()) / 2);
        smoke_->setVisible(isVisible());
        return;
    }
    if (smoke_->parentWidget() != host) smoke_->setParent(host);
    smoke_->move(geometry().x(), geometry().y() - 90);
    smoke_->setVisible(isVisible());
    smoke_->raise();
}

}  // namespace plix
