// A throwaway minisign key pair made with libsodium for each test run; the secret half lives
// only in the test's memory.
#pragma once
#include <sodium.h>

#include <string>

namespace kelvo::updates::test {

inline std::string b64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

struct TestKeys {
    std::string key_id = std::string(8, '\0');
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    TestKeys() {
        if (sodium_init() < 0) abort();
        crypto_sign_keypair(pk, sk);
        randombytes_buf(key_id.data(), key_id.size());
    }

    // base64 of the whole public key file, as the updater settings hold it
    std::string pubkey() const {
        std::string file = "untrusted comment: minisign public key test\n" +
                           b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
        return b64(file);
    }

    std::string sign_raw(const std::string& message) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
        return sig;
    }

    // base64 of a whole signature file for `data`; prehashed gives the "ED" (BLAKE2b-512) form.
    std::string signature(const std::string& data, const std::string& trusted_comment, bool prehashed = true) const {
        std::string signed_part = data;
        if (prehashed) {
            signed_part.assign(crypto_generichash_BYTES_MAX, '\0');
            crypto_generichash(reinterpret_cast<unsigned char*>(signed_part.data()), signed_part.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        }
        std::string sig = sign_raw(signed_part);
        std::string global = sign_raw(sig + trusted_comment);
        std::string file = "untrusted comment: signature from minisign secret key\n" +
                           b64(std::string(prehashed ? "ED" : "Ed") + key_id + sig) + "\ntrusted comment: " +
                           trusted_comment + "\n" + b64(global) + "\n";
        return b64(file);
    }

    std::string signature_for_version(const std::string& data, const std::string& version) const {
        return signature(data, "timestamp:1700000000\tfile:kelvo-ide\tversion:" + version);
    }
};

}  // namespace kelvo::updates::test
