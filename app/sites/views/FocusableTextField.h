#pragma once
// A one-line field whose owner decides focus and keys: it takes the focus when first shown (autoFocus) or when
// the shared focus request names its tag, can strip white space while the user types, and reports Return, Tab and
// Shift-Tab to its owner instead of letting them move the focus or end the editing.
#include <QLineEdit>
#include <QObject>

#include <functional>

namespace plix {

// A one-shot request shared by several fields: whoever wants a field focused writes its tag; the field that has
// asked for the focus writes 0 back.
class FocusTagRequest : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int value() const { return value_; }
    void setValue(int value);

signals:
    void valueChanged(int value);

private:
    int value_ = 0;
};

class FocusableTextField : public QLineEdit {
    Q_OBJECT
public:
    struct Options {
        QString placeholder;
        bool autoFocus = false;
        int tag = 0;
        FocusTagRequest* focusTag = nullptr;
        bool stripWhitespaces = false;
        std::function<void()> onChange, onCommit, onTabKeystroke, onBackTabKeystroke;
    };

    // The binding: the field starts with the text, and every edit goes to onText before onChange runs.
    FocusableTextField(const QString& text, std::function<void(const QString&)> onText, Options options,
                       QWidget* parent = nullptr);

    QString stringValue() const { return text(); }
    bool didFocus() const { return didFocus_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString normalised(const QString& text) const;
    void edited(const QString& text);
    void requestFocus();

    std::function<void(const QString&)> onText_;
    Options options_;
    bool didFocus_ = false;
};

}  // namespace plix
