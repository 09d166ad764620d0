#pragma once
// The Studio master switch: the first row of Settings → AI, and the Studio pages of onboarding and the What's New
// tour. On at once; off only once the running work it would stop has been confirmed.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "app/base/RequiredFunction.h"

class QProgressBar;

namespace plix {

class WhatsNewSwitch;

// The Studio master switch as the Studio pages show it; `source` names the page in its usage event.
class StudioSwitch : public QWidget {
    Q_OBJECT
public:
    // Hands back the names of the Studio work running now, on the main thread.
    using RunningWork = plix::RequiredFunction<void(std::function<void(QStringList)>)>;
    StudioSwitch(QString source, RunningWork runningWork, QWidget* parent = nullptr);
    WhatsNewSwitch* toggle() const { return switch_; }
    bool isAsking() const { return asking_; }

    // Asks whether to stop that work; true turns Studio off. Replaceable for tests.
    static inline std::function<bool(QWidget* parent, const QString& message)> confirmTurnOff;
    // "This stops a, b and c."
    static QString turnOffMessage(const QStringList& work);

private:
    void turnOff();
    void finish(bool enabled, bool stoppedWork);
    void refresh();

    QString source_;
    RunningWork runningWork_;
    WhatsNewSwitch* switch_;
    QProgressBar* spinner_;
    bool asking_ = false;
};

}  // namespace plix
