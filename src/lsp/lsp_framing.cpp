/*
 * Reads and writes the language-server base layer over byte streams. Outgoing bodies get their
 * header from frame_message. Incoming bytes come from a ByteSource: a pipe watched together with a
 * wake eventfd, or a string handed out in pieces. BufferedReader buffers them, and read_message
 * parses one header block and then takes exactly the announced number of bytes. Header names and
 * values are trimmed with the Unicode white-space helpers at the top.
 */
#include "lsp/lsp_framing.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "main/text.hpp"

namespace kelvo::lsp {
namespace {

// Length of the white-space character at the start of `s` (valid UTF-8), or 0.
size_t space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    // Bytes past the end read as 0, which matches none of the bytes tested below, so a sequence
    // cut short by the end of `s` counts as no space.
    auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                         // U+1680
    if (c == 0xE2 && b(1) == 0x80) {                                                  // U+2000..200A, 2028, 2029, 202F
        unsigned d = b(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                         // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                         // U+3000
    return 0;
}

// Length of the white-space character at the end of `s`, or 0.
size_t space_at_end(std::string_view s) {
    // A suffix counts only when it is one whole space character; a lone trailing byte of a
    // multi-byte character is at least 0x80 and never passes the one-byte test.
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
        if (space_at_start(s.substr(s.size() - n)) == n) return n;
    return 0;
}

bool is_content_length(std::string_view name) {
    static constexpr std::string_view kName = "content-length";
    if (name.size() != kName.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // Folding is ASCII-only, so "CONTENT-LENGTH" and "Content-Length" both match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

}  // namespace

std::string frame_message(std::string_view body) {
    // The length counts bytes of the body: "{}" gives "Content-Length: 2\r\n\r\n{}".
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out.append(body);
    return out;
}

ssize_t FdSource::read(char* buf, size_t size) {
    for (;;) {
        if (woken_ && left_ == 0) return 0;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // once woken, only what is already in the pipe is taken, and not without end
        int n = ::poll(fds, wake_ >= 0 && !woken_ ? 2 : 1, woken_ ? 0 : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (!woken_ && wake_ >= 0 && (fds[1].revents & POLLIN)) {
            woken_ = true;
            left_ = kDrainAfterWake;
            continue;
        }
        // POLLHUP, POLLERR and POLLNVAL also go on to read(), which then reports the end or the
        // error instead of the loop spinning.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            if (woken_) return 0;
            continue;
        }
        // After a wake, reads are clamped to what remains of kDrainAfterWake; with the default
        // 8192-byte buffer the 1 MiB allowance is at most 128 full reads before 0 is returned.
        if (woken_) size = std::min(size, left_);
        ssize_t r = ::read(fd_, buf, size);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (woken_ && r > 0) left_ -= static_cast<size_t>(r);
        return r;
    }
}

ssize_t MemorySource::read(char* buf, size_t size) {
    // piece_ caps each read so tests can split a stream anywhere; at the end of data_ the count is
    // 0, which callers take as the end.
    size_t n = std::min({size, piece_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
}

bool BufferedReader::fill() {
    if (pos_ < end_) return true;
    if (ended_) return false;
    ssize_t r = src_.read(buf_.data(), buf_.size());
    if (r <= 0) {
        ended_ = true;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<size_t>(r);
    return true;
}

BufferedReader::Line BufferedReader::read_line(std::string& out, size_t keep, bool& cut) {
    out.clear();
    cut = false;
    bool any = false;
    while (fill()) {
        any = true;
        const char* start = buf_.data() + pos_;
        size_t avail = end_ - pos_;
        const void* nl = std::memchr(start, '\n', avail);
        size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
        // Bytes beyond `keep` are consumed but dropped. Take keep 8192 and a 10000-byte line: the
        // first 8192 bytes are stored, and the remaining 1808, up to the newline, set `cut` and
        // are passed over.
        size_t room = keep - std::min(keep, out.size());
        if (take > room) cut = true;
        out.append(start, std::min(take, room));
        pos_ += take;
        if (nl) break;
    }
    // A last line without "\n" still counts as Read; End comes only when not a single byte was
    // left.
    return any ? Line::Read : Line::End;
}

bool BufferedReader::read_exact(uint64_t n, std::string& out) {
    out.clear();
    // The reservation is capped at sixteen buffers (131072 bytes by default), so a large announced
    // length allocates nothing up front.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(n, buf_.size() * 16)));
    while (out.size() < n) {
        if (!fill()) return false;
        size_t take = static_cast<size_t>(std::min<uint64_t>(end_ - pos_, n - out.size()));
        out.append(buf_.data() + pos_, take);
        pos_ += take;
    }
    return true;
}

std::optional<uint64_t> parse_length(std::string_view v) {
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // The check runs before multiplying: "18446744073709551615" is accepted, while
        // "18446744073709551616" is rejected.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string_view trim_space_end(std::string_view t) {
    while (size_t n = space_at_end(t)) t.remove_suffix(n);
    return t;
}

std::string_view trim_space(std::string_view t) {
    while (size_t n = space_at_start(t)) t.remove_prefix(n);
    return trim_space_end(t);
}

std::optional<std::string> read_message(BufferedReader& in) {
    std::optional<uint64_t> length;
    std::string line;
    for (;;) {
        bool cut = false;
        if (in.read_line(line, kMaxHeaderLine, cut) == BufferedReader::Line::End) return std::nullopt;
        // an overlong line is no header of the base layer: passed over like other unknown lines
        if (cut) continue;
        // Invalid UTF-8 in a kept header line ends the stream; an overlong line was already
        // skipped above without this check.
        if (!is_valid_utf8(line)) return std::nullopt;
        std::string_view text = trim_space_end(line);
        // A line that is empty, or only white space once trimmed, ends the header block.
        if (text.empty()) break;
        auto colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        // Each Content-Length overwrites the one before, so the last one wins, and a malformed
        // last one leaves no length.
        if (is_content_length(trim_space(text.substr(0, colon)))) length = parse_length(trim_space(text.substr(colon + 1)));
    }
    // An oversized length fails before any body byte is read.
    if (!length || *length > kMaxMessage) return std::nullopt;
    std::string body;
    if (!in.read_exact(*length, body) || !is_valid_utf8(body)) return std::nullopt;
    return body;
}

}  // namespace kelvo::lsp
