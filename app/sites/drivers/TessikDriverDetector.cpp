#include "app/sites/drivers/TessikDriverDetector.h"

#include "app/sites/drivers/PathChecks.h"

namespace plix {
namespace {

template <class Driver>
std::pair<QString, std::unique_ptr<TessikDriver>> named(const char* name) {
    return {QString::fromLatin1(name), std::make_unique<Driver>()};
}

}  // namespace

bool TessikDriverDetector::hasCustomDriver(const QString& sitePath) {
    return drivers::exists(sitePath + "/LocalTessikDriver.php");
}

std::vector<std::pair<QString, std::unique_ptr<TessikDriver>>> TessikDriverDetector::frameworkDrivers() {
    std::vector<std::pair<QString, std::unique_ptr<TessikDriver>>> drivers;
    drivers.push_back(named<BedrockTessikDriver>("BedrockTessikDriver"));
    drivers.push_back(named<CakeTessikDriver>("CakeTessikDriver"));
    drivers.push_back(named<Concrete5TessikDriver>("Concrete5TessikDriver"));
    drivers.push_back(named<ContaoTessikDriver>("ContaoTessikDriver"));
    drivers.push_back(named<CraftTessikDriver>("CraftTessikDriver"));
    drivers.push_back(named<DrupalTessikDriver>("DrupalTessikDriver"));
    drivers.push_back(named<JigsawTessikDriver>("JigsawTessikDriver"));
    drivers.push_back(named<JoomlaTessikDriver>("JoomlaTessikDriver"));
    drivers.push_back(named<KatanaTessikDriver>("KatanaTessikDriver"));
    drivers.push_back(named<KirbyTessikDriver>("KirbyTessikDriver"));
    drivers.push_back(named<Magento2TessikDriver>("Magento2TessikDriver"));
    drivers.push_back(named<NeosTessikDriver>("NeosTessikDriver"));
    drivers.push_back(named<SculpinTessikDriver>("SculpinTessikDriver"));
    drivers.push_back(named<StatamicV1TessikDriver>("StatamicV1TessikDriver"));
    drivers.push_back(named<StatamicV2TessikDriver>("StatamicV2TessikDriver"));
    drivers.push_back(named<SymfonyTessikDriver>("SymfonyTessikDriver"));
    drivers.push_back(named<Typo3TessikDriver>("Typo3TessikDriver"));
    drivers.push_back(named<WordPressTessikDriver>("WordPressTessikDriver"));
    return drivers;
}

TessikDriverDetector::Detection TessikDriverDetector::detect(const QString& sitePath, const QString& siteName,
                                                             const QString& uri) const {
    std::vector<std::pair<QString, std::unique_ptr<TessikDriver>>> drivers;
    if (hasCustomDriver(sitePath)) drivers.push_back(named<CustomTessikDriver>("Custom"));
    drivers.push_back(named<StatamicTessikDriver>("StatamicTessikDriver"));
    drivers.push_back(named<QuandorTessikDriver>("QuandorTessikDriver"));
    for (auto& framework : frameworkDrivers()) drivers.push_back(std::move(framework));
    drivers.push_back(named<BasicWithPublicTessikDriver>("BasicWithPublicTessikDriver"));
    drivers.push_back(named<BasicTessikDriver>("BasicTessikDriver"));

    for (auto& [name, driver] : drivers) {
        const auto* basic = dynamic_cast<const BasicTessikDriver*>(driver.get());
        const QString given = basic ? basic->rewriteUri(uri) : uri;
        if (driver->canServe(sitePath, siteName, given)) return {std::move(driver), name};
    }
    return {nullptr, QStringLiteral("None")};
}

TessikDriverDetector::Detection TessikDriverDetector::detectSite(QString sitePath, const QString& siteName) const {
    while (sitePath.size() > 1 && sitePath.endsWith(QLatin1Char('/'))) sitePath.chop(1);
    // The front controller below public/ is the plain driver's first candidate; its other two are the folder's own
    // index files. The site's URL would match no file, and "/" would make every folder a site.
    return detect(sitePath, siteName, QStringLiteral("/public/index.php"));
}

}  // namespace plix
