#pragma once
// What both processes with Plix's windows (the application and its web windows' process) set up alike: the web
// engine's sandbox off for root, the engine's GL report quiet, the application's name and version, and windows
// whose close only hides them.
class QApplication;

namespace plix {

// Before the application object is made.
void prepareApplicationEnvironment();
void setUpApplication(QApplication& application);

}  // namespace plix
