// The stand-in's meta-object lives here.
#include "app/newsite/tests/BrowserStandIn.h"
