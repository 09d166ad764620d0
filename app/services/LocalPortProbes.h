#pragma once
// The one definition of a free local port: nothing accepts a TCP connection on 127.0.0.1 at that moment. Nothing
// is bound or reserved. Each probe waits at most probeTimeLimit, so a listener that does not accept (a full
// backlog, a hung server) counts as not accepting instead of holding the caller.
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

namespace plix {

inline constexpr std::chrono::milliseconds probeTimeLimit{200};

// True when nothing accepts a TCP connection at 127.0.0.1 on the port; false when something does, and false when
// no socket could be made.
bool isLocalPortFree(std::uint16_t port);
// The first of `count` ports from `start` upward (never past 65535) that is not left out and is free.
std::optional<std::uint16_t> firstFreeLocalPort(std::uint16_t start, std::int64_t count,
                                                const QSet<std::uint16_t>& leftOut);
// The same without probing: the first port that is merely not left out.
std::optional<std::uint16_t> firstUnusedPort(std::uint16_t start, const QSet<std::uint16_t>& leftOut,
                                             std::int64_t count);

enum class UnixSocketProbeError { pathTooLong, noSocket };
// Whether something accepts a connection on the Unix-domain socket at path within the time limit. A path that does
// not fit a socket address is an error, never truncated.
std::expected<bool, UnixSocketProbeError> probeUnixSocket(const QString& path);
// The same as a plain answer: an error counts as not accepting.
bool isUnixSocketAccepting(const QString& path);

}  // namespace plix
