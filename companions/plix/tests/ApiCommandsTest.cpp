// The tool's API commands against a stand-in of the application's loopback API: what they ask (method, path,
// query, body) and how they show the answer, as JSON or as text.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <mutex>

#include "app/base/Paths.h"
#include "companions/plix/ApiCommands.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TempHome.h"
#include "tests/support/ToolRun.h"

namespace {

using namespace plix;
using platform::http::Request;
using platform::http::Response;

using plix::testing::ToolRun;

// The tool runs as a process of its own and talks to an HTTP server inside the test, which answers
// each route with a fixed body. The two meet through config/plix.json under the shared base
// folder: the fixture writes the bound port there before a test runs the tool. Handlers note each
// request before they answer, so a finished run has its requests in the list. The tests compare
// exit status, output and error text, then empty the list with takeAsked(), so each comparison
// covers just the runs since the one before. A run that must not ask the application shows up as
// an entry missing there.
ToolRun tool(const QStringList& arguments) {
    return plix::testing::runTool(QStringLiteral(PLIX_TOOL), arguments, {.timeoutMs = 30000});
}

Response json(unsigned status, const std::string& body) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

// A framework site whose dev stack runs its Vite, with the log tail on its own and no queue connection.
const std::string shopProcesses = R"({"site":"shop","path":"/s/shop","app":{"available":false},
    "dev":{"available":true,"running":true,"pending":false,"bootFailed":false,
           "processes":[{"label":"web","state":"running","pid":41},{"label":"vite","state":"restarting"}]},
    "vite":{"available":true,"running":false,"pending":false,"state":"in_dev_stack","inDevStack":true,"packageManager":"npm"},
    "tuln":{"available":true,"running":true,"pending":false,"inDevStack":false},
    "queue":{"available":false,"running":false,"pending":false,"inDevStack":false}})";

struct ApiCommandsTest : ::testing::Test {
    platform::http::HttpServer server;
    std::mutex lock;
    // Guarded by lock, because the handlers add to it while the test's own thread takes from it.
    QStringList asked;

    void SetUp() override {
        // One entry is the method, the target as it came over the wire (query included, still
        // percent-encoded) and the body if there is one, as in "POST /cli/mail/delete
        // {"all":true}".
        auto record = [this](Request& request) {
            std::lock_guard guard(lock);
            asked << QString::fromStdString(request.method + " " + request.target +
                                            (request.body.empty() ? "" : " " + request.body));
        };
        // The handlers outlive SetUp(), so they copy the local record, which itself holds only the
        // fixture's pointer; a capture by reference would dangle.
        server.router().add("GET", "/cli/mail", [=](Request& r) {
            record(r);
            return json(200,
                        R"([{"id":"a1","date":"2025-03-01T12:00:00Z","mailbox":"Default","subject":"Welcome aboard",
                "from":[{"address":"shop@example.test","name":""}],"to":[{"address":"ad@example.test","name":"Alice Doe"}],"cc":[]}])");
        });
        // Every single mail is answered with 404, so mail:show can be seen printing the "error"
        // text of the body.
        server.router().add("GET", "/cli/mail/:id", [=](Request& r) {
            record(r);
            return json(404, R"({"error":"mail not found"})");
        });
        server.router().add("POST", "/cli/mail/delete", [=](Request& r) {
            record(r);
            return json(200, R"({"deleted":3})");
        });
        server.router().add("POST", "/cli/dumps/intercept", [=](Request& r) {
            record(r);
            return json(200,
                        R"({"intercepting":true,"preserve":true,"server":"active","port":1,"sites":[],"total":0})");
        });
        server.router().add("GET", "/cli/dumps", [=](Request& r) {
            record(r);
            return json(200, R"({"cursor":9,"text":"","notice":null,"dumps":[
                {"id":"d9","payload_type":"executed_query","request_id":"r1","site_path":"/s/blog"}]})");
        });
        server.router().add("GET", "/cli/insights", [=](Request& r) {
            record(r);
            return json(200, R"({"text":"2 requests analysed, 1 with issues"})");
        });
        server.router().add("GET", "/cli/processes", [=](Request& r) {
            record(r);
            return json(200, shopProcesses);
        });
        server.router().add("GET", "/cli/processes/all", [=](Request& r) {
            record(r);
            return json(
                200, R"({"sites":[)" + shopProcesses + R"(,{"site":"api","app":{"available":true,"command":"go run .",
                "directory":"/s/api","state":"failed","running":false,"pending":false,"exitCode":2}}]})");
        });
        // The answer depends on the query alone: process=dev gives two named outputs, anything
        // else the single output of tuln. The lines parameter is not looked at.
        server.router().add("GET", "/cli/processes/output", [=](Request& r) {
            record(r);
            if (r.target.find("process=dev") != std::string::npos)
                return json(200,
                            R"({"site":"shop","process":"dev","output":{"web":["listening"],"vite":["ready","hmr"]}})");
            return json(200, R"({"site":"shop","process":"tuln","output":{"tuln":["GET /","POST /cart"]}})");
        });
        // Port 0 lets the system pick a free port, so the number is known only after start() and
        // must be written for the tool after that.
        ASSERT_TRUE(server.start(0));
        writePort(*server.boundPort());
    }
    void TearDown() override { server.stop(); }

    static void writePort(int port) {
        QDir().mkpath(Paths::shared().baseDir + "/config");
        plix::testing::writeFile((Paths::shared().baseDir + "/config/plix.json").toStdString(),
                                 "{\"apiPort\": " + std::to_string(port) + "}");
    }
    // Returns the entries and leaves the list empty in one step under the lock.
    QStringList takeAsked() {
        std::lock_guard guard(lock);
        return std::exchange(asked, {});
    }
};

