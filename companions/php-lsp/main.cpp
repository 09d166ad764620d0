// ventrolo_lsp: a small PHP language server for the Studio's code editor. It speaks JSON-RPC in Content-Length
// frames on its standard streams, takes no arguments, answers initialize and shutdown, keeps the open documents
// and reports what `php -l` finds in each as diagnostics. It ends on the exit notification or a signal.
//
// VENTROLO_LSP_TEST_MODES (comma-separated) makes it misbehave on purpose for the bridge's tests: "split" writes
// each frame in three pieces, "pair" puts a log notification and the frame in one write, "lowercase" writes
// "content-length:" headers, "unlengthed" writes a header block without a length before each frame, "huge" and
// "negative" follow the initialize answer with a broken length, "deaf" stops reading after initialize.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/json/BoundedParse.h"

extern char** environ;

namespace {

using json = nlohmann::json;

// Filled once in main before the first message is read; after that it is looked up and not
// changed.
std::set<std::string> testModes;
bool mode(const char* name) { return testModes.count(name) > 0; }

// Standard output may take fewer bytes than offered, so the rest is written until nothing is left.
// When the client is gone the process ends at once with status 1, since no later answer could
// reach it.
void writeAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(1, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) std::_Exit(1);
        done += size_t(wrote);
    }
}

