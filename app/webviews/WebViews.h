#pragma once
// The views that show web pages (mail bodies, the Insights page, the site pictures' capture) live in a module of
// their own, loaded when the first of them is made: until then Plix holds neither the web engine nor a GL stack.
#include <QString>

#include <expected>

namespace plix {

// <the executable's folder>/../lib/plix/plix-webviews.so, beside the application as it is built and installed.
QString webViewsModulePath();

// Loads the module once (after the GL context the web engine shares its pictures through) and lets it install
// its views' makers; later calls give the first call's outcome. On the main thread only.
std::expected<void, QString> loadWebViews();

}  // namespace plix
