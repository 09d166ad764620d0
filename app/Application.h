#pragma once
// The Plix application: one instance per user. A second start hands its arguments to the running one before any
// long-lived object is made; the first makes them all (the composition root) and runs the application delegate's
// launch sequence. The objects are made in the order they need each other and go in the reverse order.
#include <QString>

#include <expected>
#include <memory>
#include <optional>

class QApplication;
class QObject;

namespace plix {

class AppDelegate;
class AppState;
class DevtoolsOrchestrator;
class InternalAPIServer;
class ServicesManager;
class SitesViewModel;
namespace updates {
class BundledToolUpdater;
class WidgetUpdater;
}  // namespace updates

class Application {
public:
    // Makes the application object and, unless this start is the web windows' process or handed its arguments to
    // the running instance, every long-lived object; launches nothing.
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The launch and the event loop; the exit status.
    int run();

    // What a composed application made, and what the objects made first reach of those made after them (a
    // back-reference answers the object itself). Empty in the web windows' process and in a start that handed over.
    struct Made {
        DevtoolsOrchestrator* studio = nullptr;
        updates::WidgetUpdater* widgetUpdater = nullptr;
        updates::BundledToolUpdater* toolUpdater = nullptr;
        ServicesManager* services = nullptr;
        AppState* state = nullptr;
        SitesViewModel* sites = nullptr;
        InternalAPIServer* internalApi = nullptr;
        AppDelegate* delegate = nullptr;
        QObject* webWindowsProcess = nullptr;
        QObject* siteRootMapWatcher = nullptr;
        // Through the handles the Studio host, the widget updater, the services and the window contents hold.
        updates::WidgetUpdater* hostReachesWidgetUpdater = nullptr;
        updates::BundledToolUpdater* hostReachesToolUpdater = nullptr;
        AppDelegate* hostReachesDelegate = nullptr;
        InternalAPIServer* hostReachesInternalApi = nullptr;
    };
    std::optional<Made> made() const;

private:
    struct Composed;

    int& argc_;
    char** argv_;
    // The Mail and Insights windows' own process, started by the running application: it makes nothing here.
    const bool webWindowsProcess_;
    std::unique_ptr<QApplication> application_;
    // A start that handed its arguments to the running instance makes nothing more and ends.
    bool handedOver_ = false;
    std::unique_ptr<Composed> composed_;
};

}  // namespace plix
