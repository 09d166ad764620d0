/*
 * Shows an alert as a modal box, blocks until it is answered and returns a position in the alert's
 * own button list; on the offscreen platform it logs the text and returns at once.
 */
#include "app/shell/ServiceAlertBox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/services/ServiceViewModel.h"
#include "app/shell/Logging.h"

namespace plix {

int presentServiceAlert(const ServiceAlert& alert) {
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        qCInfo(lcShell).noquote() << alert.messageText + QStringLiteral(": ") + alert.informativeText;
        return int(alert.buttons.size()) - 1;
    }
    QMessageBox box(alert.style == AlertStyle::critical  ? QMessageBox::Critical
                    : alert.style == AlertStyle::warning ? QMessageBox::Warning
                                                         : QMessageBox::Information,
                    QStringLiteral("Plix"), alert.messageText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton*> buttons;
    // Kept in the alert's order, since a platform's style may lay the buttons out differently.
    for (const QString& text : alert.buttons)
        buttons << box.addButton(text, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (!buttons.isEmpty()) box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box.exec();
    const qsizetype chosen = buttons.indexOf(box.clickedButton());
    // No listed button clicked gives -1, which becomes the last index: 1 of two buttons, -1 for an
    // alert without buttons.
    return chosen < 0 ? int(alert.buttons.size()) - 1 : int(chosen);
}

}  // namespace plix
