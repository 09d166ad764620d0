// The per-exchange work of the request log: HTTP dates and relative texts through the date scanner, a response's
// header block read as typed headers, and a chunked gzip body decoded.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include "tunnel/php/laminas/DateParser.h"
#include "tunnel/php/laminas/LoggedMessage.h"
#include "bench/support/LoadConsoleReporter.h"

using namespace ravlin::laminas;

namespace {

void DateTexts(benchmark::State& state) {
    const char* texts[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "last friday of next month 10pm Europe/Berlin",
                           "2024-05-15T10:20:30.5+01:00", "+1 week 2 days ago"};
    std::size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(strtotime(texts[k++ % 4]));
}
BENCHMARK(DateTexts);

void TypedHeaderBlock(benchmark::State& state) {
    const std::string block =
        "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-cache, max-age=60, private\r\n"
        "Set-Cookie: sid=abc; Path=/; HttpOnly, theme=dark; Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"
        "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLocation: https://example.com/next?x=1\r\n"
        "Content-Security-Policy: default-src 'self'; img-src *\r\nServer: nginx\r\nVary: Accept-Encoding";
    for (auto _ : state) {
        auto headers = headersFromString(block);
        benchmark::DoNotOptimize(headers->ToArray());
    }
}
BENCHMARK(TypedHeaderBlock);

void ChunkedGzipBody(benchmark::State& state) {
    std::string page;
    for (int k = 0; k < 4000; ++k) page += "<li>row " + std::to_string(k) + "</li>\n";
    std::string gz(compressBound(static_cast<uLong>(page.size())) + 64, '\0');
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    s.next_in = reinterpret_cast<Bytef*>(page.data());
    s.avail_in = static_cast<uInt>(page.size());
    s.next_out = reinterpret_cast<Bytef*>(gz.data());
    s.avail_out = static_cast<uInt>(gz.size());
    deflate(&s, Z_FINISH);
    gz.resize(s.total_out);
    deflateEnd(&s);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", gz.size());
    std::string raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      std::string(size) + "\r\n" + gz + "\r\n0\r\n\r\n";
    for (auto _ : state) {
        auto response = ResponseFromString(raw);
        benchmark::DoNotOptimize(response->Body());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(ChunkedGzipBody);

}  // namespace

int main(int argc, char** argv) { return plixbench::benchmarkMain(argc, argv); }
