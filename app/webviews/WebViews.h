#pragma once
// The views that show web pages (mail bodies, the Insights page, the site pictures' capture) live in a module of
// their own, loaded when the first of them is made: until then Plix holds neither the web engine nor a GL stack.
#include <QString>

#include <expected>

namespace plix {

// <the executable's folder>/../lib/plix/plix-webviews.so, beside the application as it is built and installed.
QString webViewsModulePath();

// Whether GL here can only be drawn by the CPU: no render node in driFolder (no GPU driver the user may open), or
// LIBGL_ALWAYS_SOFTWARE asks for it. The web engine then draws in software itself rather than through a software
// GL stack, which would stay mapped for the rest of the process.
bool glIsSoftwareOnly(const QString& driFolder = QStringLiteral("/dev/dri"));

// Chromium's own software compositing instead of GL and no GL integration for X11, asked through their environment
// variables, read when the first view starts the engine, right after the load; the user's values come back at the
// event loop's next turn, so that the programs Plix starts later (an editor, a browser) get the environment they
// would have had. Qt Quick's software scene graph is chosen by the module for the whole process, as every view made
// later needs it too; GL drawing made later in the process (the welcome's smoke) shows its still frame. On the main
// thread only.
void drawWebPagesInSoftware();

// Loads the module once (after the GL context the web engine shares its pictures through) and lets it install
// its views' makers; later calls give the first call's outcome. On the main thread only.
std::expected<void, QString> loadWebViews();

}  // namespace plix
