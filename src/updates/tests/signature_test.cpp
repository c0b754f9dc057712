// Signature checks against a throwaway key pair: both minisign algorithms, every way a key or
// signature can be broken, and the signed-version rule.
#include <gtest/gtest.h>

#include "updates/signature.hpp"
#include "updates/updater.hpp"
#include "updates/tests/test_keys.hpp"

using namespace kelvo::updates;
using kelvo::updates::test::b64;
using kelvo::updates::test::TestKeys;

namespace {

// Uses the string "ok" or the error text, so each EXPECT_EQ compares messages and a failure prints
// the real refusal. The final flag is always true here.
std::string verify(const std::string& data, const std::string& sig, const std::string& key, const std::string& version) {
    auto r = verify_update_signature(data, sig, key, version, true);
    return r ? "ok" : r.error();
}

}  // namespace

// `tc` names version 1.2.0, the same version passed as announced, so only the signature itself can
// cause a refusal. The two-argument `signature` call defaults to the prehashed "ED" form.
TEST(Signature, AcceptsBothAlgorithmsAndRefusesTamperedData) {
    TestKeys keys;
    const std::string data = "installer bytes \x01\x02";
    std::string tc = "timestamp:1\tversion:1.2.0";
    EXPECT_EQ(verify(data, keys.signature(data, tc, true), keys.pubkey(), "1.2.0"), "ok");
    EXPECT_EQ(verify(data, keys.signature(data, tc, false), keys.pubkey(), "1.2.0"), "ok");
    // One appended byte changes the BLAKE2b hash, so an otherwise valid signature no longer
    // matches.
    EXPECT_EQ(verify(data + "x", keys.signature(data, tc), keys.pubkey(), "1.2.0"), "The signature verification failed");
    // Empty data is checked like any other input and also fails.
    EXPECT_EQ(verify("", keys.signature(data, tc), keys.pubkey(), "1.2.0"), "The signature verification failed");
}

// The global signature covers the per-data signature plus the trusted comment. The edit below
// announces 9.9.9 to match the new comment, so the version rule would pass and only the global
// signature can refuse it.
TEST(Signature, TrustedCommentIsCoveredByTheGlobalSignature) {
    TestKeys keys;
    const std::string data = "payload";
    // a signature for 1.2.0 whose trusted comment line is swapped for another version
    std::string file = keys.signature(data, "version:1.2.0");
    std::string decoded;
    {
        // decode, edit the comment, re-encode
        std::string raw(file.size(), '\0');
        size_t len = 0;
        // Decoded bytes are never longer than their base64 text, so `file.size()` is enough room;
        // `len` receives the real count.
        sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), file.c_str(), file.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
        raw.resize(len);
        auto p = raw.find("version:1.2.0");
        // 13 is the length of "version:1.2.0"; the replacement has the same length, so only the
        // comment's content changes.
        raw.replace(p, 13, "version:9.9.9");
        decoded = b64(raw);
    }
    EXPECT_EQ(verify(data, decoded, keys.pubkey(), "9.9.9"), "The signature verification failed");
}

