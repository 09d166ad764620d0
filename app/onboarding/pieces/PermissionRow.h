#pragma once
// The rows of the permissions page (icon tile, texts, the accessory at the trailing end), their divider, the
// status pill and the dark action button; and the perk row that lists a feature's benefits.
#include <QColor>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace plix {

class PermissionIcon : public QWidget {
    Q_OBJECT
public:
    PermissionIcon(const QString& systemName, const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor color_;
};

class PermissionRow : public QWidget {
    Q_OBJECT
public:
    PermissionRow(PermissionIcon* icon, const QString& title, const QString& subtitle, QWidget* accessory,
                  QWidget* parent = nullptr);
    QWidget* accessory() const { return accessory_; }

private:
    QWidget* accessory_;
};

class PermissionDivider : public QWidget {
    Q_OBJECT
public:
    explicit PermissionDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A status pill; it has no action.
class PermissionStatusButton : public QWidget {
    Q_OBJECT
public:
    PermissionStatusButton(const QString& title, const QString& systemName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A button drawn in the permission rows' action style: its label in white on a dark 180 × 44 pill.
class PermissionActionButton : public QPushButton {
    Q_OBJECT
public:
    explicit PermissionActionButton(const QString& text, QWidget* parent = nullptr);
    static QColor fill(bool pressed);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class StudioPerkRow : public QWidget {
    Q_OBJECT
public:
    StudioPerkRow(const QString& systemName, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

}  // namespace plix
