#include "app/webviews/WebViews.h"
#include "app/webviews/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTimer>

#include <optional>
#include <utility>

#include <dlfcn.h>

QT_BEGIN_NAMESPACE
// Qt Gui's own, for the modules that create the shared context late, as this one does.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace plix {

namespace {

// The web engine draws its pages in contexts that share with this one. Made here rather than at the start
// (Qt::AA_ShareOpenGLContexts, or the web engine linked in), which would load the GL stack in every idle Plix.
void ensureSharedGLContext() {
    if (qt_gl_global_share_context() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Without GL (an offscreen platform) the web engine draws in software.
    if (!context->create()) {
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

std::expected<void, QString> load() {
    const bool software = glIsSoftwareOnly();
    if (software)
        drawWebPagesInSoftware();
    else
        ensureSharedGLContext();
    const QString path = webViewsModulePath();
    // Never unloaded: the web engine, once started, stays for the process.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) return std::unexpected(QString::fromLocal8Bit(::dlerror()));
    auto install = reinterpret_cast<void (*)(bool)>(::dlsym(module, "plix_install_web_views"));
    if (!install) return std::unexpected(path + QStringLiteral(" has no plix_install_web_views"));
    install(software);
    return {};
}

}  // namespace

void drawWebPagesInSoftware() {
    const std::pair<const char*, QByteArray> wanted[] = {
        {"QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu"},
        // No GL integration for X11, which the engine's start would load with the software GL stack (some 50 MiB
        // that stay mapped); read once, when GL is first asked about. A user's own choice stands.
        {"QT_XCB_GL_INTEGRATION",
         qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION") ? qgetenv("QT_XCB_GL_INTEGRATION") : QByteArray("none")},
    };
    for (const auto& [name, value] : wanted) {
        const std::optional<QByteArray> before =
            qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        qputenv(name, value);
        QTimer::singleShot(0, qApp, [name, before] { before ? qputenv(name, *before) : qunsetenv(name); });
    }
}

bool glIsSoftwareOnly(const QString& driFolder) {
    const QByteArray software = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    if (!software.isEmpty() && software != "0" && software.toLower() != "false") return true;
    return QDir(driFolder).entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty();
}

QString webViewsModulePath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/plix/plix-webviews.so");
}

std::expected<void, QString> loadWebViews() {
    static std::optional<std::expected<void, QString>> outcome;
    if (!outcome) {
        outcome = load();
        qCInfo(lcWebviews).noquote() << (*outcome ? QStringLiteral("[webviews] loaded")
                                                  : QStringLiteral("[webviews] failed to load: ") + outcome->error());
    }
    return *outcome;
}

}  // namespace plix
