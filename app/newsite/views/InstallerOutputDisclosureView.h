#pragma once
// The wizard's "Show output" toggle and, when expanded, the rendered output of its jobs. Invisible, taking no
// space, while the buffer has nothing to show.
#include <QPointer>
#include <QWidget>

#include <optional>

class QToolButton;

namespace plix {

class InstallerOutputBuffer;
class TerminalOutputView;

// An expanded state held by the view's creator, shared by every view bound to it.
class OutputExpansion : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool value() const { return value_; }
    void setValue(bool value) {
        if (value_ == value) return;
        value_ = value;
        emit valueChanged(value);
    }
signals:
    void valueChanged(bool value);

private:
    bool value_ = false;
};

class InstallerOutputDisclosureView : public QWidget {
    Q_OBJECT
public:
    InstallerOutputDisclosureView(InstallerOutputBuffer& output, std::optional<int> maxWidth, int maxHeight,
                                  OutputExpansion* expansion = nullptr, QWidget* parent = nullptr);

    bool isExpanded() const;
    bool internalShowOutput() const { return internalShowOutput_; }
    QToolButton* toggleButton() const { return toggle_; }
    TerminalOutputView* outputView() const { return terminal_; }

    // Flips the expanded state, through the binding when there is one.
    void toggle();

private:
    void refresh();

    InstallerOutputBuffer& output_;
    QPointer<OutputExpansion> expansion_;
    bool internalShowOutput_ = false;
    QToolButton* toggle_ = nullptr;
    QWidget* panel_ = nullptr;
    TerminalOutputView* terminal_ = nullptr;
    int panelHeight_ = 0;
};

}  // namespace plix
