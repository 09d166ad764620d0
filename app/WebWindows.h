#pragma once
// Both ends of the Mail and Insights windows' own process (app/shell/WebWindowsProcess.h). The application answers
// what the process asks: the user defaults it may keep (its windows' frames), the shared settings (run through their
// handlers here), the Insights toolbar's calls, the settings panes; it tells the process of every change of those
// settings, of the store and of the Insights counts. The process shows the windows on its own read connection to
// the store and writes no file of the user's itself.
#include <QString>

#include <expected>
#include <functional>

namespace plix {

class AppDelegate;
class InsightsServerLink;
class InternalAPIServer;
class SitePreviewSnapshotService;
class WebWindowsProcess;

// The application's end, for the delegate's process: the Insights counts are the server's, the Insights calls go
// to the link, which is made when the process first calls.
void connectWebWindowsProcess(WebWindowsProcess& process, AppDelegate& delegate, InternalAPIServer& api,
                              std::function<InsightsServerLink&()> insightsLink);

// The service's pictures are taken in the process, which is started for them and kept until they are answered:
// the application never loads the web engine for them.
void takePicturesInWebWindowsProcess(SitePreviewSnapshotService& service, WebWindowsProcess& process);

// The process's end refuses to start unless its standard input is a Unix stream socket whose peer is its parent,
// running as the same user: nothing else can drive it.
std::expected<void, QString> checkParentChannel(int fd);

// The process's main: the application's executable run with webWindows::processArgument.
int runWebWindowsProcess(int argc, char** argv);

}  // namespace plix
