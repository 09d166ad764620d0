#pragma once
// Starting Plix when the user logs in: the desktop's autostart entry ~/.config/autostart/plix.desktop (in
// $XDG_CONFIG_HOME when set). Writing the flag writes the entry atomically or removes it.
#include <QObject>
#include <QString>

#include <expected>

namespace plix {

class LaunchAtLogin : public QObject {
    Q_OBJECT
public:
    static LaunchAtLogin& shared();
    // The entry for the executable at that path.
    explicit LaunchAtLogin(QString executable, QObject* parent = nullptr);

    static QString entryPath();
    // Whether an entry of ours is there and not switched off by the desktop.
    bool isEnabled() const;
    // The reason when the entry could not be written or removed; the flag then keeps its value.
    std::expected<void, QString> setEnabled(bool enabled);
    // The entry's text: Exec names the executable quoted as the desktop entry format wants.
    QByteArray entry() const;

signals:
    void enabledChanged(bool enabled);

private:
    QString executable_;
};

}  // namespace plix
