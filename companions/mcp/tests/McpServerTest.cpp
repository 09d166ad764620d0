// The protocol side of the MCP server: one line in, one line (or nothing) out, for the handshake, ping, the tool
// list and calls, notifications, batches, and every kind of malformed input.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "companions/mcp/McpServer.h"

namespace {

using namespace plix::mcp;

// Feeds hand-written JSON-RPC lines to McpServer::handleLine in the same process and compares the
// complete replies, so an extra or missing field fails as well. This function supplies a server
// with three tools, one for each way a call can end: a normal result, a result flagged as an
// error, and an exception. reply() sends a line and parses what comes back, while error(),
// result() and toolText() build the expected envelopes. LineReader is tested on its own over an
// in-memory stream.
McpServer makeServer() {
    std::vector<Tool> tools;
    // Echoing arguments.dump() shows exactly what reached the tool: keys keep the order they were
    // sent in, and 2.0 is still 2.0 after passing the integer check. The schema has a required
    // string, an integer and an enum so that each kind of argument error can be provoked.
    tools.push_back({"echo", "Echo", "Says back what it was given.",
                     Json{{"type", "object"},
                          {"properties",
                           {{"word", {{"type", "string"}}},
                            {"count", {{"type", "integer"}}},
                            {"mode", {{"type", "string"}, {"enum", {"loud", "quiet"}}}}}},
                          {"required", {"word"}}},
                     [](const Json& arguments) { return ToolResult{arguments.dump()}; }});
    // The second field of ToolResult marks a failure the tool reports itself; the client still
    // receives it as a JSON-RPC result.
    tools.push_back({"broken", "Broken", "Always fails.", Json{{"type", "object"}}, [](const Json&) {
                         return ToolResult{"it broke", true};
                     }});
    // An exception takes the other route: it becomes a JSON-RPC error with the internalError code
    // and the exception's text, and the server survives it.
    tools.push_back({"throws", "Throws", "Throws.", Json{{"type", "object"}},
                     [](const Json&) -> ToolResult { throw std::runtime_error("boom"); }});
    return McpServer({"plix", "Plix", "9.9.9", "Read the running Plix."}, std::move(tools));
}

// An empty optional means the server stayed silent, which the tests keep apart from a reply.
// Output that is not valid JSON makes the parse throw and so fails the test.
std::optional<Json> reply(McpServer& server, const std::string& line) {
    auto out = server.handleLine(line);
    if (!out) return std::nullopt;
    // A line break inside a reply would split it in two for a client that reads one message per
    // line.
    EXPECT_EQ(out->find('\n'), std::string::npos) << "one line per message";
    return Json::parse(*out);
}

// The id is a Json value because it may be a number, a string or null; null stands where no usable
// id could be taken from the message.
Json error(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}
Json result(const Json& id, const Json& value) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}; }
// Failures of a tool, invalid arguments included, are expected in this shape with isError set, not
// in the shape of error(), so that the calling model gets to see the text.
Json toolText(const Json& id, const std::string& text, bool isError) {
    return result(id, Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", isError}});
}

TEST(McpServer, TheHandshakeNegotiatesTheRevisionAndNamesTheServer) {
    McpServer server = makeServer();
    // The message contains a line break between two fields, which is plain JSON whitespace here:
    // splitting input into lines is the job of LineReader, not of handleLine.
    const Json hello =
        *reply(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",
        "capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
    // A revision the server knows is returned as asked, even if it is not the newest.
    EXPECT_EQ(hello, result(1, Json{{"protocolVersion", "2025-03-26"},
                                    {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                    {"serverInfo", {{"name", "plix"}, {"title", "Plix"}, {"version", "9.9.9"}}},
                                    {"instructions", "Read the running Plix."}}));
    // Answering initialize is not enough; the flag changes only once the client's notification
    // arrives, and that notification gets no reply.
    EXPECT_FALSE(server.initialized());
    EXPECT_EQ(reply(server, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), std::nullopt);
    EXPECT_TRUE(server.initialized());

    // A revision this server does not speak is answered with its newest; the client decides.
    const Json future =
        *reply(server, R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2099-01-01"}})");
    // Relies on protocolVersions() listing the newest revision first. This is also a second
    // initialize on a server that is already initialized, and it is answered like the first.
    EXPECT_EQ(future["result"]["protocolVersion"], McpServer::protocolVersions().front());
    // The id has to come back with its own type, here a string.
    EXPECT_EQ(future["id"], "a");
}

TEST(McpServer, RequestsAndTheirReplies) {
    // Repeats the schemas of makeServer() in the order the tools were added, so a change to a tool
    // there has to be copied here. The case with a cursor expects the same full list, as there is
    // no second page.
    const Json list = Json::array({Json{{"name", "echo"},
                                        {"title", "Echo"},
                                        {"description", "Says back what it was given."},
                                        {"inputSchema",
                                         {{"type", "object"},
                                          {"properties",
                                           {{"word", {{"type", "string"}}},
                                            {"count", {{"type", "integer"}}},
                                            {"mode", {{"type", "string"}, {"enum", {"loud", "quiet"}}}}}},
                                          {"required", {"word"}}}}},
                                   Json{{"name", "broken"},
                                        {"title", "Broken"},
                                        {"description", "Always fails."},
                                        {"inputSchema", {{"type", "object"}}}},
                                   Json{{"name", "throws"},
                                        {"title", "Throws"},
                                        {"description", "Throws."},
                                        {"inputSchema", {{"type", "object"}}}}});
    // Each row is one input line and its full reply. The rows fix where the border between the two
    // kinds of failure runs: {"word":3} breaks the tool's schema and gives a result with isError,
    // while "arguments":[1] is no object at all and gives invalidParams. They also fix the id: the
    // wrong version with id 13 is answered under 13, but an id that is null or an object is
    // answered under null.
    struct Case {
        const char* name;
        std::string line;
        // Empty where the server must say nothing: notifications, known or not, a response from
        // the client, a blank line, and a batch holding only notifications. In a mixed batch just
        // the notification drops out, so ping, notification and 5 give an array of two replies.
        std::optional<Json> expected;
    } cases[] = {
        {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", result(7, Json::object())},
        {"ping with a string id", R"({"jsonrpc":"2.0","id":"x-1","method":"ping","params":{}})",
         result("x-1", Json::object())},
        {"tool list", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", result(2, Json{{"tools", list}})},
        {"tool list with a cursor", R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"next"}})",
         result(2, Json{{"tools", list}})},
        {"a call",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"word":"hi","count":2}}})",
         toolText(3, R"({"word":"hi","count":2})", false)},
        {"a whole-number float is an integer",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"word":"hi","count":2.0}}})",
         toolText(3, R"({"word":"hi","count":2.0})", false)},
        {"a tool's failure is a result", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"broken"}})",
         toolText(4, "it broke", true)},
        {"arguments of the wrong type",
         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"word":3}}})",
         toolText(5, "Invalid arguments for echo: \"word\" must be a string", true)},
        {"a required argument missing",
         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{}}})",
         toolText(5, "Invalid arguments for echo: \"word\" is required", true)},
        {"a value outside the choices",
         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"word":"a","mode":"shout"}}})",
         toolText(5, "Invalid arguments for echo: \"mode\" must be one of \"loud\", \"quiet\"", true)},
        {"a fraction is no integer",
         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"word":"a","count":1.5}}})",
         toolText(5, "Invalid arguments for echo: \"count\" must be an integer", true)},
        {"a tool that throws", R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"throws"}})",
         error(6, internalError, "Internal error: boom")},
        {"an unknown tool", R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"nope"}})",
         error(8, invalidParams, "Unknown tool: nope")},
        {"a call without a name", R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})",
         error(8, invalidParams, "Invalid params: \"name\" must be a string")},
        {"arguments that are no object",
         R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
         error(8, invalidParams, "Invalid params: \"arguments\" must be an object")},
        {"params that are no object", R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":[1]})",
         error(9, invalidParams, "Invalid params: \"params\" must be an object")},
        {"a cursor that is no string", R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"cursor":5}})",
         error(9, invalidParams, "Invalid params: \"cursor\" must be a string")},
        {"initialize without a revision", R"({"jsonrpc":"2.0","id":10,"method":"initialize","params":{}})",
         error(10, invalidParams, "Invalid params: \"protocolVersion\" must be a string")},
        {"an unknown method", R"({"jsonrpc":"2.0","id":11,"method":"resources/list"})",
         error(11, methodNotFound, "Method not found: resources/list")},
        {"an unknown notification", R"({"jsonrpc":"2.0","method":"notifications/whatever"})", std::nullopt},
        {"a cancelled notice", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})",
         std::nullopt},
        {"a client's response", R"({"jsonrpc":"2.0","id":12,"result":{}})", std::nullopt},
        {"a blank line", "   \r", std::nullopt},
        {"not JSON", R"({"jsonrpc":"2.0","id":1,"method":)", error(nullptr, parseError, "Parse error")},
        {"nested past the bound", std::string(200, '[') + std::string(200, ']'),
         error(nullptr, parseError, "Parse error")},
        {"not an object", "42", error(nullptr, invalidRequest, "Invalid Request: a message is a JSON object")},
        {"an empty batch", "[]", error(nullptr, invalidRequest, "Invalid Request: empty batch")},
        {"another version", R"({"jsonrpc":"1.0","id":13,"method":"ping"})",
         error(13, invalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"")},
        {"no version", R"({"id":13,"method":"ping"})",
         error(13, invalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"")},
        {"no method", R"({"jsonrpc":"2.0","id":14})",
         error(14, invalidRequest, "Invalid Request: \"method\" is missing")},
        {"a method that is no string", R"({"jsonrpc":"2.0","id":15,"method":3})",
         error(15, invalidRequest, "Invalid Request: \"method\" must be a string")},
        {"an id that is an object", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
         error(nullptr, invalidRequest, "Invalid Request: \"id\" must be a string or an integer")},
        {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         error(nullptr, invalidRequest, "Invalid Request: \"id\" must be a string or an integer")},
        {"a batch answers its requests only",
         R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},5])",
         Json::array({result(1, Json::object()),
                      error(nullptr, invalidRequest, "Invalid Request: a message is a JSON object")})},
        {"a batch of notifications", R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new server for each row keeps state from leaking between them. None has been through
        // the handshake, so the table also shows that ping, tools/list and tools/call are answered
        // without it.
        McpServer server = makeServer();
        EXPECT_EQ(reply(server, c.line), c.expected) << c.name;
    }
}

