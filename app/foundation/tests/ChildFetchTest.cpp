// How a fetch child's answer reads to its callers: a status only where the server answered and the transfer ended
// whole, every other outcome as the text that says why.
#include <gtest/gtest.h>

#include <expected>
#include <optional>

#include "app/foundation/ChildFetch.h"

using namespace plix;

TEST(ChildFetch, AnAnswerIsItsStatusOnlyWhenTheTransferEndedWhole) {
    const auto answer = [](std::optional<int> status, std::optional<QString> networkError,
                           std::optional<QString> fileError) {
        ChildAnswer made;
        made.status = status;
        made.networkError = std::move(networkError);
        made.fileError = std::move(fileError);
        return std::expected<ChildAnswer, QString>(made);
    };
    const struct {
        const char* what;
        std::expected<ChildAnswer, QString> fetched;
        std::expected<int, QString> read;
    } cases[] = {
        {"the child gave no answer", std::unexpected(QStringLiteral("the fetch did not end")),
         std::unexpected(QStringLiteral("the fetch did not end"))},
        {"the file could not be written after the head came", answer(200, std::nullopt, "No space left on device: /x"),
         std::unexpected(QStringLiteral("No space left on device: /x"))},
        {"the body went over the limit after a 200", answer(200, "the answer is larger than the limit", std::nullopt),
         std::unexpected(QStringLiteral("the answer is larger than the limit"))},
        {"no server answered", answer(std::nullopt, "Connection refused", std::nullopt),
         std::unexpected(QStringLiteral("Connection refused"))},
        {"neither a status nor a failure", answer(std::nullopt, std::nullopt, std::nullopt),
         std::unexpected(QStringLiteral("no answer"))},
        {"a server's refusal is an answer", answer(404, std::nullopt, std::nullopt), 404},
        {"a success", answer(204, std::nullopt, std::nullopt), 204},
    };
    for (const auto& c : cases) {
        const std::expected<int, QString> read = answeredStatus(c.fetched);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.what;
        if (read)
            EXPECT_EQ(*read, *c.read) << c.what;
        else
            EXPECT_EQ(read.error(), c.read.error()) << c.what;
    }

    for (const auto& [status, success] : {std::pair{199, false}, std::pair{200, true}, std::pair{299, true},
                                          std::pair{300, false}, std::pair{0, false}})
        EXPECT_EQ(isSuccessStatus(status), success) << status;
}
