#pragma once
// The offer to install the Rust and Go toolchains: a card per runtime (badge, name, one status line, a button, a
// spinner or a check mark, and the last failure), the cards bound to the shared runtime objects, and the
// two-column introduction page that the onboarding shows. The cards hold no state of their own: an install keeps
// running in its runtime object when the card goes away.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/settings/SettingsNavigationLocation.h"
#include "app/settings/SettingsWindow.h"

class QLabel;
class QPushButton;
class QProgressBar;

namespace plix {

class GoRuntime;
class RustRuntime;

// The square icon of one runtime.
class RuntimeBadge : public QWidget {
    Q_OBJECT
public:
    RuntimeBadge(RuntimeSettingsDestination destination, int size, QWidget* parent = nullptr);
    static QString name(RuntimeSettingsDestination destination);
    // The white icon in its middle, and the symbol it was drawn from (empty for an artwork).
    const QPixmap& icon() const { return icon_; }
    const QString& iconSymbol() const { return iconSymbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RuntimeSettingsDestination destination_;
    QPixmap icon_;
    QString iconSymbol_;
};

class RuntimeInstallCard : public QWidget {
    Q_OBJECT
public:
    struct State {
        enum class Kind { missing, busy, installed };
        Kind kind = Kind::busy;
        bool retry = false;  // missing: the button reads "Try again"
        static State missing(bool retry) { return {Kind::missing, retry}; }
        static State busy() { return {Kind::busy, false}; }
        static State installed() { return {Kind::installed, false}; }
        bool operator==(const State&) const = default;
    };
    // What the card shows.
    struct Model {
        QString status;
        State state;
        std::optional<QString> failure;
        bool operator==(const Model&) const = default;
    };

    RuntimeInstallCard(RuntimeSettingsDestination destination, std::function<void()> install,
                       QWidget* parent = nullptr);
    void setModel(const Model& model);
    const Model& model() const { return model_; }

    QLabel* statusLabel() const { return status_; }
    QPushButton* button() const { return button_; }
    QLabel* failureLabel() const { return failure_; }
    QLabel* checkMark() const { return check_; }
    QProgressBar* spinner() const { return spinner_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The runtime is asked again the first time the card comes on screen.
    void showEvent(QShowEvent* event) override;
    void setRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }
    bool wasShown() const { return shown_; }

private:
    Model model_;
    std::function<void()> refresh_;
    bool shown_ = false;
    QLabel* status_;
    QPushButton* button_;
    QLabel* failure_;
    QWidget* failureRow_;
    QLabel* check_;
    QProgressBar* spinner_;
};

// The Rust and Go cards' contents, from their runtime's published fields.
struct RustCardFacts {
    bool idle = true;
    std::optional<QString> phase;
    enum class Installation { unknown, missing, installed } installation = Installation::unknown;
    bool hasBuildTools = true;
    std::optional<QString> failure;
    static RustCardFacts of(const RustRuntime& rust);
};
struct GoCardFacts {
    bool idle = true;
    std::optional<QString> phase;
    enum class Installation { unknown, missing, installed } installation = Installation::unknown;
    std::optional<QString> openedInstaller;
    std::optional<QString> failure;
    QString downloadHost;  // the Go project's web site, shown in the offer
    static GoCardFacts of(const GoRuntime& go);
};
// The host of the Go project's download site, as the offers name it.
QString goDownloadSiteHost();
RuntimeInstallCard::Model rustCardModel(const RustCardFacts& rust);
RuntimeInstallCard::Model goCardModel(const GoCardFacts& go);

class RustInstallCard : public RuntimeInstallCard {
    Q_OBJECT
public:
    explicit RustInstallCard(QString installEvent, RustRuntime& rust, QWidget* parent = nullptr);

private:
    RustRuntime& rust_;
};

class GoInstallCard : public RuntimeInstallCard {
    Q_OBJECT
public:
    explicit GoInstallCard(QString installEvent, GoRuntime& go, QWidget* parent = nullptr);

private:
    GoRuntime& go_;
};

class RuntimesIntroView : public QWidget {
    Q_OBJECT
public:
    RuntimesIntroView(const QString& badge, const QString& title, const QString& description,
                      const QString& rustInstallEvent, const QString& goInstallEvent, QWidget* perks, int perksWidth,
                      int installWidth, int columnSpacing, QWidget* parent = nullptr);
    RustInstallCard* rustCard() const { return rust_; }
    GoInstallCard* goCard() const { return go_; }

private:
    RustInstallCard* rust_;
    GoInstallCard* go_;
};

}  // namespace plix
