#pragma once
// Tries the site drivers in a fixed order and reports the first that serves a folder: the first match wins, so
// the order settles every overlap (a local driver file, then Statamic before the plain framework application,
// then the framework drivers, then plain sites).
#include <QString>

#include <memory>
#include <utility>
#include <vector>

#include "app/sites/drivers/TessikDriver.h"

namespace plix {

class TessikDriverDetector {
public:
    struct Detection {
        std::unique_ptr<TessikDriver> driver;  // none when no driver serves the folder
        QString name;  // the driver's type name, "Custom", or "None"
    };

    Detection detect(const QString& sitePath, const QString& siteName, const QString& uri) const;
    // The driver of a site folder as the sites window lists it and the site tool names it: a plain site is one
    // the router answers, by public/index.php, index.php or index.html. A trailing "/" of the path is ignored.
    Detection detectSite(QString sitePath, const QString& siteName) const;

    // sitePath/LocalTessikDriver.php exists.
    static bool hasCustomDriver(const QString& sitePath);
    // The eighteen framework drivers, new objects, in detection order, with their names.
    static std::vector<std::pair<QString, std::unique_ptr<TessikDriver>>> frameworkDrivers();
};

}  // namespace plix
