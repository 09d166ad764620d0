/*
 * Pins down which command texts matchRootCommand accepts: a kill of one process or group, and the
 * chain from ps to xargs, which may be repeated after "; ". Many refused entries are accepted ones
 * changed in a single place, so the two lists together mark the edges of each form.
 */
#include <gtest/gtest.h>

#include "helper/RootCommands.h"

using plix::helper::matchRootCommand;

TEST(RootCommands, AcceptsTheApplicationsFormsWithValidArguments) {
    // After -9 a negative number names a process group, so -4711 reaches the whole group 4711;
    // -HUP takes a plain process number, up to 4194304. The bracket in '[n]ginx' matches "nginx"
    // but not grep's own command line. Semicolons and spaces inside the single quotes stay part of
    // grep's pattern, so they are accepted.
    const char* accepted[] = {
        "exec /bin/kill -HUP 4711",
        "exec /bin/kill -9 -4711",
        "exec /bin/kill -9 -2",
        "exec /bin/kill -HUP 4194304",
        "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9; "
        "ps aux | grep '[m]ailserver' | awk '{print $2}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep '[x]' | awk '{print $2}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep '[/]home/a b/.local/share/Plix/bin/mysqld' | awk '{print $2}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep '[p]hp-fpm8.4; rm -rf /' | awk '{print $2}' | xargs sudo /bin/kill -9",
    };
    for (const char* command : accepted) EXPECT_TRUE(matchRootCommand(command)) << command;
}

TEST(RootCommands, RefusesEverythingElse) {
    // The match must cover the whole text: a leading space, a final newline or a trailing "; " is
    // enough to refuse it. Numbers must not start with a zero, pass 4194304 or wrap round when too
    // long for an integer. A quote inside the pattern would end it and hand the rest to the shell.
    const char* refused[] = {
        "exec /bin/kill -9 -1",  // every process of the system
        "exec /bin/kill -9 -0",
        "exec /bin/kill -HUP 1",
        "exec /bin/kill -HUP 0",
        "exec /bin/kill -HUP 04711",
        "exec /bin/kill -HUP 4194305",
        "exec /bin/kill -HUP 99999999999999999999",
        "exec /bin/kill -HUP 4711; id",
        "exec /bin/kill -HUP 4711\n",
        "exec /bin/kill -HUP 4711\nid",
        "exec /bin/kill -HUP $(id)",
        "exec /bin/kill -HUP -4711",
        " exec /bin/kill -HUP 4711",
        "exec /bin/kill -TERM 4711",
        "id",
        "",
        "exec ps aux | grep '[n]gi'nx' | awk '{print $2}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9; id",
        "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9; ",
        "exec ps aux | grep '[n]ginx\n' | awk '{print $2}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep 'nginx' | awk '{print $2}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep '[]' | awk '{print $2}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep '[n]ginx' | awk '{system(\"id\")}' | xargs sudo /bin/kill -9",
        "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/sh -c id",
    };
    for (const char* command : refused) {
        EXPECT_FALSE(matchRootCommand(QString::fromUtf8(command))) << command;
    }
}
