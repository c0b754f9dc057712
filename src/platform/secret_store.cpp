/*
 * Keeps secrets out of the settings text by replacing each one with a tagged reference.
 * protect_secret first tries the Secret Service keyring, storing the text under a random id and
 * caching it. If that fails, it seals the text with a per-user key file into a prefixed base64
 * box. reveal_secret reads either form back and returns text without a known prefix unchanged;
 * forget_secret deletes keyring entries. Every keyring call goes through within_deadline, and
 * after one timeout the keyring is not used again in that process.
 */
#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <map>
#include <mutex>
#include <vector>

#include "context/app_config.hpp"
#include "main/os_error.hpp"
#include "platform/session_bus.hpp"

namespace kelvo::platform {
namespace {

constexpr const char* kKeyringPrefix = "kelvo-secret:keyring:";
constexpr const char* kBoxPrefix = "kelvo-secret:box:";
constexpr const char* kKeyFile = "secret.key";

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void init_sodium() {
    static const int ready = sodium_init();
    (void)ready;
}

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "dev.kelvoide.ide.ApiKey";
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

// Secret Service lookups cost a D-Bus round trip and may ask to unlock the keyring; every AI
// command reads the settings, so an entry once read is kept for the life of the process.
std::mutex g_cache_lock;
// The cache maps the whole stored reference, prefix included, to its plain text; every access
// holds g_cache_lock.
std::map<std::string, std::string>& cache() {
    static std::map<std::string, std::string> c;
    return c;
}

// Each random byte becomes two hex digits, so 16 bytes give a 32-character id; the extra byte
// holds the terminator sodium_bin2hex writes and is then dropped.
std::string random_hex(size_t bytes) {
    init_sodium();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

// A Secret Service may sit on a question nobody answers (an unlock or new-keyring prompt), and a
// save runs on the window's thread: each call gets this long, then the file box is used instead
// and the Secret Service is left alone for the rest of the run.
constexpr auto kKeyringWait = std::chrono::seconds(3);
std::atomic<bool> g_keyring_stalled{false};

template <class F>
std::optional<std::string> within_deadline(F call) {
    // Returns nothing, without starting a thread, once a timeout has happened or when no session
    // bus is configured.
    if (g_keyring_stalled || !session_bus_configured()) return std::nullopt;
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::string> value;
    };
    // The state sits behind a shared_ptr, so a thread that finishes after the caller has given up
    // still writes into live memory; call is copied into the thread for the same reason.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, call] {
        auto v = call();
        std::lock_guard<std::mutex> g(shared->lock);
        shared->value = std::move(v);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> g(shared->lock);
    // A timeout sets the stall flag for every later call, but the detached thread keeps running
    // and its result is dropped.
    if (!shared->done.wait_for(g, kKeyringWait, [&] { return shared->finished; })) {
        g_keyring_stalled = true;
        return std::nullopt;
    }
    return std::move(shared->value);
}

// The id is made before the store, so the same value is both the item's attribute and the returned
// reference; nothing is returned on a store error or a timeout.
std::optional<std::string> keyring_store(const std::string& plain) {
    std::string id = random_hex(16);
    auto stored = within_deadline([plain, id]() -> std::optional<std::string> {
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kelvo IDE: OpenRouter API key",
                                                 plain.c_str(), nullptr, &error, "entry", id.c_str(), nullptr);
        if (error) g_error_free(error);
        if (!ok) return std::nullopt;
        return id;
    });
    return stored;
}

std::optional<std::string> keyring_lookup(const std::string& id) {
    return within_deadline([id]() -> std::optional<std::string> {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "entry", id.c_str(), nullptr);
        if (error) g_error_free(error);
        if (!found) return std::nullopt;
        std::string out(found);
        secret_password_free(found);
        return out;
    });
}

Result<std::vector<unsigned char>> read_key_file(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symbolic link at the key's name, and O_NONBLOCK keeps a FIFO there from
    // blocking the open; fstat then accepts only a regular file of exactly the key size.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return err(last_os_error());
    struct stat st;
    std::vector<unsigned char> key(crypto_secretbox_KEYBYTES);
    bool good = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == crypto_secretbox_KEYBYTES &&
                ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    // a key readable by others protects nothing: take the rights back
    if (good && (st.st_mode & 077)) ::fchmod(fd, 0600);
    ::close(fd);
    if (!good) return err("the key file " + file.string() + " is not a secret key");
    return key;
}

