#include <gtest/gtest.h>

#include "main/json.hpp"
#include "main/text.hpp"

using namespace kelvo;

TEST(Text, Utf8ValidityAndLossyDecoding) {
    EXPECT_TRUE(is_valid_utf8("plain ascii text that is long enough"));
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("caf\xE9"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));      // cut short
    EXPECT_EQ(lossy_utf8("caf\xE9!"), "caf\xEF\xBF\xBD!");
    EXPECT_EQ(lossy_utf8("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Text, WireNeverThrowsOnBadText) {
    Json j = std::string("bad \xFF byte");
    EXPECT_EQ(to_wire(j), "\"bad \xEF\xBF\xBD byte\"");
}
