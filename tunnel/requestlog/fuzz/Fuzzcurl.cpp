// Raw requests on arbitrary bytes through the curl export: the parse never crashes, and every command is one that
// a POSIX shell reads as plain words: outside single quotes stand only option letters, digits, "-", "_",
// blanks, the empty word "" and line continuations, so nothing in a request can reach the shell.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/requestlog/curl/Curl.h"

namespace {

void fail(const char* why) {
    std::fprintf(stderr, "unsafe command: %s\n", why);
    std::abort();
}

void checkShellWords(std::string_view command) {
    if (command.substr(0, 4) != "curl") fail("does not start with curl");
    bool quoted = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quoted) {
            if (c == '\'') quoted = false;
            continue;
        }
        if (c == '\'') {
            quoted = true;
        } else if (c == '\\') {
            // A line continuation, or the escaped quote inside '\''.
            if (i + 1 >= command.size() || (command[i + 1] != '\n' && command[i + 1] != '\'')) fail("stray backslash");
            ++i;
        } else if (c == '"') {
            if (i + 1 >= command.size() || command[i + 1] != '"') fail("lone double quote");
            ++i;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                     c == '-' || c == '_' || c == '\n')) {
            fail("shell character outside quotes");
        }
    }
    if (quoted) fail("unterminated quote");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string command = ravlin::curl::FromRaw(raw);
    if (!command.empty()) checkShellWords(command);
    return 0;
}
