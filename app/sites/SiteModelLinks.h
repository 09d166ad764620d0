#pragma once
// What the site model hands to the layers below it (the application state's default Node version probe, the
// PHP switch's isolated versions, nginx's site map after each save of the site tool's configuration). Called at
// start-up, before the application state is created; a second call adds no second listener.
namespace plix {

void installSiteModelLinks();

}  // namespace plix
