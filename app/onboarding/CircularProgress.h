#pragma once
// The set-up page's circular indicators: a ring filled to a fraction, or a turning arc while the amount of work is
// unknown, with a label below.
#include <QWidget>

#include <optional>

class QLabel;

namespace plix {

class CircularProgress : public QWidget {
    Q_OBJECT
public:
    // No value: indeterminate.
    explicit CircularProgress(const QString& label, std::optional<double> value = std::nullopt,
                              QWidget* parent = nullptr);
    std::optional<double> value() const { return value_; }
    void setValue(std::optional<double> value);
    QString label() const;
    void setLabel(const QString& label);

protected:
    void timerEvent(QTimerEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QWidget* ring_;
    QLabel* label_;
    std::optional<double> value_;
    int timer_ = 0;
    int phase_ = 0;
};

}  // namespace plix
