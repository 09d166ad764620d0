// The settings window under the offscreen platform: a keystroke in the sidebar's search box (search and result
// list rebuilt, up to the painted window) against the same text set into a bare QLineEdit, and a switch between
// two panes whose pages exist against a switch of a bare QStackedWidget between two labels. Both baselines run
// in the same process.
#include <benchmark/benchmark.h>

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

#include "app/settings/SettingsPanel.h"
#include "app/settings/SettingsSidebarSearch.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/tests/StandInSettingsPanes.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

const QStringList keystrokes{QStringLiteral("port"), QStringLiteral("xdebug"), QStringLiteral("mail"),
                             QStringLiteral("studio")};

plixbench::EventCounter* events = nullptr;
void settle() { plixbench::settle(*events); }

plix::SettingsPanel* sidebar = nullptr;
QLineEdit* bareField = nullptr;
QWidget* settingsWindow = nullptr;
QStackedWidget* bareStack = nullptr;

void SearchKeystroke(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        sidebar->search()->field()->setText(keystrokes[k++ % keystrokes.size()]);
        settle();
    }
}
BENCHMARK(SearchKeystroke)->Unit(benchmark::kMicrosecond);

void BareLineEditBaseline(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        bareField->setText(keystrokes[k++ % keystrokes.size()]);
        settle();
    }
}
BENCHMARK(BareLineEditBaseline)->Unit(benchmark::kMicrosecond);

void PaneSwitch(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        settingsWindow->setProperty("pane", k++ % 2 ? QStringLiteral("ai") : QStringLiteral("general"));
        settle();
    }
}
BENCHMARK(PaneSwitch)->Unit(benchmark::kMicrosecond);

void BareStackedWidgetBaseline(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        bareStack->setCurrentIndex(k++ % 2);
        settle();
    }
}
BENCHMARK(BareStackedWidgetBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    events = &application.events();

    plix::SettingsPanel panel(QStringLiteral("general"));
    panel.resize(190, 560);
    panel.show();
    sidebar = &panel;
    QLineEdit field;
    field.show();
    bareField = &field;

    QWidget window;
    window.resize(780, 560);
    auto* content = new plix::SettingsWindowContent(
        &window, plix::testing::standInSettingsPanes(), [] { return false; }, &window);
    content->resize(window.size());
    window.show();
    window.setProperty("pane", QStringLiteral("ai"));  // both pages exist before the timing starts
    settingsWindow = &window;
    QStackedWidget stack;
    stack.addWidget(new QLabel(QStringLiteral("General")));
    stack.addWidget(new QLabel(QStringLiteral("AI")));
    stack.resize(780, 560);
    stack.show();
    bareStack = &stack;
    settle();

    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
