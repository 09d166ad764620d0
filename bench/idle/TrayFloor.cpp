// The floor of the idle-memory benchmark: a Qt Widgets program with a tray icon and its menu and nothing else,
// started in the same session as Plix.
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    QPixmap face(22, 22);
    face.fill(QColor(0x4a, 0x7d, 0xd8));
    QSystemTrayIcon tray{QIcon(face)};
    QMenu menu;
    for (const char* title : {"Applications", "Mail", "Insights", "Settings", "Quit"})
        menu.addAction(QString::fromLatin1(title));
    tray.setContextMenu(&menu);
    tray.show();
    std::printf("tray shown\n");
    std::fflush(stdout);
    return application.exec();
}
