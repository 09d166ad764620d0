/*
 * Runs a table of byte strings through decodeUtf8Strictly, which gives either the whole text,
 * without a leading byte order mark, or nothing; empty input is an empty text, not a failure.
 */
#include <gtest/gtest.h>

#include "app/process/StreamReader.h"

namespace {

TEST(DecodeUtf8Strictly, TakesWholeTextOnlyAndRefusesCutOrStrayBytes) {
    struct Case {
        QByteArray bytes;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"", QString()},
        {"plain", QString("plain")},
        {"caf\xc3\xa9 \xe2\x82\xac", QString::fromUtf8("café €")},
        {"\xef\xbb\xbfwith a mark", QString("with a mark")},
        {"cut \xe2\x82", std::nullopt},  // a sequence cut at the end is no text, not a shorter one
        {"stray \xff byte", std::nullopt},
        {"overlong \xc0\xaf", std::nullopt},
        {"surrogate \xed\xa0\x80", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const std::optional<QString> text = plix::decodeUtf8Strictly(c.bytes);
        // An ASSERT, as a mismatch must end the test before the expected text is read from an
        // empty optional.
        ASSERT_EQ(text.has_value(), c.text.has_value());
        if (text) {
            EXPECT_EQ(*text, *c.text);
        }
    }
}

}  // namespace
