#pragma once
// The site tool's configuration (config/tessik/config.json): the local top-level domain, the loopback address,
// the sharing tool and the parked folders whose sub-folders are served as sites.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace plix {

struct TessikConfig {
    QString tld;
    QString loopback;
    std::optional<QString> shareTool;
    QStringList paths;

    friend bool operator==(const TessikConfig&, const TessikConfig&) = default;

    // `tld`, `loopback` and `paths` are required; `shareTool` is read when present. The error says why not.
    static std::expected<TessikConfig, QString> decode(const QByteArray& bytes);
    // Pretty-printed in the platform's form, keys in field order, `shareTool` left out when absent.
    QByteArray encode() const;
};

}  // namespace plix