// The length counts the bytes of the body alone, without the header and the blank line.
std::string frame(const std::string& body) {
    const std::string name = mode("lowercase") ? "content-length:" : "Content-Length: ";
    return name + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Modes can be combined: the block without a length is put in front first, then the log frame in
// front of that, and the splitting works on the whole result.
void send(const json& message) {
    std::string bytes = frame(message.dump());
    if (mode("unlengthed")) bytes = "X-Ventrolo-Note: no body follows\r\n\r\n" + bytes;
    if (mode("pair")) {
        const json log{{"jsonrpc", "2.0"},
                       {"method", "window/logMessage"},
                       {"params", {{"type", 4}, {"message", "ventrolo_lsp"}}}};
        bytes = frame(log.dump()) + bytes;
    }
    if (!mode("split")) return writeAll(bytes);
    // Inside the header and inside the body, with pauses so that the reader sees three reads.
    const size_t header = bytes.find("\r\n\r\n");
    // The first cut falls inside the first header block and the second halfway through what
    // follows it. For a frame of "{}" the blank line starts at 17 of 23 bytes, so the cuts are 8,
    // 22 and 23.
    const size_t cuts[] = {header / 2, header + 4 + (bytes.size() - header - 4) / 2, bytes.size()};
    size_t from = 0;
    for (size_t cut : cuts) {
        writeAll(bytes.substr(from, cut - from));
        from = cut;
        if (cut != bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Looked up anew on each call; a variable that is set but empty counts as not set.
std::string phpProgram() {
    if (const char* chosen = std::getenv("VENTROLO_LSP_PHP"); chosen && *chosen) return chosen;
    return "php8.2";
}

// Runs `php -l` over the text on its standard input; its standard output, or none when php cannot be run.
std::optional<std::string> lint(const std::string& text) {
    int in[2], out[2];
    // Close-on-exec keeps the original descriptors out of php, while the copies made by dup2 stay
    // open there. Should php inherit the writing end of its own input, it would wait for an end of
    // input that cannot come.
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string program = phpProgram();
    // -n leaves php.ini out, so local settings do not change the result. Findings go to standard
    // output, the one stream read here, and turning the log off avoids a second copy of each.
    std::vector<std::string> words = {
        program, "-n", "-d", "display_errors=stdout", "-d", "log_errors=0", "-d", "error_reporting=-1", "-l"};
    // The pointers lead into words, which must not change or go away before the spawn; the list
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawnp returns the error number itself. The child's ends of both pipes are already
    // closed here, which the reading below depends on: an open out[1] in this process would keep
    // the output from ever ending.
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return std::nullopt;
    }
    // php reads all of its input before it prints, but a writer of its own keeps a large text from deadlocking.
    std::thread writer([fd = in[1], &text] {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            // php may stop reading early. Since main ignores SIGPIPE, that shows up as a failed
            // write and ends the thread instead of the process.
            if (wrote <= 0) break;
            done += size_t(wrote);
        }
        ::close(fd);
    });
    std::string output;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(chunk, size_t(got));
    }
    // The thread refers to text and must be finished before this function returns.
    writer.join();
    ::close(out[0]);
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie. The exit status is not used,
    // because findings are read from the output.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return output;
}

// Turns php's output into an array of LSP diagnostics, empty if no line is recognized. If php
// cannot be started, one warning at the top of the document says so, which keeps that case apart
// from a file without findings.
json diagnosticsFor(const std::string& text) {
    json diagnostics = json::array();
    const std::optional<std::string> output = lint(text);
    if (!output) {
        diagnostics.push_back(
            {{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
             {"severity", 2},
             {"source", "ventrolo_lsp"},
             {"message", "PHP could not be run to check this file (" + phpProgram() + ")."}});
        return diagnostics;
    }
    std::vector<std::string> textLines;
    {
        std::istringstream source(text);
        std::string sourceLine;
        while (std::getline(source, sourceLine)) textLines.push_back(sourceLine);
    }
    std::istringstream lines(*output);
    std::string line;
    while (std::getline(lines, line)) {
        // "[PHP ]<kind>: <message> in Standard input code on line <n>"
        if (line.rfind("PHP ", 0) == 0) line.erase(0, 4);
        const char* kinds[] = {"Parse error:", "Fatal error:", "Warning:", "Deprecated:"};
        const char* kind = nullptr;
        for (const char* candidate : kinds)
            if (line.rfind(candidate, 0) == 0) kind = candidate;
        if (!kind) continue;
        const std::string marker = " in Standard input code on line ";
        // Searched from the end, because the message itself may contain the same words.
        const size_t at = line.rfind(marker);
        if (at == std::string::npos) continue;
        size_t start = std::strlen(kind);
        while (start < at && line[start] == ' ') ++start;
        const long number = std::max(1L, std::strtol(line.c_str() + at + marker.size(), nullptr, 10));
        const size_t index = size_t(number - 1);
        const size_t width = index < textLines.size() ? textLines[index].size() : 0;
        // Comparing pointers is enough here, as kind was copied out of this very array.
        const bool error = kind == kinds[0] || kind == kinds[1];
        diagnostics.push_back(
            {{"range",
              {{"start", {{"line", index}, {"character", 0}}}, {"end", {{"line", index}, {"character", width}}}}},
             {"severity", error ? 1 : 2},
             {"source", "php -l"},
             {"message", line.substr(start, at - start)}});
    }
    return diagnostics;
}

// Runs php and waits for it, so messages are handled strictly one after the other and the
// diagnostics fit the text they were made from.
void publish(const std::string& uri, const std::string& text) {
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/publishDiagnostics"},
          {"params", {{"uri", uri}, {"diagnostics", diagnosticsFor(text)}}}});
}

// The latest full text of each open document by its URI; didClose removes the entry.
std::map<std::string, std::string> documents;
bool shutdownRequested = false;

