// The transcript, the step tracker and the end-of-run readings on arbitrary output: no crash, no endless loop, and
// the input split in two gives the same transcript as feeding both halves into one transcript.
#include <cstdint>
#include <cstdlib>

#include "app/integrations/CloudDeployOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = size ? qsizetype(data[0]) % (text.size() + 1) : 0;
    plix::TerminalTranscript transcript;
    transcript.append(QStringView(text).first(cut));
    transcript.append(QStringView(text).sliced(cut));
    const QString pieces = plix::appendTerminalText(plix::appendTerminalText(QString(), QStringView(text).first(cut)),
                                                    QStringView(text).sliced(cut));
    if (transcript.text() != pieces) std::abort();
    // Nothing shown is longer than what came in.
    if (transcript.text().size() > text.size()) std::abort();
    plix::CloudDeployStepTracker tracker;
    (void)tracker.feed(QStringView(text).first(cut));
    if (auto state = tracker.feed(QStringView(text).sliced(cut)); state && state->label.isEmpty()) std::abort();
    (void)plix::cloudDeployFailureMessage(text);
    (void)plix::cloudOutputIsEmpty(text);
    (void)plix::cloudDeployDuration(text);
    if (auto url = plix::cloudDeployedURL(text); url && !url->startsWith(QLatin1String("http"))) std::abort();
    return 0;
}
