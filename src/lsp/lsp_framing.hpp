// The language-server base layer: a "Content-Length" header block in front of every message,
// written and read here. Message texts pass through unparsed.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::lsp {

// The read buffer of both server streams.
inline constexpr size_t kReadBuffer = 8192;
// The largest message body read: a longer announced length ends the relay like any bad header
// instead of being allocated.
inline constexpr uint64_t kMaxMessage = 64ull << 20;
// A header line longer than this cannot be one the base layer knows; it is skipped without
// being kept whole.
inline constexpr size_t kMaxHeaderLine = 8192;

// "Content-Length: N\r\n\r\n" and the body, in one buffer (N counts bytes).
std::string frame_message(std::string_view body);

// Where a reader's bytes come from: > 0 bytes read, 0 at the end, < 0 on a read error.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual ssize_t read(char* buf, size_t size) = 0;
};

// A pipe end read until its end, or until `wake` (an eventfd, -1 for none) becomes readable:
// then what the pipe already holds is still taken (up to kDrainAfterWake bytes) and the stream
// counts as ended, so a stopped server's readers end even when a process it left behind still
// holds the pipe.
class FdSource : public ByteSource {
public:
    static constexpr size_t kDrainAfterWake = 1u << 20;
    FdSource(int fd, int wake) : fd_(fd), wake_(wake) {}
    ssize_t read(char* buf, size_t size) override;

private:
    int fd_;
    int wake_;
    bool woken_ = false;
    size_t left_ = 0;  // bytes still to take once woken
};

// Bytes handed over in fixed pieces (tests: any split of a stream must read the same).
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string data, size_t piece = SIZE_MAX) : data_(std::move(data)), piece_(piece) {}
    ssize_t read(char* buf, size_t size) override;

private:
    std::string data_;
    size_t pos_ = 0;
    size_t piece_;
};

class BufferedReader {
public:
    explicit BufferedReader(ByteSource& src, size_t capacity = kReadBuffer) : src_(src), buf_(capacity) {}

    enum class Line { Read, End };
    // One line up to and including "\n" (or what is left before the end). At most `keep` bytes of
    // it are stored in `out`; `cut` tells whether more were passed over. End: nothing was left,
    // or the stream failed.
    Line read_line(std::string& out, size_t keep, bool& cut);
    // Exactly `n` bytes into `out` (which grows as they come, not ahead); false when the stream
    // ends or fails first.
    bool read_exact(uint64_t n, std::string& out);

private:
    bool fill();
    ByteSource& src_;
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

// The value of a Content-Length header: decimal digits with one optional leading "+"; nothing
// for any other text or a value past 64 bits.
std::optional<uint64_t> parse_length(std::string_view value);

// Unicode white space at either end removed.
std::string_view trim_space(std::string_view text);
std::string_view trim_space_end(std::string_view text);

// The next message text, or nothing when the stream ended, failed, or carried a header block
// without a usable length, a length over kMaxMessage, or a body that is not UTF-8. Nothing ends
// the relay: the reader is never resynchronised after a bad message.
std::optional<std::string> read_message(BufferedReader& in);

}  // namespace kelvo::lsp
