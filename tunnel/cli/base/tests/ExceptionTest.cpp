#include <gtest/gtest.h>

#include <stdexcept>

#include "tunnel/cli/base/Exception.h"

namespace ravlin::cli {
namespace {

struct LockFailure : std::runtime_error, Throwable {
    LockFailure() : std::runtime_error("locked") {}
    std::string Error() const override { return what(); }
    Exception exception() const override {
        Exception e;
        e.Class = "RuntimeException";
        e.Message = "locked";
        e.Code = 11;
        e.File = "Lock.php";
        e.Line = 42;
        return e;
    }
};

TEST(Exception, PlainErrorsBecomeClassException) {
    for (const Exception& e : {asException(std::string_view("boom")), asException(std::runtime_error("boom"))}) {
        EXPECT_EQ(e.Class, "Exception");
        EXPECT_EQ(e.Message, "boom");
        EXPECT_EQ(e.Error(), "boom");
        EXPECT_EQ(e.Code, 0);
        EXPECT_EQ(e.File, "");
        EXPECT_EQ(e.Line, 0);
        EXPECT_FALSE(e.isConsoleException());
    }
}

TEST(Exception, RecordsAndThrowablesKeepTheirFields) {
    auto previous = std::make_shared<Exception>(asException(std::string_view("inner")));
    Exception e{std::string(kConsoleExceptionPrefix) + "CommandNotFoundException",
                "Command \"x\" is not defined.",
                0,
                "Application.php",
                737,
                {"share", "shares"},
                previous};
    EXPECT_TRUE(e.isConsoleException());

    Exception same = asException(e);
    EXPECT_EQ(same.Alternatives, e.Alternatives);
    EXPECT_EQ(same.Previous, previous);
    EXPECT_EQ(same.Line, 737);

    try {
        Throw(e);
    } catch (const std::exception& thrown) {
        Exception caught = asException(thrown);
        EXPECT_EQ(caught.Class, e.Class);
        EXPECT_EQ(caught.Previous->Message, "inner");
        EXPECT_STREQ(thrown.what(), "Command \"x\" is not defined.");
    }

    LockFailure failure;
    for (const Exception& r : {asException(static_cast<const Throwable&>(failure)),
                               asException(static_cast<const std::exception&>(failure))}) {
        EXPECT_EQ(r.Class, "RuntimeException");
        EXPECT_EQ(r.Code, 11);
        EXPECT_EQ(r.File, "Lock.php");
        EXPECT_EQ(r.Line, 42);
    }
    EXPECT_EQ(kConsoleExceptionPrefix.size(), 36u);
}

}  // namespace
}  // namespace ravlin::cli