TEST(Signature, BrokenKeysAndSignaturesGiveTheirTexts) {
    TestKeys keys, other;
    const std::string data = "payload";
    std::string good = keys.signature_for_version(data, "1.0.0");
    // Each TestKeys draws its own random 8-byte key id, so `other` signs with an id that the
    // configured key does not have.
    EXPECT_EQ(verify(data, other.signature_for_version(data, "1.0.0"), keys.pubkey(), "1.0.0"),
              "The signature was created with a different key than the one provided");
    // the configured key is decoded first, so its fault wins over a broken signature
    EXPECT_EQ(verify(data, "!!!!", "abcde", "1.0.0"), "Invalid input length: 5");
    // The inserted newline is byte 10 and sits at index 10, which gives "symbol 10, offset 10".
    EXPECT_EQ(verify(data, good.substr(0, 10) + "\n" + good.substr(10), keys.pubkey(), "1.0.0"),
              "Invalid symbol 10, offset 10.");
    // Only the prefix is compared, because the offset depends on the length of `good`. `rfind(x,
    // 0) == 0` is a starts-with test.
    EXPECT_EQ(verify(data, good + "\n", keys.pubkey(), "1.0.0").rfind("Invalid symbol ", 0), 0u);
    std::string stripped = good;
    while (stripped.back() == '=') stripped.pop_back();
    // If the base64 length came out with no padding, there is nothing to strip and this case is
    // skipped.
    if (stripped != good) {
        EXPECT_EQ(verify(data, stripped, keys.pubkey(), "1.0.0"), "Invalid padding");
    }
    // Valid base64 whose bytes are not UTF-8 text; the error quotes the signature string itself.
    std::string not_utf8 = b64("\xff\xfe");
    EXPECT_EQ(verify(data, not_utf8, keys.pubkey(), "1.0.0").rfind("The signature " + not_utf8 + " could not be decoded", 0),
              0u);
    // A single line cannot hold the signature, trusted comment and global signature, so the format
    // is refused.
    EXPECT_EQ(verify(data, b64("just one line\n"), keys.pubkey(), "1.0.0"), "Invalid encoding in minisign data");
    // 74 bytes is the length of a real signature line: 2 algorithm bytes, an 8-byte key id and 64
    // signature bytes. The line after it lacks the "trusted comment: " prefix, so the format is
    // refused.
    EXPECT_EQ(verify(data, b64("c\n" + b64(std::string(74, 'x')) + "\nno prefix\n" + b64(std::string(64, 'g')) + "\n"),
                     keys.pubkey(), "1.0.0"),
              "Invalid encoding in minisign data");
    // A well-formed file whose algorithm bytes are "Xx" instead of "Ed" or "ED".
    EXPECT_EQ(verify(data, b64("c\n" + b64("Xx" + std::string(72, 'x')) + "\ntrusted comment: a\n" +
                                   b64(std::string(64, 'g')) + "\n"),
                     keys.pubkey(), "1.0.0"),
              "This signature algorithm is not supported by this implementation");
}

// Only the first `version:` field counts. Leading "v"s are dropped (even "vv"), a "-build" suffix
// must match exactly, and "+abc", a leading space, an empty value or "latest" all mismatch. The
// field name is case-sensitive.
TEST(SignedVersion, FirstVersionFieldMustNameTheAnnouncedVersion) {
    const std::string mismatch = "The update was signed for version ";
    struct Case {
        const char* comment;
        const char* announced;
        const char* signed_text;  // nullptr: matches; "" with missing: the requireSignedVersion text
        // True when no version field is found; the case then expects the "does not specify" error.
        bool missing;
    } cases[] = {
        {"version:0.1.1", "0.1.1", nullptr, false},
        {"version:v0.1.1", "0.1.1", nullptr, false},
        {"version:vv0.1.1", "0.1.1", nullptr, false},
        {"version:0.1.1-build.36", "0.1.1-build.36", nullptr, false},
        {"timestamp:1\tversion:0.1.1\tversion:0.2.0", "0.1.1", nullptr, false},
        {"version:0.1.1+abc", "0.1.1", "0.1.1+abc", false},
        {"version: 0.1.1", "0.1.1", " 0.1.1", false},
        {"version:", "0.1.1", "", false},
        {"version:latest", "0.1.1", "latest", false},
        {"timestamp:1\tfile:x", "0.1.1", nullptr, true},
        {"Version:0.1.1", "0.1.1", nullptr, true},
        {"\tversion:0.1.1\t", "0.1.1", nullptr, false},
    };
    for (const auto& c : cases) {
        auto r = check_signed_version(c.comment, c.announced, true);
        if (c.missing) {
            ASSERT_FALSE(r) << c.comment;
            EXPECT_EQ(r.error().rfind("The update signature does not specify the version it was signed for", 0), 0u);
            // With the requirement off, a comment with no version field is accepted.
            EXPECT_TRUE(check_signed_version(c.comment, c.announced, false)) << c.comment;
        } else if (!c.signed_text) {
            EXPECT_TRUE(r) << c.comment << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.comment;
            // The error quotes the signed text as it stands, e.g. " 0.1.1" with its space,
            // followed by the announced version.
            EXPECT_EQ(r.error(), mismatch + c.signed_text + " but the update endpoint announced version " + c.announced +
                                     ". The endpoint response may have been tampered with to force installing a "
                                     "different release.");
        }
    }
}

TEST(Signature, TheConfiguredKeyIsAWellFormedMinisignKey) {
    // a release signed with any other key is refused for its key id, which proves the built-in
    // key decodes as a minisign public key
    TestKeys keys;
    auto configured = kelvo::updates::updater_settings();
    // The settings the update check reads: the signed-version rule is on and plain HTTP is off.
    EXPECT_TRUE(configured.require_signed_version);
    EXPECT_FALSE(configured.allow_plain_http);
    EXPECT_EQ(verify("x", keys.signature_for_version("x", "1.0.0"), configured.pubkey, "1.0.0"),
              "The signature was created with a different key than the one provided");
}
