#pragma once
// What the site model hands to the layers below it (the application state's default Node version probe, the
// PHP switch's isolated versions). Called once at start-up, before the application state is created.
namespace plix {

void installSiteModelLinks();

}  // namespace plix
