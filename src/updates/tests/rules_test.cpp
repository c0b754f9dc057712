// The pure rules of the update road: versions, base64, the endpoint address, URLs, placeholders
// and the release manifest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "updates/base64.hpp"
#include "updates/endpoint.hpp"
#include "updates/manifest.hpp"
#include "updates/semver.hpp"
#include "updates/updater.hpp"
#include "updates/url.hpp"

using namespace kelvo;
using namespace kelvo::updates;

TEST(VersionRule, OffersEveryOtherVersionIncludingLowerAndBuildMetadata) {
    auto running = *parse_semver("0.1.0-build.35");
    struct Case {
        const char* release;
        bool offered;
    } cases[] = {
        {"0.1.0-build.35", false}, {"0.1.0-build.34", true}, {"0.1.0", true},
        {"0.1.0-build.35+1", true}, {"0.2.0", true},        {"0.0.9", true},
    };
    for (const auto& c : cases) {
        auto r = parse_semver(c.release);
        ASSERT_TRUE(r) << c.release << ": " << r.error();
        EXPECT_EQ(version_differs(running, *r), c.offered) << c.release;
    }
}

TEST(VersionRule, ParserAcceptsSemverAndGivesReasons) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: parses
    } cases[] = {
        {"1.2.3", nullptr},
        {"1.2.3-alpha.1+sha.5", nullptr},
        {"0.1.0-build.35", nullptr},
        {"", "empty string, expected a semver version"},
        {"1.2", "unexpected end of input while parsing patch version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.x.3", "unexpected character 'x' while parsing minor version number"},
        {" 1.2.3", "unexpected character ' ' while parsing major version number"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"99999999999999999999.0.0", "value of major version number exceeds u64::MAX"},
    };
    for (const auto& c : cases) {
        auto r = parse_semver(c.text);
        if (!c.error) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(r->text(), c.text);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
    EXPECT_EQ(strip_leading_v("vv1.0.0"), "1.0.0");
    EXPECT_EQ(strip_leading_v("V1.0.0"), "V1.0.0");
}

TEST(Base64, StrictDecodingWithTheDecodersTexts) {
    struct Case {
        std::string text;
        std::string result;  // decoded bytes, or the error text
        bool ok;
    } cases[] = {
        {"aGVsbG8=", "hello", true},
        {"aGVsbG8h", "hello!", true},
        {"", "", true},
        {"aGVsbG8", "Invalid padding", false},
        {"aGVsbG8==", "Invalid padding", false},
        {"aGVs\nbG8=", "Invalid symbol 10, offset 4.", false},
        {"aGVsbG8=\n", "Invalid symbol 61, offset 7.", false},
        {"aGVsb", "Invalid input length: 5", false},
        {"aGVsbG9=", "Invalid last symbol 57, offset 6.", false},
        {"a=Vs", "Invalid symbol 61, offset 1.", false},
    };
    for (const auto& c : cases) {
        auto r = base64_decode(c.text);
        ASSERT_EQ(r.ok(), c.ok) << c.text;
        EXPECT_EQ(r.ok() ? *r : r.error(), c.result) << c.text;
    }
}

TEST(Endpoint, AddressTextAndBuildNumber) {
    const std::string tail = "/api/updates/kelvo-ide/{{target}}/{{arch}}/{{current_version}}";
    EXPECT_EQ(endpoint_text("https://u.example", "35"), "https://u.example" + tail + "?build=35");
    EXPECT_EQ(endpoint_text("https://u.example///", "35"), "https://u.example" + tail + "?build=35");
    EXPECT_EQ(endpoint_text("https://u.example/base/", "35"), "https://u.example/base" + tail + "?build=35");
    EXPECT_EQ(endpoint_text("https://u.example/?x=1", "35"), "https://u.example/?x=1" + tail + "?build=35");
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    } numbers[] = {
        {"35", 35},  {" 35\t", 35}, {"+35", 35},     {"0035", 35},   {"", std::nullopt},
        {"+", std::nullopt}, {"-35", std::nullopt}, {"3a", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : numbers) EXPECT_EQ(parse_build_number(c.text), c.value) << c.text;
    EXPECT_EQ(endpoint_text("https://u.example", "x"), "https://u.example" + tail);
}

TEST(Endpoint, ReadsTheEnvironmentOnEveryCall) {
    unsetenv("KELVO_UPDATES_URL");
    auto def = update_endpoint();
    ASSERT_TRUE(def) << def.error();
    EXPECT_EQ(def->href(), std::string(kDefaultUpdateBase) +
                               "/api/updates/kelvo-ide/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                               "%7B%7Bcurrent_version%7D%7D?build=35");
    setenv("KELVO_UPDATES_URL", "", 1);
    auto empty = update_endpoint();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(),
              "bad update URL /api/updates/kelvo-ide/{{target}}/{{arch}}/{{current_version}}?build=35: relative URL "
              "without a base");
    setenv("KELVO_UPDATES_URL", "https://u.example:99999", 1);
    EXPECT_EQ(update_endpoint().error(),
              "bad update URL https://u.example:99999/api/updates/kelvo-ide/{{target}}/{{arch}}/{{current_version}}"
              "?build=35: invalid port number");
    setenv("KELVO_UPDATES_URL", "http://127.0.0.1:8080/", 1);
    EXPECT_EQ(update_endpoint()->scheme, "http");
    setenv("KELVO_UPDATES_URL", "https://bad\xff.example", 1);  // not text: the built-in base
    EXPECT_EQ(update_endpoint()->href(), def->href());
    unsetenv("KELVO_UPDATES_URL");
}

