// What a large caught mail costs the application: the mail-server companion hands 1 and 4 mails of 50 MiB (each
// mostly one base64 attachment) to a process running the application's internal API server and mail store, and
// the benchmark reads that process's peak resident size from /proc before (idle, same run) and after the mails are
// stored. Counters: idle and peak MiB, their ratio, and the MiB the mails added per mail; then the companion's peak
// over its own idle figure as a ratio to the size of the mails it was handed at once (goal: at most 1.2).
// Run: build/default/bin/mail_takeover_bench
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/MailIntake.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

constexpr std::size_t mailMiB = 50;

int runHost(int argc, char** argv) {
    plixbench::MailIntakeHost host(argc, argv);
    if (!host.start()) return 1;
    host.announce();
    return host.exec();
}

double residentMiB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// A mail of about `mailMiB` MiB: a short text part and one attachment in base64 lines of 76 characters.
std::string largeMail(int n) {
    std::string mail = "From: shop@example.test\r\nTo: dev@example.test\r\nSubject: Large " + std::to_string(n) +
                       "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                       "The report is attached.\r\n--b\r\nContent-Type: application/pdf; name=report.pdf\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\n";
    std::string line(76, 'Q');
    line += "\r\n";
    while (mail.size() < (mailMiB << 20)) mail += line;
    return mail + "--b--\r\n";
}

bool smtpSend(int port, const std::string& mail) {
    plixbench::SmtpSession session(port);
    const bool ok = session.open() && session.deliver("shop@example.test", "dev@example.test", mail);
    session.quit();
    return ok;
}

void BM_MailTakeOver(benchmark::State& state) {
    const int mails = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        plixbench::MailIntake intake;
        if (const QString error = intake.start(plixbench::mailHostEnvironment(home.path())); !error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        QProcess& host = intake.host;
        const double idle = residentMiB(host.processId(), "VmHWM:");
        const double companionIdle = residentMiB(intake.companion.processId(), "VmHWM:");

        std::vector<std::string> bodies;
        for (int i = 0; i < mails; ++i) bodies.push_back(largeMail(i));
        std::vector<std::thread> senders;
        std::atomic<int> sent{0};
        for (int i = 0; i < mails; ++i)
            senders.emplace_back([&, i] { sent += smtpSend(intake.smtpPort, bodies[std::size_t(i)]) ? 1 : 0; });
        const int stored = intake.waitForStored(mails, 120000);
        for (std::thread& sender : senders) sender.join();
        const double peak = residentMiB(host.processId(), "VmHWM:");
        const double companionPeak = residentMiB(intake.companion.processId(), "VmHWM:");
        if (stored < mails || sent < mails) {
            state.SkipWithError("not every mail was stored");
            return;
        }
        if (idle <= 0 || peak <= 0 || companionIdle <= 0 || companionPeak <= 0) {
            state.SkipWithError("no peak resident size of the host or the companion");
            return;
        }
        state.counters["idle_MiB"] = idle;
        state.counters["peak_MiB"] = peak;
        state.counters["ratio"] = peak / idle;
        state.counters["added_MiB_per_mail"] = (peak - idle) / mails;
        state.counters["mail_MiB"] = double(mailMiB);
        state.counters["companion_peak_MiB"] = companionPeak;
        state.counters["companion_per_mail_size"] = (companionPeak - companionIdle) / (mails * double(mailMiB));
    }
}

BENCHMARK(BM_MailTakeOver)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--host") return runHost(argc, argv);
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
