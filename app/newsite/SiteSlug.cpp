#include "app/newsite/SiteSlug.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace plix {

namespace {

// Diacritics off, full-width forms to their ASCII ones; case is left to the lower-casing after it.
QString folded(const QString& name) {
    // ASCII has neither marks nor full-width forms: the transliterator (half a megabyte of rules, and ICU's data
    // paged in for good) is built for the first name that needs it.
    if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; })) return name;
    static std::unique_ptr<icu::Transliterator> fold;
    static std::mutex lock;
    static std::once_flag made;
    std::call_once(made, [] {
        UErrorCode status = U_ZERO_ERROR;
        fold.reset(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("NFD; [:Nonspacing Mark:] Remove; Fullwidth-Halfwidth; NFC"), UTRANS_FORWARD,
            status));
        if (U_FAILURE(status)) fold.reset();
    });
    if (!fold) return name;
    icu::UnicodeString text(reinterpret_cast<const UChar*>(name.utf16()), int32_t(name.size()));
    {
        // A transliterator is not safe to share between threads.
        std::lock_guard guard(lock);
        fold->transliterate(text);
    }
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

bool kept(QStringView grapheme) {
    if (grapheme.size() != 1) return false;
    const char16_t c = grapheme.front().unicode();
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

QString makeSiteSlug(const QString& name) {
    // QString's case mapping is the locale-free default one.
    const QString lower = folded(name).toLower();
    QString slug;
    slug.reserve(lower.size());
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QStringView grapheme = QStringView(lower).mid(start, end - start);
        slug += kept(grapheme) ? grapheme.front() : QLatin1Char('-');
        start = end;
    }
    static const QRegularExpression aroundDot(QStringLiteral("[-.]*\\.[-.]*"));
    static const QRegularExpression dashes(QStringLiteral("-{2,}"));
    static const QRegularExpression ends(QStringLiteral("^[-.]+|[-.]+$"));
    slug.replace(aroundDot, QStringLiteral("."));
    slug.replace(dashes, QStringLiteral("-"));
    slug.remove(ends);
    return slug;
}

}  // namespace plix
