#pragma once
// Settings › General › Integrations: the connected accounts of Quandor Ostrel, Quandor Cloud and Ravlin in a
// table with their state, a sheet from which one service's browser sign-in starts, Reconnect for an Ostrel account
// whose requests were refused, and removal (a Ravlin account through the tunnel client's disconnect).
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QString>
#include <QWidget>

#include <optional>

#include "app/integrations/Integrations.h"

class QVBoxLayout;

namespace plix {

class Ostrel;
class QuandorCloud;
class RavlinPlatform;

// The labels of a record's Service and Account columns.
QString integrationServiceLabel(const Integration& record);
QString integrationAccountLabel(const Integration& record);
// The table's height for that many records: four rows at the least.
int integrationTableHeight(qsizetype records);

// A bordered 160 × 130 button: the icon over the title.
class IntegrationServiceButton : public QPushButton {
    Q_OBJECT
public:
    IntegrationServiceButton(const QString& title, const QPixmap& icon, std::function<void()> action,
                             QWidget* parent = nullptr);
};

class IntegrationSettingsContent : public QWidget {
    Q_OBJECT
public:
    explicit IntegrationSettingsContent(IntegrationViewModel& integrations = IntegrationViewModel::shared(),
                                        Ostrel* ostrel = nullptr, QuandorCloud* cloud = nullptr,
                                        RavlinPlatform* ravlin = nullptr, QWidget* parent = nullptr);

    bool showingSheet() const { return showingSheet_; }
    bool isConnecting() const { return isConnecting_; }
    const std::optional<QString>& connectionError() const { return connectionError_; }
    QTableWidget* table() const { return table_; }
    QDialog* sheet() const { return sheet_; }
    // The empty state's or the header's "Connect Service".
    QPushButton* connectServiceButton() const { return connectService_; }
    // The Reconnect and trash buttons of a row; none where the row has none.
    QPushButton* reconnectButton(int row) const;
    QPushButton* removeButton(int row) const;

    void connectService();
    void setShowingSheet(bool showing);
    void chooseOstrel();
    void chooseCloud();
    void chooseRavlin();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void rebuildSheet();
    void integrationsChanged(const IntegrationList& list);
    enum class SignIn { ostrel, cloud, ravlin };
    // What a service's sign-in reports; only the one the sheet waits on ends the wait.
    void statusChanged(SignIn from, bool error, bool idle, const QString& message);
    void startChoice(SignIn signIn);

    IntegrationViewModel& integrations_;
    Ostrel& ostrel_;
    QuandorCloud& cloud_;
    RavlinPlatform& ravlin_;
    bool showingSheet_ = false;
    bool isConnecting_ = false;
    SignIn waitingOn_ = SignIn::ostrel;
    std::optional<QString> connectionError_;
    QList<Integration> shown_;

    QVBoxLayout* column_;
    QPointer<QWidget> content_;
    QPointer<QTableWidget> table_;
    QPointer<QPushButton> connectService_;
    QPointer<QDialog> sheet_;
    QPointer<QWidget> sheetContent_;
};

}  // namespace plix