TEST(McpServer, TextThatIsNotUtf8IsRepairedNotFatal) {
    // The byte E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that never
    // follows here. nlohmann's dump() throws on such text by default, so a tool passing on raw
    // file contents could otherwise cost the client its reply.
    std::vector<Tool> tools{{"bytes", "Bytes", "Returns bad bytes.", Json{{"type", "object"}},
                             [](const Json&) { return ToolResult{"caf\xe9"}; }}};
    McpServer server({"plix", "Plix", "1", ""}, std::move(tools));
    const Json answer = *reply(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"bytes"}})");
    // EF BF BD is U+FFFD, the replacement character: the bad byte is exchanged and the letters
    // before it stay.
    EXPECT_EQ(answer["result"]["content"][0]["text"], "caf\xef\xbf\xbd");
    const Json hello =
        *reply(server, R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
    EXPECT_FALSE(hello["result"].contains("instructions")) << "no empty instructions";
}

TEST(LineReader, LinesPastTheBoundAreDroppedWholeAndTheNextOneIsRead) {
    // Four lines for a bound of 16: 7 characters that fit, 40 that do not, an empty one, and a
    // last one without a line break, which must still be delivered.
    std::string input = std::string("{\"a\":1}\n") + std::string(40, 'x') + "\n\n{\"b\":2}";
    // The stream reads directly from the string's buffer, so input has to stay alive and unchanged
    // until fclose.
    std::FILE* file = ::fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(file, nullptr);
    LineReader reader(file, 16);
    std::string line;
    using Read = LineReader::Read;
    std::vector<std::pair<Read, std::string>> read;
    // Each outcome is stored with a copy of line, because the next call reuses the same string.
    // The loop ends on Read::end, which is not recorded.
    for (Read r; (r = reader.next(line)) != Read::end;) read.emplace_back(r, line);
    std::fclose(file);
    // The long line yields a single tooLong with line left empty, not several pieces of 16, and
    // reading resumes right after its line break. An empty line counts as a line; it is handleLine
    // that ignores it.
    EXPECT_EQ(read, (std::vector<std::pair<Read, std::string>>{
                        {Read::line, "{\"a\":1}"}, {Read::tooLong, ""}, {Read::line, ""}, {Read::line, "{\"b\":2}"}}));
    // The id is null because the text of a dropped line is not kept, so there is nothing to read
    // an id from.
    EXPECT_EQ(tooLongReply(), error(nullptr, invalidRequest, "Invalid Request: the message is too long"));
}

}  // namespace