// Answers one message. Anything that is not a JSON object is dropped, including the null main
// passes for a body that did not parse.
void handle(const json& message) {
    if (!message.is_object()) return;
    const std::string method = message.value("method", "");
    const bool request = message.contains("id");
    const json params = message.value("params", json::object());
    if (method == "initialize") {
        // "change": 1 asks for the full text with each change, so no edits have to be applied
        // here; includeText asks for it on saving as well.
        send({{"jsonrpc", "2.0"},
              {"id", message["id"]},
              {"result",
               {{"capabilities",
                 {{"textDocumentSync", {{"openClose", true}, {"change", 1}, {"save", {{"includeText", true}}}}}}},
                {"serverInfo", {{"name", "ventrolo_lsp"}, {"version", "1.0"}}}}}});
        // The broken lengths follow a valid answer, so the client has its handshake behind it when
        // it meets them.
        if (mode("huge")) writeAll("Content-Length: 99999999999\r\n\r\n");
        if (mode("negative")) writeAll("Content-Length: -5\r\n\r\n");
        if (mode("deaf"))
            for (;;) ::pause();
        return;
    }
    if (method == "shutdown") {
        shutdownRequested = true;
        send({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", nullptr}});
        return;
    }
    // LSP's rule for the exit status: 0 after a shutdown request, 1 without one. main follows it
    // too when the input ends.
    if (method == "exit") std::_Exit(shutdownRequested ? 0 : 1);
    if (method == "textDocument/didOpen" || method == "textDocument/didChange" || method == "textDocument/didSave" ||
        method == "textDocument/didClose") {
        const json document = params.value("textDocument", json::object());
        const std::string uri = document.value("uri", "");
        if (uri.empty()) return;
        if (method == "textDocument/didClose") {
            documents.erase(uri);
            // An empty list makes the editor drop the findings it still shows for the closed
            // document.
            send({{"jsonrpc", "2.0"},
                  {"method", "textDocument/publishDiagnostics"},
                  {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
            return;
        }
        if (method == "textDocument/didOpen") documents[uri] = document.value("text", "");
        if (method == "textDocument/didChange") {
            const json changes = params.value("contentChanges", json::array());
            // With full synchronization the last change holds the complete text, so earlier ones
            // in the same message can be passed over.
            if (changes.is_array() && !changes.empty() && changes.back().is_object())
                documents[uri] = changes.back().value("text", "");
        }
        if (method == "textDocument/didSave" && params.contains("text") && params["text"].is_string())
            documents[uri] = params["text"];
        // A save without text is checked against the text kept from before.
        publish(uri, documents[uri]);
        return;
    }
    // Only requests carry an id and expect an answer, so an unknown notification is dropped in
    // silence while an unknown request gets JSON-RPC's "method not found" code.
    if (request)
        send({{"jsonrpc", "2.0"},
              {"id", message["id"]},
              {"error", {{"code", -32601}, {"message", "Method not found: " + method}}}});
}

}  // namespace

int main() {
    if (const char* modes = std::getenv("VENTROLO_LSP_TEST_MODES")) {
        std::stringstream list(modes);
        std::string name;
        while (std::getline(list, name, ',')) testModes.insert(name);
    }
    // A write to a closed pipe then fails with EPIPE, which writeAll and the thread in lint
    // handle, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return shutdownRequested ? 0 : 1;
        buffer.append(chunk, size_t(got));
        // One read can bring several frames or part of one. This loop handles each complete frame
        // and leaves an unfinished rest in the buffer for the next read.
        for (;;) {
            const size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) break;
            std::string header = buffer.substr(0, end);
            std::transform(header.begin(), header.end(), header.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // A block without a length counts as having an empty body, which is skipped as a
            // message that is not an object.
            size_t length = 0;
            const size_t at = header.find("content-length:");
            if (at != std::string::npos) length = size_t(std::strtoull(header.c_str() + at + 15, nullptr, 10));
            // Bounds the memory a frame may claim to 256 MiB. A negative length ends here too,
            // since strtoull turns "-5" into a number close to the largest possible.
            if (length > size_t(256) * 1024 * 1024) return 1;
            // For "Content-Length: 2" the blank line starts at 17, so 17 + 4 + 2 = 23 bytes are
            // needed; with fewer the header is read again after more input.
            if (buffer.size() < end + 4 + length) break;
            const std::string body = buffer.substr(end + 4, length);
            buffer.erase(0, end + 4 + length);
            handle(platform::json::parseBounded<json>(body).value_or(json(nullptr)));
        }
    }
}
