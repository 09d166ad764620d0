#pragma once
// A burst of confetti drawn over a parent widget: pieces thrown upwards in a fan, then falling and fading. The
// view follows its parent's size, lets every click through and draws nothing between bursts. Each change of its
// trigger value fires one burst (a caller bumps a counter); `burst` fires one directly.
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>

namespace plix {

struct ConfettiSettings {
    enum class Shape { circle, triangle, square, slimRectangle };
    int pieces = 100;
    QList<Shape> shapes{Shape::circle, Shape::triangle, Shape::square, Shape::slimRectangle};
    QList<QColor> colors{Qt::blue,           Qt::red, Qt::green, Qt::yellow, QColor(255, 105, 180), QColor(128, 0, 128),
                         QColor(255, 165, 0)};
    double pieceSize = 10;
    double fallHeight = 600;
    bool fadesOut = true;
    double opacity = 1.0;
    double openingAngle = 60;  // degrees, 0 pointing right and 90 straight up
    double closingAngle = 120;
    double radius = 300;
    int repetitions = 0;  // further bursts after the first
    double repetitionInterval = 1.0;  // seconds
};

class ConfettiView : public QWidget {
    Q_OBJECT
public:
    // Seconds a piece takes to reach the end of its throw, then to fall.
    static constexpr double throwSeconds = 0.45;
    static constexpr double fallSeconds = 2.2;

    explicit ConfettiView(ConfettiSettings settings, QWidget* parent);

    const ConfettiSettings& settings() const { return settings_; }
    int trigger() const { return trigger_; }
    // A change fires one burst (with its repetitions); the same value again fires nothing.
    void setTrigger(int value);
    // Back to 0 without a burst.
    void resetTrigger() { trigger_ = 0; }
    void burst();
    // Bursts fired since the view was made, and whether pieces are in the air now.
    int bursts() const { return bursts_; }
    bool isAnimating() const { return !pieces_.isEmpty(); }
    int piecesInAir() const { return int(pieces_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Piece {
        QPointF target;  // offset of the throw's end from the launch point
        double startedAt;
        double spin;
        double turns;
        ConfettiSettings::Shape shape;
        QColor color;
    };
    void launch();
    void frame();
    double now() const { return clock_.elapsed() / 1000.0; }

    ConfettiSettings settings_;
    int trigger_ = 0;
    int bursts_ = 0;
    QList<Piece> pieces_;
    QElapsedTimer clock_;
    QTimer frames_;
};

}  // namespace plix
