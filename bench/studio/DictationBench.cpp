// Dictation's delay: from the end of speech said into a microphone of a private sound server (in real time) to the
// transcript holding the spoken words, through the service's capture, queue and recogniser. Against the recogniser
// decoding the same recording (with the same silence after it) from a file; printed as a ratio to that decode from
// the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/studio/ai/dictation/DictationService.h"
#include "app/studio/ai/dictation/SpeechRecognizer.h"
#include "app/studio/ai/tests/SoundServer.h"
#include "bench/support/RatioReporter.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

namespace {

const QString words = QStringLiteral("go forward ten meters");
plix::testing::SoundServer* server = nullptr;

std::vector<std::int16_t> recording() {
    QFile file(plix::testing::speechSample(QStringLiteral("goforward.raw")));
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    std::vector<std::int16_t> samples(std::size_t(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    samples.insert(samples.end(), 16000 * 3 / 2, 0);
    return samples;
}

void DecodeFromFile(benchmark::State& state) {
    const std::vector<std::int16_t> samples = recording();
    std::optional<plix::SpeechRecognizer> recognizer;
    for (auto _ : state) {
        // A fresh transcript each round; loading the model is not part of decoding.
        state.PauseTiming();
        recognizer.emplace(plix::SpeechRecognizer::defaultModelFolder());
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < samples.size(); at += 1600)
            recognizer->feed(samples.data() + at, std::min<std::size_t>(1600, samples.size() - at));
        recognizer->finish();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (recognizer->transcript() != words) state.SkipWithError("the file was not understood");
    }
}
BENCHMARK(DecodeFromFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void EndOfSpeechToTranscript(benchmark::State& state) {
    for (auto _ : state) {
        plix::OnDeviceDictationService service;
        service.start(QStringLiteral("en_US"), std::nullopt);
        if (!plix::testing::waitUntil(
                [&] { return service.state().kind == plix::DictationService::State::Kind::recording; })) {
            state.SkipWithError("no recording");
            return;
        }
        // The speech ends when the last spoken sample has been said; the silence after it is the pause a speaker makes.
        std::chrono::steady_clock::time_point endOfSpeech;
        // Looked at every 5 ms, also while the silence after the speech is still being said.
        std::optional<std::chrono::steady_clock::time_point> finalAt;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!finalAt && service.finalSegments() >= 1) finalAt = std::chrono::steady_clock::now();
        });
        watch.start(5);
        server->speak(plix::testing::speechSample(QStringLiteral("goforward.raw")), 1.5, &endOfSpeech);
        if (!plix::testing::waitUntil([&] { return finalAt.has_value(); }, 30000) || service.transcript() != words) {
            std::fprintf(stderr, "heard \"%s\", %d final\n", qPrintable(service.transcript()), service.finalSegments());
            state.SkipWithError("the speech was not understood");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*finalAt - endOfSpeech).count());
        service.stop();
    }
}
BENCHMARK(EndOfSpeechToTranscript)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    plix::testing::isolateHome();
    QCoreApplication application(argc, argv);
    plix::testing::SoundServer sound;
    if (!sound.isRunning()) {
        std::fprintf(stderr, "the private sound server did not start:\n%s\n", qPrintable(sound.log()));
        return 1;
    }
    server = &sound;
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double decode = reporter.times["DecodeFromFile/iterations:5/manual_time"];
    const double live = reporter.times["EndOfSpeechToTranscript/iterations:5/manual_time"];
    if (decode > 0)
        std::printf("end of speech to transcript / decoding the file: %.2f (%s)\n", live / decode,
                    plixbench::machineLoadText().c_str());
    return 0;
}
