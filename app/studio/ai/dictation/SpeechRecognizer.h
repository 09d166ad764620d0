#pragma once
// The on-device recogniser: the US English model of the recogniser in Debian's packages, decoding 16 kHz mono
// 16-bit speech as it arrives. A segment ends where the recogniser hears speech stop; final segments are joined
// with one blank, and the words of the segment under way follow them.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct ps_decoder_s;
struct cmd_ln_s;

namespace plix {

class SpeechRecognizer {
public:
    // The model's folder: its acoustic model "en-us", language model "en-us.lm.bin", dictionary "cmudict-en-us.dict".
    static QString defaultModelFolder();
    static bool isModelPresent(const QString& folder);

    // Loads the model (takes a moment); isLoaded() tells whether that worked.
    explicit SpeechRecognizer(const QString& modelFolder);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;
    bool isLoaded() const { return decoder_ != nullptr; }

    // The transcript when it or the count of final segments changed.
    std::optional<QString> feed(const std::int16_t* samples, std::size_t count);
    // Ends the segment under way; the transcript when it changed.
    std::optional<QString> finish();
    QString transcript() const;
    // Segments ended so far.
    int finalSegments() const { return segments_; }

private:
    QString hypothesis() const;
    std::optional<QString> publish(const QString& text);
    void endSegment();

    cmd_ln_s* config_ = nullptr;
    ps_decoder_s* decoder_ = nullptr;
    bool inSpeech_ = false;
    bool inUtterance_ = false;
    QString finalized_;
    QString partial_;
    QString published_;
    int segments_ = 0;
    int publishedSegments_ = 0;
};

// The languages the recogniser understands: US English.
QStringList supportedDictationLocales();
// "en_US" when the identifier names US English (a language alone, "en", counts; so does the C locale, whose
// messages are English); none for any other language or country.
std::optional<QString> usEnglishLocale(const QString& identifier);
// "Dictation understands only US English on this system, not German (Germany)."
QString unsupportedLocaleText(const QString& identifier);

}  // namespace plix
