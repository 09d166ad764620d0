// The built ravlin as a user meets it, on a pipe and on a pseudo-terminal: help, list and failure blocks compared
// byte for byte with the expected screens in golden/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tunnel/tests/support/Terminal.h"

using ravlin::testing::onPipe;
using ravlin::testing::onTerminal;
using ravlin::testing::Outcome;

namespace {

// UPDATE_GOLDEN=1 rewrites the expected screens from what the build prints (review the diff before committing).
std::string golden(const std::string& name, const std::string& actual) {
    std::string path = std::string(GOLDEN_DIR) + "/" + name;
    if (std::getenv("UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing golden file " << name;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    std::string golden;
    std::vector<std::string> args;
    int code;
};

}  // namespace

TEST(RavlinTerminal, HelpListAndFailuresOnAPipeAndATerminal) {
    const Case cases[] = {
        {"list", {"list"}, 0},
        {"help-token-get", {"help", "token:get"}, 0},
        {"help-share-raw", {"share", "--help", "--raw"}, 0},
        {"list-raw", {"list", "--raw"}, 0},
        {"missing-argument", {"share"}, 1},
        {"missing-argument-verbose", {"share", "-v"}, 1},
        {"unknown-namespace", {"list", "nothing:here", "--raw"}, 1},
        {"ambiguous", {"help", "default"}, 1},
    };
    for (const auto& k : cases) {
        std::vector<std::string> args{RAVLIN};
        args.insert(args.end(), k.args.begin(), k.args.end());
        Outcome piped = onPipe(args);
        EXPECT_EQ(piped.code, k.code) << k.golden;
        EXPECT_EQ(piped.out, golden(k.golden + ".pipe.txt", piped.out)) << k.golden;
        Outcome terminal = onTerminal(args);
        EXPECT_EQ(terminal.code, k.code) << k.golden;
        EXPECT_EQ(terminal.out, golden(k.golden + ".tty.txt", terminal.out)) << k.golden;
    }
}

namespace {

// The document with this build's path of the program put as RAVLIN_BINARY (the completion help names it), so the
// golden files hold wherever the checkout lies.
std::string withoutBuildPath(std::string document) {
    auto replaceAll = [&](const std::string& from) {
        for (std::size_t at = 0; (at = document.find(from, at)) != std::string::npos; at += 13)
            document.replace(at, from.size(), "RAVLIN_BINARY");
    };
    std::string escaped;  // as JSON writes it
    for (char c : std::string(RAVLIN)) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    replaceAll(escaped);
    replaceAll(RAVLIN);
    return document;
}

// Runs python3 on `document` (its standard input) and returns its exit status.
int checkWithPython(const std::string& script, const std::string& document) {
    auto outcome = onPipe({"/usr/bin/python3", "-c", script}, document);
    if (outcome.code != 0) ADD_FAILURE() << outcome.out;
    return outcome.code;
}

}  // namespace

TEST(RavlinTerminal, HelpAndListAsDocumentsMatchTheirGoldenFilesAndParse) {
    const Case cases[] = {
        {"list.json", {"list", "--format=json"}, 0},
        {"list-short.json", {"list", "--format=json", "--short"}, 0},
        {"help-share.json", {"help", "share", "--format=json"}, 0},
        {"list.xml", {"list", "--format=xml"}, 0},
        {"list-token.xml", {"list", "token", "--format=xml"}, 0},
        {"help-share.xml", {"help", "share", "--format=xml"}, 0},
        {"list.md", {"list", "--format=md"}, 0},
        {"help-token-get.md", {"help", "token:get", "--format=md"}, 0},
        {"list.rst", {"list", "--format=rst"}, 0},
        {"list-short.rst", {"list", "--format=rst", "--short"}, 0},
    };
    for (const auto& k : cases) {
        std::vector<std::string> args{RAVLIN};
        args.insert(args.end(), k.args.begin(), k.args.end());
        Outcome piped = onPipe(args);
        EXPECT_EQ(piped.code, k.code) << k.golden;
        const std::string document = withoutBuildPath(piped.out);
        EXPECT_EQ(document, golden(k.golden, document)) << k.golden;
        // A terminal changes nothing: the documents carry no colours.
        EXPECT_EQ(onTerminal(args).out, piped.out) << k.golden;
        if (k.golden.ends_with(".json")) checkWithPython("import json, sys; json.load(sys.stdin)", piped.out);
        if (k.golden.ends_with(".xml"))
            checkWithPython("import sys, xml.dom.minidom; xml.dom.minidom.parseString(sys.stdin.buffer.read())",
                            piped.out);
    }
    auto unsupported = onPipe({RAVLIN, "list", "--format=JSON"});
    EXPECT_EQ(unsupported.code, 1);
    EXPECT_NE(unsupported.out.find("Unsupported format \"JSON\"."), std::string::npos) << unsupported.out;
}
