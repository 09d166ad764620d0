/*
 * Turns a symbol name into a tinted pixmap in two steps: a fixed table gives the icon-theme name,
 * then the desktop's theme gives the icon, which is recoloured. The first request for a symbol the
 * table holds also sets up Qt's icon search paths and theme for the whole application, which must
 * happen before the icon is looked up. Finished pixmaps stay in a shared cache, so later requests
 * with the same symbol, size, colour and pixel ratio skip the theme and the painting.
 */
#include "platform/ui/Symbols.h"

#include <QHash>
#include <QIcon>
#include <QPainter>

namespace platform::ui {

// Looks the symbol up whole: the match is exact and case-sensitive, and a suffix such as ".fill"
// is not stripped, so each variant needs its own row. "folder" and "folder.fill" both have one and
// share an icon, while "star" and "star.fill" lead to two different icons.
QString themeIconName(const QString& symbol) {
    // Built on the first call and kept from then on. The order of rows does not matter, but a
    // symbol should stand here once: of two rows with the same key the hash keeps a single value.
    static const QHash<QString, QString> table{
        {QStringLiteral("link"), QStringLiteral("insert-link-symbolic")},
        {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("network-wireless-symbolic")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("media-playlist-shuffle-symbolic")},
        {QStringLiteral("xmark.octagon"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("cylinder"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("doc.on.doc.fill"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("lock"), QStringLiteral("system-lock-screen-symbolic")},
        {QStringLiteral("lock.fill"), QStringLiteral("system-lock-screen-symbolic")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown-symbolic")},
        {QStringLiteral("cloud"), QStringLiteral("weather-overcast-symbolic")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("cursorarrow"), QStringLiteral("input-mouse-symbolic")},
        {QStringLiteral("safari"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("sparkles"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("star"), QStringLiteral("non-starred-symbolic")},
        {QStringLiteral("ellipsis"), QStringLiteral("view-more-horizontal-symbolic")},
        {QStringLiteral("star.fill"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("curlybraces"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("hammer"), QStringLiteral("applications-engineering-symbolic")},
        {QStringLiteral("cylinder.split.1x2"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("gauge.with.dots.needle.67percent"), QStringLiteral("power-profile-performance-symbolic")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("view-app-grid-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("send-to-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("globe"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down-symbolic")},
        {QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("server.rack"), QStringLiteral("network-server-symbolic")},
        {QStringLiteral("wrench.and.screwdriver.fill"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("questionmark.app"), QStringLiteral("dialog-question-symbolic")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-default-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("hexagon.fill"), QStringLiteral("applications-engineering-symbolic")},
        {QStringLiteral("x.circle"), QStringLiteral("process-stop-symbolic")},
        {QStringLiteral("bolt.fill"), QStringLiteral("thunderbolt-symbolic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("arrow.up.forward"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("chevron.backward"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("open-menu-symbolic")},
        {QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread-symbolic")},
        {QStringLiteral("sidebar.trailing"), QStringLiteral("sidebar-show-right-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("rectangle.grid.1x2"), QStringLiteral("view-paged-symbolic")},
        {QStringLiteral("magnifyingglass.circle"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-conceal-symbolic")},
        {QStringLiteral("rectangle.compress.vertical"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("arrow.right.circle.fill"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("arrow.up.circle.fill"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("gearshape.2.fill"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("circle"), QStringLiteral("radio-symbolic")},
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("network-wireless-symbolic")},
        {QStringLiteral("antenna.radiowaves.left.and.right.slash"),
         QStringLiteral("network-wireless-disabled-symbolic")},
        {QStringLiteral("pin"), QStringLiteral("view-pin-symbolic")},
        {QStringLiteral("pin.fill"), QStringLiteral("view-pin-symbolic")},
        {QStringLiteral("text.line.first.and.arrowtriangle.forward"), QStringLiteral("view-sort-descending-symbolic")},
        {QStringLiteral("text.line.last.and.arrowtriangle.forward"), QStringLiteral("view-sort-ascending-symbolic")},
        {QStringLiteral("hare"), QStringLiteral("power-profile-performance-symbolic")},
        {QStringLiteral("tortoise"), QStringLiteral("power-profile-power-saver-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("view-sort-descending-symbolic")},
        {QStringLiteral("sidebar.leading"), QStringLiteral("sidebar-show-symbolic")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("dialog-question-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-send-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("text.alignleft"), QStringLiteral("format-justify-left-symbolic")},
        {QStringLiteral("minus"), QStringLiteral("list-remove-symbolic")},
        {QStringLiteral("arrow.clockwise.circle.fill"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("puzzlepiece.extension"), QStringLiteral("application-x-addon-symbolic")},
        {QStringLiteral("ladybug"), QStringLiteral("system-run-symbolic")},
        {QStringLiteral("power.circle.fill"), QStringLiteral("system-shutdown-symbolic")},
        {QStringLiteral("hammer.fill"), QStringLiteral("applications-engineering-symbolic")},
        {QStringLiteral("moon.zzz.fill"), QStringLiteral("weather-clear-night-symbolic")},
        {QStringLiteral("brain.head.profile"), QStringLiteral("emoji-people-symbolic")},
        {QStringLiteral("terminal.fill"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("cpu"), QStringLiteral("application-x-firmware-symbolic")},
        {QStringLiteral("puzzlepiece"), QStringLiteral("application-x-addon-symbolic")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("cursorarrow.click.2"), QStringLiteral("input-mouse-symbolic")},
        {QStringLiteral("switch.2"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("cloud.fill"), QStringLiteral("weather-overcast-symbolic")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("view-more-symbolic")},
        {QStringLiteral("chevron.up.chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("send-to-symbolic")},
    };
    return table.value(symbol);
}

// The steps run from cheap to dear: table, one-time theme setup, cache, and only then the theme
// lookup and the tinting. The pixmap is returned by value and shares its data with the cached one
// until either is written to.
QPixmap symbolPixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio) {
    const QString name = themeIconName(symbol);
    // Leaves before the theme setup and the cache, so an unknown symbol changes no
    // application-wide state and takes no cache entry.
    if (name.isEmpty()) return {};
    // Without a desktop (offscreen, a bare X server) Qt names no theme: the symbols come from Adwaita.
    static const bool themed = [] {
        // The same folders the desktop looks in (without a platform theme Qt knows only its resources).
        QStringList paths = QIcon::themeSearchPaths();
        const QString home = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
        // Empty parts are dropped, for they would otherwise turn into the folder "/icons":
        // "/opt/share::/usr/share" gives two folders, not three.
        QStringList dataDirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS")).split(u':', Qt::SkipEmptyParts);
        // These two are the defaults the XDG base directory specification names for an unset or
        // empty XDG_DATA_DIRS.
        if (dataDirs.isEmpty()) dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
        // Put in front so that the user's own icons are searched before the system-wide ones, as
        // the specification ranks them.
        if (!home.isEmpty()) dataDirs.prepend(home);
        // Qt's own paths keep their place at the front, and a folder already among them is not
        // added twice. With "/opt/share" and "/usr/share" in the list, "/opt/share/icons" and then
        // "/usr/share/icons" are appended.
        for (const QString& dir : dataDirs)
            if (!paths.contains(dir + QStringLiteral("/icons"))) paths << dir + QStringLiteral("/icons");
        // The call replaces the whole list, which is why paths began as Qt's current one; without
        // those entries, icon themes in the resources would no longer be found.
        QIcon::setThemeSearchPaths(paths);
        // hicolor is the base theme where applications install their own icons, not a full set of
        // symbols, so it counts as no theme. Another theme that the desktop names is left in
        // place.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        // Set in either case: an icon the desktop's own theme lacks is then looked for in Adwaita.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)themed;
    // Rows and cards ask for the same few symbols again and again (main thread only, like every caller).
    static QHash<QString, QPixmap> drawn;
    // Each drawing parameter is in the key, parted by a bar: "lock" at 16 in opaque 007AFF at
    // ratio 2 gives "lock|16|#ff007aff|2". The colour is written with its alpha, so a faint and a
    // full tint do not share an entry. A new parameter that affects drawing has to be added here
    // too.
    const QString key = symbol + u'|' + QString::number(size) + u'|' + color.name(QColor::HexArgb) + u'|' +
                        QString::number(devicePixelRatio);
    if (auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
    const QIcon icon = QIcon::fromTheme(name);
    // The size is in device-independent pixels: 16 at ratio 2 asks for 32 × 32 real ones. QIcon
    // may return a smaller pixmap than asked when the theme has no larger one.
    QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(QSize(size, size), devicePixelRatio);
    // A painter cannot be opened on a null pixmap. The block also ends the painter before the
    // pixmap is copied into the cache.
    if (!pixmap.isNull()) {
        // Symbolic icons are drawn in one colour: keep their shape, take the wanted colour.
        QPainter painter(&pixmap);
        // SourceIn puts the new colour in and multiplies its alpha by the alpha already there:
        // empty pixels stay empty and smooth edges stay smooth.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // rect() counts real pixels while the painter counts device-independent ones, so at ratio
        // 2 it reaches past the edge; the excess is clipped.
        painter.fillRect(pixmap.rect(), color);
    }
    // Null results are stored too, which saves a fresh theme search on each request for a missing
    // icon. Entries are not removed again, so the cache grows with each new combination.
    drawn.insert(key, pixmap);
    return pixmap;
}

}  // namespace platform::ui
