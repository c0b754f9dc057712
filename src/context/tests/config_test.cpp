/*
 * Tests the fixed application settings from make_app_config and make_package_info. They include
 * the window, the updater settings and the layout of the public key file. A final test shows which
 * texts SemVer::parse accepts and that accepted ones print back unchanged.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "context/app_config.hpp"
#include "context/config.hpp"

using namespace kelvo::config;

TEST(AppConfig, PolicyIsTheFixedTextFollowedByTheAppOrigin) {
    const std::string prefix =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "font-src 'self' data:; worker-src 'self' blob:; connect-src 'self' ipc: ";
    // Pinning the length makes any edit of the fixed policy text fail here.
    ASSERT_EQ(prefix.size(), 173u);
    auto c = make_app_config();
    // The app origin follows the trailing space after connect-src 'self' ipc: directly.
    EXPECT_EQ(c.csp, prefix + "kelvo://localhost");
    EXPECT_EQ(std::string(kAppOrigin), std::string(kAppScheme) + "://" + kAppHost);
}

TEST(AppConfig, IdentityAndTheOneMainWindow) {
    auto c = make_app_config();
    EXPECT_EQ(c.product_name, "Kelvo IDE");
    EXPECT_EQ(c.version, "0.1.0-build.35");
    EXPECT_EQ(c.identifier.size(), 16u);
    EXPECT_TRUE(c.identifier.ends_with(".ide"));
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Kelvo IDE");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1380);
    EXPECT_EQ(w.height, 880);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 560);
    EXPECT_TRUE(w.decorations);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_EQ(c.capabilities, std::vector<std::string>{"default"});
    EXPECT_TRUE(c.with_global_api);
    EXPECT_EQ(c.icons.size(), 5u);
}

TEST(AppConfig, UpdaterSettingsCarryTheProjectsMinisignPublicKey) {
    auto u = make_app_config().plugins.at("updater");
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u["requireSignedVersion"], true);
    EXPECT_EQ(u["windows"], kelvo::Json({{"installMode", "passive"}}));
    std::string key = u["pubkey"];
    ASSERT_EQ(key.size(), 152u);
    // the base64 text of a minisign public key file: a comment line, then "RW" + 54 characters
    unsigned char file[200];
    size_t len = 0;
    // 152 base64 characters decode to at most 114 bytes, so the 200-byte buffer is enough; 0 means
    // success.
    ASSERT_EQ(sodium_base642bin(file, sizeof file, key.data(), key.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string text(reinterpret_cast<char*>(file), len);
    ASSERT_TRUE(text.starts_with("untrusted comment: minisign public key "));
    auto nl = text.find('\n');
    std::string line = text.substr(nl + 1);
    EXPECT_EQ(line.substr(0, 2), "RW");
    // The key line is exactly 56 characters, "RW" plus 54, followed by one newline and nothing
    // after it.
    EXPECT_EQ(line, line.substr(0, 56) + "\n");
}

TEST(PackageInfo, VersionParsesAndPrintsBack) {
    auto p = make_package_info();
    EXPECT_EQ(p.name, "Kelvo IDE");
    EXPECT_EQ(p.version.major, 0u);
    EXPECT_EQ(p.version.minor, 1u);
    EXPECT_EQ(p.version.patch, 0u);
    EXPECT_EQ(p.version.pre, "build.35");
    EXPECT_EQ(p.version.build, "");
    EXPECT_EQ(p.version.text(), "0.1.0-build.35");
    EXPECT_EQ(p.authors, "");
    EXPECT_EQ(p.description.size(), 83u);
    EXPECT_EQ(p.package_name, "kelvo-ide");
}

TEST(SemVer, AcceptsOnlySemanticVersions) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0.1.0-build.35", true}, {"1.2.3", true},   {"1.2.3+meta.01", true}, {"10.20.30-rc.1+b", true},
        {"1.2", false},           {"1.2.3.4", false}, {"01.2.3", false},      {"1.2.3-", false},
        {"1.2.3-01", false},      {"1.2.3-a..b", false}, {"", false},        {"a.b.c", false},
        {"1.2.3+", false},        {"1.-2.3", false},
    };
    // Rejected forms include leading zeros in a core number or a numeric pre-release identifier,
    // and empty identifiers. A trailing - or +, a sign, letters, and any count of core numbers
    // other than three are rejected too.
    for (const auto& c : cases) {
        auto v = SemVer::parse(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v) {
            EXPECT_EQ(v->text(), c.text);
        }
    }
}
