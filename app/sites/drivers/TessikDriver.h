#pragma once
// Site drivers: each recognises one kind of project folder (a framework application, a content-management system,
// a plain PHP or HTML site) by files characteristic of it. They only look at the file system and keep nothing.
// Kept free of the application's interface code, so the product's command-line tool links the same tests.
#include <QString>
#include <optional>

namespace plix {

class TessikDriver {
public:
    virtual ~TessikDriver() = default;
    // sitePath has no trailing "/"; candidates are sitePath + "/...". A path that cannot be examined is absent.
    virtual bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const = 0;
};

// True when sitePath/composer.json is a JSON object whose "require" object has a member named package.
bool composerRequires(const QString& sitePath, const QString& package);

class QuandorTessikDriver : public TessikDriver {
public:
    bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const override;
};

class StatamicTessikDriver : public QuandorTessikDriver {
public:
    bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const override;
};

class BasicTessikDriver : public TessikDriver {
public:
    bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const override;
    // The URI this driver's test receives.
    virtual QString rewriteUri(const QString& uri) const { return uri; }
};

#define PLIX_DRIVER(Name, Base)                                                                             \
    class Name : public Base {                                                                              \
    public:                                                                                                 \
        bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const override; \
    }

PLIX_DRIVER(BedrockTessikDriver, BasicTessikDriver);
PLIX_DRIVER(Concrete5TessikDriver, BasicTessikDriver);
PLIX_DRIVER(JoomlaTessikDriver, BasicTessikDriver);
PLIX_DRIVER(SculpinTessikDriver, BasicTessikDriver);
PLIX_DRIVER(WordPressTessikDriver, BasicTessikDriver);
PLIX_DRIVER(BasicWithPublicTessikDriver, TessikDriver);
PLIX_DRIVER(CakeTessikDriver, TessikDriver);
// Contao projects have no marker this system relies on: they fall through to the later drivers.
PLIX_DRIVER(ContaoTessikDriver, TessikDriver);
PLIX_DRIVER(CraftTessikDriver, TessikDriver);
PLIX_DRIVER(DrupalTessikDriver, TessikDriver);
PLIX_DRIVER(KirbyTessikDriver, TessikDriver);
PLIX_DRIVER(NeosTessikDriver, TessikDriver);
PLIX_DRIVER(StatamicV1TessikDriver, TessikDriver);
PLIX_DRIVER(StatamicV2TessikDriver, TessikDriver);
PLIX_DRIVER(SymfonyTessikDriver, TessikDriver);
// The content of LocalTessikDriver.php is never read: its presence alone makes the site "Custom".
PLIX_DRIVER(CustomTessikDriver, TessikDriver);

#undef PLIX_DRIVER

class JigsawTessikDriver : public BasicTessikDriver {
public:
    bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const override;
    QString rewriteUri(const QString& uri) const override;
};

class KatanaTessikDriver : public BasicTessikDriver {
public:
    bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const override;
    QString rewriteUri(const QString& uri) const override;
};

class Magento2TessikDriver : public TessikDriver {
public:
    bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const override;
    std::optional<QString> mageMode;
};

class Typo3TessikDriver : public TessikDriver {
public:
    bool canServe(const QString& sitePath, const QString& siteName, const QString& uri) const override;
    QString documentRoot = QStringLiteral("/web");
};

}  // namespace plix
