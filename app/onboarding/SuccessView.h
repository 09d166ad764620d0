#pragma once
// The last onboarding page: what is ready now, and the button that opens the Applications window and closes the
// onboarding window.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "app/base/RequiredFunction.h"

class QLabel;
class QPushButton;

namespace plix {

class GoRuntime;
class RustRuntime;

// "a", "a and b", "a, b and c".
QString joinWithAnd(const QStringList& items);
// plixCommands: Plix's internal API listens, which the `plix` commands need (another account may hold every port
// it could take).
QStringList successToolList(bool rustInstalled, bool goInstalled, bool plixCommands = true);
QStringList successLanguageList(bool rustInstalled, bool goInstalled);
// The summary with inline code in backquotes, the sites folder under the home folder shown from "~".
QString successSummary(bool rustInstalled, bool goInstalled, const QString& sitesPath, const QString& homePath,
                       bool plixCommands = true);

class SuccessView : public QWidget {
    Q_OBJECT
public:
    // openApplications opens the Applications window (tracked and centred) before this window closes.
    SuccessView(RustRuntime& rust, GoRuntime& go, plix::RequiredFunction<void()> openApplications,
                QWidget* parent = nullptr);
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* startButton() const { return start_; }

private:
    void refresh();

    RustRuntime& rust_;
    GoRuntime& go_;
    QLabel* summary_;
    QPushButton* start_;
};

}  // namespace plix
