// Application names to site names: the folding, the per-character mapping and the separator rules, on any locale.
#include <gtest/gtest.h>

#include <QLocale>

#include "app/newsite/SiteSlug.h"

using plix::makeSiteSlug;

namespace {

const QList<std::pair<QString, QString>>& table() {
    static const QList<std::pair<QString, QString>> cases{
        {"My App", "my-app"},
        {"Café Déjà Vu", "cafe-deja-vu"},
        {"  Hello--World!! ", "hello-world"},
        {"foo - .bar", "foo.bar"},
        {"a-.-b", "a.b"},
        {"a..b", "a.b"},
        {"shop_api 2.0", "shop-api-2.0"},
        {".env.local", "env.local"},
        {"...x", "x"},
        {"--x--", "x"},
        {"ABC 123", "abc-123"},
        {u"\uFF24\uFF45\uFF4D\uFF4F \uFF12"_qs, "demo-2"},  // full-width letters and digit
        {u"Stra\u00DFe"_qs, "stra-e"},  // no fold turns ß into ASCII
        {u"e\u0301t\u00E9"_qs, "ete"},  // a combining accent and a precomposed one
        {u"\u0130stanbul"_qs, "istanbul"},  // the dot above goes with the accents, whatever the locale
        {u"\uFB01le"_qs, "le"},  // a ligature is not a width form
        {u"x\u00B2"_qs, "x"},  // nor is a superscript digit
        {u"rock \U0001F918\U0001F3FD band"_qs, "rock-band"},  // an emoji with a skin tone is one character
        {u"a\U0001F469\u200D\U0001F4BB.b"_qs, "a.b"},  // a joined emoji beside a dot
        {"line\r\nbreak", "line-break"},
        {u"\u65E5\u672C\u8A9E"_qs, ""},
        {"!!!", ""},
        {"   ", ""},
        {"", ""},
        {"-.-", ""},
    };
    return cases;
}

}  // namespace

TEST(SiteSlugRules, Table) {
    for (const auto& [name, slug] : table()) EXPECT_EQ(makeSiteSlug(name), slug) << name.toStdString();
}

TEST(SiteSlugRules, TheUsersLocaleChangesNothing) {
    const QLocale before;
    for (const char* locale : {"tr_TR", "de_DE", "ja_JP"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        for (const auto& [name, slug] : table())
            EXPECT_EQ(makeSiteSlug(name), slug) << locale << ' ' << name.toStdString();
    }
    QLocale::setDefault(before);
}
