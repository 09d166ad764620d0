/*
 * Feeds terminal text with escape sequences into an InstallerOutputBuffer and checks what the
 * disclosure views built on it show. A view stays hidden until there is visible output, then
 * offers a toggle button that opens a panel with the text. Appended text is flushed by hand before
 * a view is checked. The open state lives in the view itself, or in an OutputExpansion flag that
 * several views share.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QToolButton>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/newsite/InstallerOutputBuffer.h"
#include "app/newsite/views/InstallerOutputDisclosureView.h"
#include "app/terminal/views/TerminalOutputView.h"
#include "app/terminal/views/TerminalPalette.h"

namespace plix {
namespace {

QString toggleText(const InstallerOutputDisclosureView& view) { return view.toggleButton()->text(); }

// Relative to the view, so the answer does not depend on the window being on screen.
bool panelShown(const InstallerOutputDisclosureView& view) { return view.outputView()->isVisibleTo(&view); }

TEST(OutputDisclosure, HiddenUntilThereIsOutputThenExpandsToTheLinesSoFar) {
    InstallerOutputBuffer buffer;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new InstallerOutputDisclosureView(buffer, std::nullopt, 200);
    layout->addWidget(view);
    window.show();
    EXPECT_FALSE(view->isVisible());

    buffer.append("\r\n\r\n");
    buffer.flushNow();
    EXPECT_FALSE(view->isVisible());  // blank lines are no output

    buffer.append("\x1b[32mCreating\x1b[0m the application\r\n");
    buffer.flushNow();
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(toggleText(*view), "Show output");
    EXPECT_FALSE(panelShown(*view));

    view->toggleButton()->click();
    EXPECT_TRUE(view->internalShowOutput());
    EXPECT_EQ(toggleText(*view), "Hide output");
    ASSERT_TRUE(panelShown(*view));
    EXPECT_EQ(view->outputView()->toPlainText(), "Creating the application");
    // The green run keeps its colour.
    const QTextBlock block = view->outputView()->document()->firstBlock();
    // SGR 32 is the third of the eight basic colours, 32 - 30 = index 2. The expected shade is
    // looked up for the panel's own light or dark palette.
    EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(),
              terminalColor(TerminalScreen::Color::indexed(2), false, isDarkAppearance(view->outputView()->palette())));

    buffer.append("Installing dependencies\r\n");
    buffer.flushNow();
    // The open panel follows new output without another toggle, and the final line break adds no
    // empty line.
    EXPECT_EQ(view->outputView()->toPlainText(), "Creating the application\nInstalling dependencies");

    view->toggleButton()->click();
    EXPECT_FALSE(panelShown(*view));
    EXPECT_EQ(toggleText(*view), "Show output");

    buffer.reset();
    EXPECT_FALSE(view->isVisible());
}

TEST(OutputDisclosure, ViewsBoundToOneFlagExpandTogether) {
    InstallerOutputBuffer buffer;
    buffer.replaceText("done\r\n");
    // Like the buffer, declared before the window: locals are destroyed in reverse order, so the
    // views, by then children of the window, go first.
    OutputExpansion flag;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new InstallerOutputDisclosureView(buffer, 400, 200, &flag);
    auto* second = new InstallerOutputDisclosureView(buffer, std::nullopt, 100, &flag);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();

    first->toggle();
    EXPECT_TRUE(flag.value());
    // With a shared flag the view's own state stays false, unlike in the test above.
    EXPECT_FALSE(first->internalShowOutput());
    EXPECT_TRUE(panelShown(*first));
    EXPECT_TRUE(panelShown(*second));
    EXPECT_EQ(second->outputView()->toPlainText(), "done");

    flag.setValue(false);
    EXPECT_FALSE(panelShown(*first));
    EXPECT_FALSE(panelShown(*second));
}

TEST(OutputDisclosure, Screenshot) {
    InstallerOutputBuffer buffer;
    buffer.append("\x1b[1mCreating application\x1b[0m \x1b[36mmy-shop\x1b[0m\r\n");
    buffer.append("\x1b[32m  - Installed\x1b[0m \x1b[33mvendor/package\x1b[0m (\x1b[38;5;208mv1.2.0\x1b[0m)\r\n");
    buffer.append("\x1b[31;1mWarning:\x1b[0m \x1b[4munderlined\x1b[0m \x1b[7m inverse \x1b[0m \x1b[2mdim\x1b[0m\r\n");
    // The carriage return goes back to the line start, where the longer second text covers the
    // first.
    buffer.append("Downloading 10%\rDownloading 100%\r\n");
    buffer.flushNow();
    QWidget window;
    window.resize(520, 320);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new InstallerOutputDisclosureView(buffer, std::nullopt, 200);
    layout->addWidget(view);
    layout->addStretch();
    window.show();
    view->toggle();
    QWidget* panel = view->outputView()->parentWidget();
    // The height settles at 220, 20 above the 200 passed in; grabbing earlier could catch the
    // panel half open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->maximumHeight() == 220; }, 10000));
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/installer-output-screenshots");
    // Saving creates no folders, so a first run would fail without this.
    QDir().mkpath(folder);
    ASSERT_TRUE(window.grab().save(folder + "/expanded.png"));
}

}  // namespace
}  // namespace plix