TEST_F(ApiCommandsTest, MailCommandsAskWithTheirFiltersAndPrintTablesOrJson) {
    ToolRun list = tool({"mail:list", "--to=Alice Doe", "--subject=a&b", "--limit=5"});
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    // The "&" inside the subject has to arrive as %26, or the server would read "b" as a parameter
    // of its own.
    EXPECT_EQ(takeAsked(), QStringList{"GET /cli/mail?to=Alice%20Doe&subject=a%26b&limit=5"});
    EXPECT_EQ(list.out.toStdString(),
              "ID  DATE                  MAILBOX  FROM               TO                           SUBJECT\n"
              "a1  2025-03-01T12:00:00Z  Default  shop@example.test  Alice Doe <ad@example.test>  Welcome aboard\n");
    ToolRun raw = tool({"mail:list", "--json"});
    EXPECT_TRUE(raw.out.startsWith("[{\"id\":\"a1\""));

    ToolRun missing = tool({"mail:show", "nope"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "mail not found\n");
    EXPECT_EQ(takeAsked(), (QStringList{"GET /cli/mail", "GET /cli/mail/nope"}));
    // A mail id with a slash fails, and the list compared below shows that no handler noted a
    // request for it.
    EXPECT_EQ(tool({"mail:show", "a/b"}).status, 1);

    EXPECT_EQ(tool({"mail:delete", "--all"}).out, "Deleted 3 mail(s).\n");
    EXPECT_EQ(tool({"mail:delete", "--mailbox=Orders", "--json"}).out, "{\"deleted\":3}\n");
    // Without --all or a filter nothing is deleted: the list below holds just the two POSTs of the
    // runs before.
    EXPECT_EQ(tool({"mail:delete"}).status, 1);
    EXPECT_EQ(takeAsked(),
              (QStringList{"POST /cli/mail/delete {\"all\":true}", "POST /cli/mail/delete {\"mailbox\":\"Orders\"}"}));
}

TEST_F(ApiCommandsTest, InsightsCommandsAndAnApplicationThatIsNotRunning) {
    EXPECT_EQ(tool({"insights:capture", "on"}).out, "Capture is on.\n");
    // Neither on nor off is an error, and no second intercept request appears in the list below.
    EXPECT_EQ(tool({"insights:capture", "maybe"}).status, 1);
    EXPECT_EQ(tool({"insights", "--site=blog", "--all-requests"}).out, "2 requests analysed, 1 with issues\n");
    EXPECT_EQ(takeAsked(), (QStringList{"POST /cli/dumps/intercept {\"enabled\":true}",
                                        "GET /cli/insights?site=blog&all_requests=1"}));
    // An unknown option ends with status 2, a bad value such as "maybe" above with 1.
    EXPECT_EQ(tool({"insights", "--bogus"}).status, 2);
    // The dump has no name, so its NAME cell stays blank while the column keeps its width. The
    // cursor of the answer follows the table.
    EXPECT_EQ(tool({"insights:list", "--type=query"}).out.toStdString(),
              "ID  TYPE            NAME  REQUEST  SITE\nd9  executed_query        r1       /s/blog\ncursor: 9\n");
    EXPECT_EQ(takeAsked(), QStringList{"GET /cli/dumps?type=query"});

    // plix.json still names the port after the stop, so the tool finds a number but no listener.
    // TearDown() then calls stop() a second time.
    server.stop();
    ToolRun down = tool({"mail:list"});
    EXPECT_EQ(down.status, 1);
    EXPECT_TRUE(down.err.startsWith("Plix is not running: nothing answers on 127.0.0.1:")) << down.err.toStdString();
}

TEST_F(ApiCommandsTest, ProcessCommandsPrintEachSitesProcessesAndTheirLastLines) {
    const ToolRun one = tool({"processes", "shop.test"});
    EXPECT_EQ(one.status, 0) << one.err.toStdString();
    // Vite has running=false but inDevStack=true, and the table says "in dev stack" with the
    // package manager as detail. The dev row joins its processes' labels and states;
    // available=false gives "not available" whatever the other flags say.
    const std::string shopTable =
        "shop  /s/shop\n"
        "PROCESS  STATE          DETAIL\n"
        "app      not available\n"
        "dev      running        web running, vite restarting\n"
        "vite     in dev stack   npm\n"
        "tuln     running\n"
        "queue    not available\n";
    EXPECT_EQ(one.out.toStdString(), shopTable);
    const ToolRun all = tool({"processes"});
    // The second site's answer has only an app, so only that row is printed, and without a path
    // the heading is the bare name. The detail joins exit code 2 and the command.
    EXPECT_EQ(all.out.toStdString(),
              shopTable + "\napi\nPROCESS  STATE   DETAIL\napp      failed  exit 2 · go run .\n");
    EXPECT_EQ(takeAsked(), (QStringList{"GET /cli/processes?site=shop.test", "GET /cli/processes/all"}));

    // With several outputs each gets its label in brackets; a single one, as for tuln below, is
    // printed plain. All three lines appear despite --lines=2 because the handler ignores the
    // number, so only its sending is tested.
    EXPECT_EQ(tool({"processes:output", "shop", "dev", "--lines=2"}).out, "[web]\nlistening\n[vite]\nready\nhmr\n");
    EXPECT_EQ(tool({"processes:output", "shop", "tuln"}).out, "GET /\nPOST /cart\n");
    EXPECT_EQ(takeAsked(), (QStringList{"GET /cli/processes/output?site=shop&process=dev&lines=2",
                                        "GET /cli/processes/output?site=shop&process=tuln"}));
    // A missing argument counts as wrong usage, with the same status 2 as an unknown option.
    EXPECT_EQ(tool({"processes:output", "shop"}).status, 2) << "the process is needed";
}

}  // namespace