TEST(Url, ParsesLikeTheUrlStandard) {
    struct Case {
        const char* input;
        const char* result;  // href, or the reason
        bool ok;
    } cases[] = {
        {"HTTPS://Ex.COM:443/a/./b/../c?q={x}#f g", "https://ex.com/a/c?q={x}#f%20g", true},
        {"https://ex.com/{{a}}", "https://ex.com/%7B%7Ba%7D%7D", true},
        {"https://user:pw@ex.com:8443", "https://user:pw@ex.com:8443/", true},
        {"https://0x7f.1/", "https://127.0.0.1/", true},
        {"https://[::1]:99/", "https://[::1]:99/", true},
        {"http:\\\\ex.com\\a", "http://ex.com/a", true},
        {"https://", "empty host", false},
        {"https://ex.com:x/", "invalid port number", false},
        {"https://ex.com:65536/", "invalid port number", false},
        {"https://1.2.3.256/", "invalid IPv4 address", false},
        {"https://[::zz]/", "invalid IPv6 address", false},
        {"https://ex ample.com/", "invalid domain character", false},
        {"https://ex\xc3\xa1.com/", "invalid international domain name", false},
        {"/relative", "relative URL without a base", false},
    };
    for (const auto& c : cases) {
        auto r = parse_url(c.input);
        ASSERT_EQ(r.ok(), c.ok) << c.input << " -> " << (r ? r->href() : r.error());
        EXPECT_EQ(r ? r->href() : r.error(), c.result) << c.input;
    }
    EXPECT_EQ(parse_url("https://user:pw@ex.com/x")->href_without_credentials(), "https://ex.com/x");
}

TEST(Placeholders, FilledInBothFormsAnywhereInTheAddress) {
    auto v = *parse_semver("1.0.0-rc.1+abc");
    std::string filled = fill_placeholders(
        "https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?b={{bundle_type}}&v={{current_version}}",
        v);
    EXPECT_EQ(filled, "https://h/" + target_name() + "/" + arch_name() + "/1.0.0-rc.1%2Babc?b=" + bundle_type() +
                          "&v=1.0.0-rc.1%2Babc");
}

TEST(Rfc3339, DatesAndReasons) {
    struct Case {
        const char* text;
        std::optional<std::string> error;
    } cases[] = {
        {"2024-02-29T12:00:00Z", std::nullopt},
        {"2024-01-01T00:00:00.123+02:00", std::nullopt},
        {"2023-02-29T12:00:00Z", "a component is out of range"},
        {"2024-01-01", "premature end of input"},
        {"2024/01/01T00:00:00Z", "input contains invalid characters"},
        {"2024-01-01T00:00:00Zjunk", "trailing input"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_error(c.text), c.error) << c.text;
}

TEST(Manifest, ReadsBothFormsAndGivesTheReadersTexts) {
    const std::string entry = R"({"url":"https://d.example/a","signature":"s"})";
    struct Case {
        std::string json;
        std::string error;  // empty: reads
    } cases[] = {
        {R"({"version":"vv1.2.0","url":"https://d.example/x","signature":"s","extra":1})", ""},
        {R"({"name":"1.2.0","url":"https://d.example/x","signature":"s"})", ""},
        {R"({"version":"1.2.0","notes":null,"pub_date":null,"platforms":{"a":)" + entry + "}}", ""},
        {R"({"url":"https://d.example/x","signature":"s"})", "missing field `version`"},
        {R"({"version":5,"url":"https://d.example/x","signature":"s"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":"1.2","url":"https://d.example/x","signature":"s"})",
         "unexpected end of input while parsing patch version number"},
        {R"({"version":"1.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.2.0","url":"https://d.example/x"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.2.0","pub_date":"yesterday","url":"https://d.example/x","signature":"s"})",
         "invalid value for `pub_date`: input contains invalid characters"},
        {R"({"version":"1.2.0","platforms":{"a":)" + entry + R"(,"b":{"url":"https://d.example/b"}}})",
         "missing field `signature`"},
        {R"({"version":"1.2.0","platforms":{"a":{"signature":"s"}}})", "missing field `url`"},
        {R"(["1.2.0"])", "invalid type: sequence, expected struct RemoteRelease"},
    };
    for (const auto& c : cases) {
        auto m = read_manifest(Json::parse(c.json));
        if (c.error.empty()) {
            ASSERT_TRUE(m) << c.json << ": " << m.error();
        } else {
            EXPECT_EQ(m ? std::string("read") : m.error(), c.error) << c.json;
        }
    }
    EXPECT_EQ(read_manifest(Json::parse(cases[0].json))->version_text, "1.2.0");
}

TEST(Manifest, PlatformEntryChoice) {
    auto keys = platform_keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], target_name() + "-" + arch_name() + "-" + bundle_type());
    EXPECT_EQ(keys[1], target_name() + "-" + arch_name());
    auto with = [&](const std::string& platforms) {
        return *read_manifest(Json::parse(R"({"version":"1.0.0","url":"https://top.example/x","signature":"top",)"
                                          R"("platforms":)" + platforms + "}"));
    };
    auto e = [](const std::string& sig) {
        return R"({"url":"https://d.example/)" + sig + R"(","signature":")" + sig + R"("})";
    };
    EXPECT_EQ(choose_entry(with("{\"" + keys[1] + "\":" + e("plain") + "}"), keys)->signature, "plain");
    EXPECT_EQ(choose_entry(with("{\"" + keys[1] + "\":" + e("plain") + ",\"" + keys[0] + "\":" + e("bundle") + "}"), keys)
                  ->signature,
              "bundle");
    auto none = choose_entry(with("{\"darwin-aarch64\":" + e("mac") + "}"), keys);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "None of the fallback platforms `[\"" + keys[0] + "\", \"" + keys[1] +
                                "\"]` were found in the response `platforms` object");
}
