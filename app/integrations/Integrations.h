#pragma once
// The connected accounts of the outside services, as the integrations property list (<base>/config/
// integrations.plist) holds them. This side only reads the list; the sign-ins that write it come with the
// services' integrations. Tokens live in the keyring and are not read here.
#include <QList>
#include <QObject>
#include <QString>

namespace plix {

struct Integration {
    QString id;
    QString type;  // "ostrel", "quandor-cloud" or "ravlin"
    QString name;
    QString email;
};

class IntegrationViewModel : public QObject {
    Q_OBJECT
public:
    // Loads the file once, when first asked for.
    static IntegrationViewModel& shared();
    const QList<Integration>& integrations() const { return integrations_; }
    QList<Integration> ofType(const QString& type) const;
    // Reads the file again (a missing or undecodable file gives no accounts).
    void load();
    static QString filePath();

signals:
    void integrationsChanged();

private:
    QList<Integration> integrations_;
};

}  // namespace plix
