/*
 * Pins the texts and kind checks of the Error value: io and toml causes wrapped in context, plain
 * messages, a failed build with its diagnostics, and cancellation. The tests build errors through
 * the factory functions and read them back through rendering, kind checks and take_failed.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "projecttool/src/main/Error.h"

namespace quandor {
namespace {

TEST(QuandorErrorValue, RendersTheChainJoinedByColons) {
    // The number in the expected text is the errno value itself, and ENOENT is 2.
    Error missing = Error::io(ENOENT).context("couldn't read `composer.json`");
    EXPECT_EQ(missing.render(), "couldn't read `composer.json`: No such file or directory (os error 2)");
    EXPECT_TRUE(missing.is(ErrorKind::Context));
    EXPECT_TRUE(missing.is(ErrorKind::Io));
    EXPECT_FALSE(missing.is(ErrorKind::Message));

    // Contexts wrap outwards, so the one added last renders first.
    Error three = Error::toml("expected '='").context("inner").context("couldn't parse `Cargo.toml`");
    EXPECT_EQ(three.render(), "couldn't parse `Cargo.toml`: inner: expected '='");
    EXPECT_FALSE(three.is(ErrorKind::Toml));  // only the direct cause of the outermost context counts

    EXPECT_EQ(Error::message("couldn't run `npm`\nout").render(), "couldn't run `npm`\nout");
}

TEST(QuandorErrorValue, OwnKindsHaveFixedTexts) {
    Error failed = Error::failed({"error: x\n", 101});
    EXPECT_EQ(failed.render(), "the application doesn't compile");
    EXPECT_EQ(failed.debug(), "Failed { diagnostics: \"error: x\\n\", code: 101 }");
    EXPECT_TRUE(failed.is(ErrorKind::Failed));
    auto taken = failed.take_failed();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->diagnostics, "error: x\n");
    EXPECT_EQ(taken->code, 101);
    // An error of another kind yields an empty result here.
    EXPECT_FALSE(Error::message("x").take_failed());

    EXPECT_EQ(Error::cancelled().render(), "the command was cancelled");
    EXPECT_EQ(Error::cancelled().debug(), "Cancelled");
}

TEST(QuandorErrorValue, InterruptedIsAnIoConditionOnly) {
    EXPECT_TRUE(Error::io(EINTR).is_interrupted());
    EXPECT_FALSE(Error::io(EIO).is_interrupted());
    // The errno decides, not the wording.
    EXPECT_FALSE(Error::message("interrupted").is_interrupted());
}

}  // namespace
}  // namespace quandor
