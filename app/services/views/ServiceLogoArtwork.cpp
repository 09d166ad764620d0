// Our own artwork of the service logos, one SVG per asset name.
#include "app/services/views/ServiceLogoArtwork.h"

#include <QHash>

namespace plix {

// Holds the service logos as SVG text inside the program, keyed by asset name, so drawing one
// needs no image file on disk. Callers get a const reference to one shared table and look a name
// up in it; they cannot add or change entries. The keys are matched exactly, including case and
// the Logo ending, so renaming one here breaks each place that asks for the old name. A lookup
// with value() for an unknown name gives an empty byte array and no error, so a misspelt name
// shows up only as missing artwork.
const QHash<QString, QByteArray>& serviceLogoArtwork() {
    // Built on the first call and kept until the program ends; C++ makes this initialisation
    // happen once even when threads race for it. Each picture uses the same 40 by 32 view box, so
    // the logos can replace one another at one size; a new one should stay inside it, as the
    // circle at 20,16 with radius 14 does by reaching from 6 to 34 across and 2 to 30 down. The
    // gradient id g repeats in each entry, which works because each is a document of its own;
    // merged into one SVG they would clash.
    static const QHash<QString, QByteArray>
        artwork{
            {"MariaDBLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#c0765a"/><stop offset="1" stop-color="#7a4a36"/></linearGradient></defs> <ellipse cx="20" cy="16" rx="17" ry="13" fill="url(#g)"/> <text x="20" y="21" font-family="sans-serif" font-weight="bold" font-size="11" fill="#ffffff" text-anchor="middle">Ma</text> </svg> )svg"},
            {"MeilisearchLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f0527a"/><stop offset="1" stop-color="#b72a5a"/></linearGradient></defs> <path d="M4 28 L14 4 L22 4 L12 28 Z M18 28 L28 4 L36 4 L26 28 Z" fill="url(#g)"/> </svg> )svg"},
            {"MinIOLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#c72c48"/><stop offset="1" stop-color="#871a2f"/></linearGradient></defs> <path d="M6 28 L6 6 L20 18 L34 6 L34 28 Z" fill="url(#g)"/> </svg> )svg"},
            {"MongoDBLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3fa34d"/><stop offset="1" stop-color="#1f6b2b"/></linearGradient></defs> <path d="M20 2 Q31 12 20 30 Q9 12 20 2 Z" fill="url(#g)"/> </svg> )svg"},
            {"MySQLLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1f7fa8"/><stop offset="1" stop-color="#0b5a7a"/></linearGradient></defs> <path d="M4 26 Q6 6 20 4 Q34 6 36 26 Z" fill="url(#g)"/> <text x="20" y="21" font-family="sans-serif" font-weight="bold" font-size="11" fill="#ffffff" text-anchor="middle">My</text> </svg> )svg"},
            {"PostgreSQLLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#4a7fb5"/><stop offset="1" stop-color="#2b4f76"/></linearGradient></defs> <circle cx="20" cy="16" r="14" fill="url(#g)"/> <text x="20" y="21" font-family="sans-serif" font-weight="bold" font-size="11" fill="#ffffff" text-anchor="middle">Pg</text> </svg> )svg"},
            {"RedisLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#e0473a"/><stop offset="1" stop-color="#a3221a"/></linearGradient></defs> <rect x="5" y="5" width="30" height="22" rx="4" fill="url(#g)"/> <text x="20" y="21" font-family="sans-serif" font-weight="bold" font-size="14" fill="#ffffff" text-anchor="middle">R</text> </svg> )svg"},
            {"RustFSLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#d97706"/><stop offset="1" stop-color="#92400e"/></linearGradient></defs> <rect x="6" y="4" width="28" height="24" rx="3" fill="url(#g)"/> <text x="20" y="21" font-family="sans-serif" font-weight="bold" font-size="12" fill="#ffffff" text-anchor="middle">Rs</text> </svg> )svg"},
            {"SorvanLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#8b5cf6"/><stop offset="1" stop-color="#5b32c4"/></linearGradient></defs> <circle cx="20" cy="16" r="14" fill="url(#g)"/> <text x="20" y="21" font-family="sans-serif" font-weight="bold" font-size="15" fill="#ffffff" text-anchor="middle">S</text> </svg> )svg"},
            {"TypesenseLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1e3a8a"/><stop offset="1" stop-color="#0f1f4d"/></linearGradient></defs> <rect x="6" y="4" width="28" height="24" rx="12" fill="url(#g)"/> <text x="20" y="21" font-family="sans-serif" font-weight="bold" font-size="14" fill="#ffffff" text-anchor="middle">T</text> </svg> )svg"},
            {"ValkeyLogo",
             R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 32"> <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#5a4fcf"/><stop offset="1" stop-color="#342c8f"/></linearGradient></defs> <path d="M20 3 L35 10 L35 22 L20 29 L5 22 L5 10 Z" fill="url(#g)"/> <text x="20" y="21" font-family="sans-serif" font-weight="bold" font-size="14" fill="#ffffff" text-anchor="middle">V</text> </svg> )svg"},
        };
    // The reference stays valid for as long as the static table lives, so callers need not copy
    // it. QHash keeps no order, so code that lists the logos must sort the keys itself if the
    // order matters.
    return artwork;
}

}  // namespace plix
