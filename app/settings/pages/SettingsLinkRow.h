#pragma once
// A settings row that is one button: an icon, a title with a subtitle under it, and a trailing symbol that says
// where a click leads. The General pane's links and the feature pane's rows are made of it.
#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace plix {

class SettingsLinkRow : public QAbstractButton {
    Q_OBJECT
public:
    SettingsLinkRow(const QString& icon, const QColor& iconColor, const QString& title, const QString& subtitle,
                    const QString& trailingIcon, int verticalInset, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    QString trailingIcon() const { return trailingIcon_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_, subtitle_, trailingIcon_;
};

// "#3B82F6"; the accent colour when the text does not parse.
QColor linkRowIconColor(const QString& hex, const QColor& accent);

}  // namespace plix
