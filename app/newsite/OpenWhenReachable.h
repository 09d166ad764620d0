#pragma once
// Opens a site's page in the browser once the site answers: a fresh site may need a moment before its server
// serves it, and a page opened too early shows the browser's error instead.
#include <QString>

namespace plix {

struct ReachabilityLimits {
    int requestMs = 1000;  // each request
    int pauseMs = 250;  // between requests
    int totalMs = 6000;  // then the page is opened all the same
};

// False, doing nothing, when the text is no http or https URL. Otherwise asks for the address until it answers
// with a status from 200 to 399 or the time is up, then opens it in the default browser. Never blocks the main
// thread: the requests run asynchronously and the browser is opened from the main thread.
bool openWhenReachable(const QString& address, ReachabilityLimits limits = {});

}  // namespace plix
