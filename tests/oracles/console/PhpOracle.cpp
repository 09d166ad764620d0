/*
 * Lets a test check its results against real PHP: phpLiteral turns bytes into source text, php
 * runs the source and gives its output.
 */
#include "tests/oracles/console/PhpOracle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/TempHome.h"

namespace ravlin::console::testing {

std::string php(const std::string& code) {
    std::string dir = plix::testing::makeTempDir("php");
    std::string script = dir + "/oracle.php";
    plix::testing::writeFile(script, "<?php\n" + code);
    // -n skips the ini files, so mbstring is loaded by name; 2>&1 puts PHP's error messages into
    // the returned text.
    std::string command = "php8.2 -n -d extension=mbstring " + script + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "php8.2 could not be started";
        return {};
    }
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    return out;
}

std::string phpLiteral(const std::string& bytes) {
    std::string out = "\"";
    // Every byte is escaped, so quotes, $ and backslashes mean nothing to PHP: a$ becomes
    // \x61\x24.
    for (unsigned char c : bytes) out += fmt::format("\\x{:02x}", c);
    return out + "\"";
}

}  // namespace ravlin::console::testing
