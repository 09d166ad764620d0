#pragma once
// A one-line label cut in the middle to the width it gets, as the platform's middle truncation of a text field.
#include <QLabel>

namespace platform::ui {

class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // It asks for the whole text and takes what it gets.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

}  // namespace platform::ui
