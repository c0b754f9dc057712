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

TEST(Text, WireStringArrayMatchesTheSerialiser) {
    // every byte below 0x20, the two that must be escaped, DEL, non-ASCII and long names
    std::vector<std::string> names = {"", "plain/path.txt", "quote\"and\\back", "tab\there", "\b\f\n\r\t",
                                      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "del\x7F", std::string(70000, 'x')};
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    names.push_back(controls);
    names.push_back(std::string("nul\0inside", 10));
    // no room set aside, little room, plenty: the text is the same however the buffer grows
    for (size_t room : {size_t{0}, size_t{16}, size_t{1} << 20}) {
        WireStringArray w(room);
        for (auto& n : names) w.add(n);
        EXPECT_EQ(w.size(), names.size());
        Json built = std::move(w).finish();
        ASSERT_TRUE(is_prebuilt_json(built));
        EXPECT_EQ(to_wire(built), to_wire(Json(names))) << "room " << room;
        EXPECT_EQ(expand_prebuilt(built), Json(names));
    }
    EXPECT_EQ(to_wire(WireStringArray().finish()), "[]");
    // an ordinary binary value is not taken for wire text
    EXPECT_FALSE(is_prebuilt_json(Json::binary({1, 2, 3})));
    EXPECT_EQ(expand_prebuilt(Json{{"a", 1}}), (Json{{"a", 1}}));
}
