#pragma once
// Addresses of the product's outside web services, kept in user defaults: only https is used, and plain http only
// for a loopback host (a stand-in on this machine).
#include <QString>
#include <QUrl>

#include <expected>

namespace plix {

// Whether the address may be fetched: https, or http to localhost or a loopback address.
bool isSecureOrLoopbackAddress(const QUrl& url);

// The address text, without trailing "/" in its path, when it passes isSecureOrLoopbackAddress; otherwise why not.
std::expected<QUrl, QString> checkedServiceAddress(const QString& text);

// The address stored under the key, without trailing "/" in its path, when it passes isSecureOrLoopbackAddress;
// otherwise the reason it cannot be used.
std::expected<QUrl, QString> serviceAddress(const QString& defaultsKey);

}  // namespace plix