// The per-user key, made on first use. A new key is written whole beside the final name and
// linked into place, so two processes starting at once never read a half-written key.
Result<std::vector<unsigned char>> user_key(const std::filesystem::path& dir, bool create) {
    auto file = dir / kKeyFile;
    auto existing = read_key_file(file);
    if (existing || !create) return existing;
    struct stat st;
    // A key is created only when nothing at all is at the path; a wrong-sized file, a link or a
    // directory gives the read error instead.
    if (::lstat(file.c_str(), &st) == 0) return existing;  // something is there: never replace it
    init_sodium();
    std::vector<unsigned char> key(crypto_secretbox_KEYBYTES);
    crypto_secretbox_keygen(key.data());
    auto tmp = dir / (std::string(kKeyFile) + ".tmp-" + random_hex(8));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return err(tmp.string() + ": " + last_os_error());
    bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    int write_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return err(tmp.string() + ": " + os_error(write_errno));
    }
    // link fails with EEXIST when another process placed its key first; the temporary name is
    // removed in either case, and the key that was linked first is read back.
    int linked = ::link(tmp.c_str(), file.c_str());
    int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) return key;
    if (link_errno == EEXIST) return read_key_file(file);
    return err(file.string() + ": " + os_error(link_errno));
}

}  // namespace

bool is_protected_secret(const std::string& stored) {
    return starts_with(stored, kKeyringPrefix) || starts_with(stored, kBoxPrefix);
}

Result<std::string> seal_with_key_file(const std::string& plain, const std::filesystem::path& config_dir) {
    auto key = user_key(config_dir, true);
    if (!key) return err(key.error());
    init_sodium();
    // Box layout is the nonce, then the MAC and ciphertext; for example, a 10-byte secret gives 24
    // + 16 + 10 = 50 bytes with libsodium's secretbox sizes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), box.data(), key->data());
    sodium_memzero(key->data(), key->size());
    std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the terminator, so the string is cut at the first NUL to
    // drop it.
    b64.resize(std::char_traits<char>::length(b64.c_str()));
    return std::string(kBoxPrefix) + b64;
}

std::optional<std::string> open_with_key_file(const std::string& stored, const std::filesystem::path& config_dir) {
    if (!starts_with(stored, kBoxPrefix)) return std::nullopt;
    init_sodium();
    std::string b64 = stored.substr(std::char_traits<char>::length(kBoxPrefix));
    std::vector<unsigned char> box(b64.size());
    size_t len = 0;
    // Decoding fails on characters outside standard base64, and a box shorter than nonce plus MAC
    // cannot hold even an empty secret.
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    // create is false, so opening never makes a new key, since a fresh key could not open an old
    // box.
    auto key = user_key(config_dir, false);
    if (!key) return std::nullopt;
    // The plain length is the decoded length minus nonce and MAC; the MAC check in open_easy
    // rejects a wrong key or an altered box.
    std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                            box.data() + crypto_secretbox_NONCEBYTES,
                                            len - crypto_secretbox_NONCEBYTES, box.data(), key->data());
    sodium_memzero(key->data(), key->size());
    if (opened != 0) return std::nullopt;
    return plain;
}

Result<std::string> protect_secret(const std::string& plain, const std::filesystem::path& config_dir) {
    if (plain.empty()) return std::string();
    if (auto id = keyring_store(plain)) {
        std::string stored = kKeyringPrefix + *id;
        // The plain text is cached under the reference just made, so revealing it again in this
        // run needs no keyring call.
        std::lock_guard<std::mutex> g(g_cache_lock);
        cache()[stored] = plain;
        return stored;
    }
    return seal_with_key_file(plain, config_dir);
}

std::string reveal_secret(const std::string& stored, const std::filesystem::path& config_dir) {
    if (starts_with(stored, kBoxPrefix)) return open_with_key_file(stored, config_dir).value_or("");
    if (!starts_with(stored, kKeyringPrefix)) return stored;
    {
        std::lock_guard<std::mutex> g(g_cache_lock);
        auto it = cache().find(stored);
        if (it != cache().end()) return it->second;
    }
    auto found = keyring_lookup(stored.substr(std::char_traits<char>::length(kKeyringPrefix)));
    // A missing entry or a timed-out lookup gives an empty string and is not cached, so a later
    // call tries again unless the keyring is marked stalled.
    if (!found) return "";
    std::lock_guard<std::mutex> g(g_cache_lock);
    cache()[stored] = *found;
    return *found;
}

void forget_secret(const std::string& stored) {
    if (!starts_with(stored, kKeyringPrefix)) return;
    {
        std::lock_guard<std::mutex> g(g_cache_lock);
        cache().erase(stored);
    }
    std::string id = stored.substr(std::char_traits<char>::length(kKeyringPrefix));
    (void)within_deadline([id]() -> std::optional<std::string> {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "entry", id.c_str(), nullptr);
        if (error) g_error_free(error);
        return std::nullopt;
    });
}

}  // namespace kelvo::platform
