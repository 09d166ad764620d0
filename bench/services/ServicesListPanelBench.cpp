// The Services page's list of 200 stored services, each with a running object, redrawn after one service's status
// changed, against a plain QListWidget of the same 200 rows (name, version and port, a coloured dot) whose one
// item's dot changes, in the same run. Both windows are shown offscreen; each round waits until every event the
// change caused, the paint included, has been handled.
#include <benchmark/benchmark.h>

#include <QListWidget>
#include <QPainter>

#include <memory>

#include "app/services/ExtraService.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/services/views/ServicesListPanel.h"
#include "bench/support/OffscreenApplication.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

plixbench::EventCounter* events = nullptr;
void settle() { plixbench::settle(*events); }

const QStringList types{"mysql",  "mariadb",     "postgresql", "mongodb", "redis", "valkey",
                        "sorvan", "meilisearch", "typesense",  "minio",   "rustfs"};

QList<plix::StoredService> records() {
    QList<plix::StoredService> list;
    for (int i = 0; i < 200; ++i)
        list << plix::StoredService{.id = QUuid::createUuid(),
                                    .type = {types[i % types.size()]},
                                    .name = QStringLiteral("Service %1").arg(i, 3, 10, QChar('0')),
                                    .port = QString::number(10000 + i),
                                    .version = "7.0",
                                    .source = "s"};
    return list;
}

struct Panel {
    Panel() {
        model.setStoredServices(stored);
        for (const plix::StoredService& record : stored) {
            auto* service = new plix::ExtraService(record);
            running << service;
            manager.appendService(service);
        }
        panel = std::make_unique<plix::ServicesListPanel>(selection, model, manager);
        panel->resize(360, 800);
        panel->show();
        settle();
    }
    QList<plix::StoredService> stored = records();
    plix::ServiceViewModel model{plix::testing::serviceViewModelParts()};
    plix::ServicesManager manager{plix::testing::sharedServicesParts().parts()};
    plix::ServiceSelection selection;
    QList<plix::ExtraService*> running;
    std::unique_ptr<plix::ServicesListPanel> panel;
};

Panel* shared = nullptr;

// Counts the paints a widget gets, to show that each round really redraws.
class PaintCounter : public QObject {
public:
    qint64 paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

void OneStatusChange(benchmark::State& state) {
    // The third row on screen: the list groups by category, so its record is not the third stored one.
    const QUuid shown = plix::servicesInDisplayOrder(shared->model)[2].id;
    plix::ExtraService* service = nullptr;
    for (plix::ExtraService* candidate : shared->running)
        if (candidate->storedService.id == shown) service = candidate;
    PaintCounter counter;
    shared->panel->row(service->storedService.id)->statusIndicator()->installEventFilter(&counter);
    bool active = false;
    for (auto _ : state) {
        active = !active;
        service->setStatus(active ? plix::ServiceStatus::active : plix::ServiceStatus::inactive);
        settle();
    }
    state.counters["dot paints per round"] = double(counter.paints) / double(state.iterations());
}
BENCHMARK(OneStatusChange)->Unit(benchmark::kMicrosecond);

QIcon dot(const QColor& colour) {
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(0, 0, 10, 10);
    return QIcon(pixmap);
}

void QListWidgetBaseline(benchmark::State& state) {
    QListWidget list;
    const QIcon on = dot(QColor(0x34, 0xc7, 0x59)), off = dot(QColor(0, 0, 0, 50));
    for (const plix::StoredService& record : shared->stored)
        list.addItem(new QListWidgetItem(
            off, record.name + QStringLiteral("\nv") + record.version + QStringLiteral(" Port: ") + record.port));
    list.resize(360, 800);
    list.show();
    settle();
    QListWidgetItem* item = list.item(2);
    PaintCounter counter;
    list.viewport()->installEventFilter(&counter);
    bool active = false;
    for (auto _ : state) {
        active = !active;
        item->setIcon(active ? on : off);
        settle();
    }
    state.counters["view paints per round"] = double(counter.paints) / double(state.iterations());
}
BENCHMARK(QListWidgetBaseline)->Unit(benchmark::kMicrosecond);

// For scale: what a change of the stored list costs, which rebuilds every card.
void StoredListChange(benchmark::State& state) {
    for (auto _ : state) {
        emit shared->model.storedServicesChanged();
        settle();
    }
}
BENCHMARK(StoredListChange)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    events = &application.events();
    Panel panel;
    shared = &panel;
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    shared = nullptr;
    return 0;
}
