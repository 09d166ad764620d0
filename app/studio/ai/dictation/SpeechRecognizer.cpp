/*
 * Turns raw audio into one growing transcript with a PocketSphinx decoder, and maps locale names
 * to the single language it accepts. feed() opens an utterance when none is open, hands over the
 * samples and closes it through endSegment() once speech turns to silence; finish() closes
 * whatever is still open. Both end in publish(), which returns the transcript only when it or the
 * segment count differs from what was last returned. Without a loaded decoder both return nothing.
 */
#include "app/studio/ai/dictation/SpeechRecognizer.h"

#include <pocketsphinx.h>

#include <QFileInfo>
#include <QLocale>

namespace plix {

namespace {

QString joined(const QString& first, const QString& second) {
    if (first.isEmpty()) return second;
    if (second.isEmpty()) return first;
    return first + QLatin1Char(' ') + second;
}

}  // namespace

QString SpeechRecognizer::defaultModelFolder() { return QStringLiteral("/usr/share/pocketsphinx/model/en-us"); }

bool SpeechRecognizer::isModelPresent(const QString& folder) {
    return QFileInfo(folder + QStringLiteral("/en-us/mdef")).isFile() &&
           QFileInfo(folder + QStringLiteral("/en-us.lm.bin")).isFile() &&
           QFileInfo(folder + QStringLiteral("/cmudict-en-us.dict")).isFile();
}

SpeechRecognizer::SpeechRecognizer(const QString& modelFolder) {
    // An incomplete folder leaves both pointers null, so isLoaded() stays false.
    if (!isModelPresent(modelFolder)) return;
    // The three byte arrays are named locals because cmd_ln_init() receives bare pointers into
    // them.
    const QByteArray hmm = (modelFolder + QStringLiteral("/en-us")).toLocal8Bit();
    const QByteArray lm = (modelFolder + QStringLiteral("/en-us.lm.bin")).toLocal8Bit();
    const QByteArray dict = (modelFolder + QStringLiteral("/cmudict-en-us.dict")).toLocal8Bit();
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                          dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!config_) return;
    decoder_ = ps_init(config_);
}

SpeechRecognizer::~SpeechRecognizer() {
    if (decoder_) ps_free(decoder_);
    if (config_) cmd_ln_free_r(config_);
}

QString SpeechRecognizer::hypothesis() const {
    int score = 0;
    // Null means the decoder has no words yet. The decoder must exist here; the callers check that
    // or hold an open utterance.
    const char* text = ps_get_hyp(decoder_, &score);
    return text ? QString::fromUtf8(text).simplified() : QString();
}

std::optional<QString> SpeechRecognizer::publish(const QString& text) {
    // The count matters on its own: when the partial "open file" becomes final unchanged, the text
    // is equal but the segments go from 0 to 1, and that is still reported.
    if (text == published_ && segments_ == publishedSegments_) return std::nullopt;
    published_ = text;
    publishedSegments_ = segments_;
    return text;
}

QString SpeechRecognizer::transcript() const { return joined(finalized_, partial_); }

void SpeechRecognizer::endSegment() {
    if (!inUtterance_) return;
    // The utterance is ended before the words are read, so that they are its final result. The
    // partial words are then cleared, or transcript() would show them twice.
    ps_end_utt(decoder_);
    inUtterance_ = false;
    const QString words = hypothesis();
    partial_.clear();
    if (!words.isEmpty()) {
        finalized_ = joined(finalized_, words);
        ++segments_;
    }
}

std::optional<QString> SpeechRecognizer::feed(const std::int16_t* samples, std::size_t count) {
    if (!decoder_ || count == 0) return std::nullopt;
    if (!inUtterance_) {
        if (ps_start_utt(decoder_) < 0) return std::nullopt;
        inUtterance_ = true;
    }
    ps_process_raw(decoder_, samples, count, FALSE, FALSE);
    const bool speaking = ps_get_in_speech(decoder_) != 0;
    // Only the change from speech to silence ends a segment; the next feed() then opens a new
    // utterance. Silence before any speech leaves the utterance open.
    if (inSpeech_ && !speaking) {
        endSegment();
    } else if (speaking) {
        partial_ = hypothesis();
    }
    inSpeech_ = speaking;
    return publish(transcript());
}

std::optional<QString> SpeechRecognizer::finish() {
    if (!decoder_) return std::nullopt;
    endSegment();
    inSpeech_ = false;
    return publish(transcript());
}

QStringList supportedDictationLocales() { return {QStringLiteral("en_US")}; }

std::optional<QString> usEnglishLocale(const QString& identifier) {
    const QString name = identifier.trimmed();
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX") ||
        name.startsWith(QLatin1String("C.")))
        return QStringLiteral("en_US");
    const QLocale locale(name);
    // "en_GB" passes this test and fails the next one; "de_DE" stops here.
    if (locale.language() != QLocale::English) return std::nullopt;
    // "en" alone is US English to the locale data; any named country must be the US.
    if (locale.territory() != QLocale::UnitedStates) return std::nullopt;
    return QStringLiteral("en_US");
}

QString unsupportedLocaleText(const QString& identifier) {
    const QLocale locale(identifier);
    QString name = identifier;
    // Qt falls back to the C locale for a name it can't parse, so such an identifier is shown as
    // it was given.
    if (locale.language() != QLocale::C) {
        name = QLocale::languageToString(locale.language());
        if (locale.territory() != QLocale::AnyTerritory)
            name += QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + QLatin1Char(')');
    }
    return QStringLiteral("Dictation understands only US English on this system, not ") + name + QLatin1Char('.');
}

}  // namespace plix
