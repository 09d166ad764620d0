#pragma once
// The capture session of a debugging run: which capture switches were off when it began, and the payload texts
// received since, up to a fixed number.
#include <QStringList>

namespace plix {

struct DebugCaptureSession {
    bool interceptedBefore = false;
    bool watchedCLIBefore = false;
    int maxPayloads = 1000;
    QStringList payloads;

    // Keeps the newest maxPayloads texts.
    void append(const QStringList& texts);
};

}  // namespace plix
