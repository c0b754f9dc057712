// The base layer read from bytes split in every way a pipe may split them, and the standard
// error's tail.
#include <gtest/gtest.h>

#include "lsp/lsp_framing.hpp"
#include "lsp/lsp_server.hpp"

using namespace kelvo::lsp;

namespace {

// Returns every body read_message yields, stopping at the first failed read, so one malformed
// message also hides any valid messages after it; piece goes to MemorySource and is varied by the
// tests below.
std::vector<std::string> messages_of(const std::string& stream, size_t piece) {
    MemorySource src(stream, piece);
    BufferedReader in(src, 16);  // a small buffer puts headers and bodies across refills
    std::vector<std::string> out;
    while (auto m = read_message(in)) out.push_back(*m);
    return out;
}

// The length counts bytes, not characters: in the second case h, the two-byte é, llo, a blank and
// the three-byte check mark add up to 1 + 2 + 3 + 1 + 3 = 10.
TEST(Framing, FrameCountsBytes) {
    EXPECT_EQ(frame_message("{}"), "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(frame_message("h\xc3\xa9llo \xe2\x9c\x93"), "Content-Length: 10\r\n\r\nh\xc3\xa9llo \xe2\x9c\x93");
    EXPECT_EQ(frame_message(""), "Content-Length: 0\r\n\r\n");
}

TEST(Framing, HeaderBlocks) {
    using V = std::vector<std::string>;
    // Each case names what it checks, gives the raw stream and lists the bodies expected; an empty
    // list means reading stops before any body.
    struct Case {
        const char* what;
        std::string stream;
        V messages;
    } cases[] = {
        {"plain", "Content-Length: 5\r\n\r\nhello", {"hello"}},
        {"name in lower case", "content-length: 5\r\n\r\nhello", {"hello"}},
        {"name in upper case", "CONTENT-LENGTH: 5\r\n\r\nhello", {"hello"}},
        {"blanks around name and value", "  Content-Length :\t 5  \r\n\r\nhello", {"hello"}},
        {"unicode blank after value", "Content-Length: 5\xc2\xa0\r\n\r\nhello", {"hello"}},
        {"leading plus", "Content-Length: +5\r\n\r\nhello", {"hello"}},
        {"lines ending in LF alone", "Content-Length: 5\n\nhello", {"hello"}},
        {"content type first", "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}", {"{}"}},
        {"content type last", "Content-Length: 2\r\nContent-Type: x\r\n\r\n{}", {"{}"}},
        {"line without colon passed over", "hello there\r\nContent-Length: 2\r\n\r\nhi", {"hi"}},
        {"last length wins", "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello", {"hello"}},
        {"two messages", "Content-Length: 1\r\n\r\naContent-Length: 2\r\n\r\nbc", {"a", "bc"}},
        {"empty body", "Content-Length: 0\r\n\r\nContent-Length: 1\r\n\r\nx", {"", "x"}},
        {"length in bytes", "Content-Length: 3\r\n\r\n\xc3\xa9!", {"\xc3\xa9!"}},
        {"minus sign", "Content-Length: -5\r\n\r\nhello", {}},
        {"letter in value", "Content-Length: 5a\r\n\r\nhello", {}},
        {"empty value", "Content-Length:\r\n\r\nhello", {}},
        {"plus alone", "Content-Length: +\r\n\r\n", {}},
        {"value past 64 bits", "Content-Length: 18446744073709551616\r\n\r\nx", {}},
        {"bad value after a good one", "Content-Length: 5\r\nContent-Length: x\r\n\r\nhello", {}},
        {"no length at all", "Content-Type: x\r\n\r\nhello", {}},
        {"length over the limit", "Content-Length: 18446744073709551615\r\n\r\nhello", {}},
        {"end inside the header", "Content-Length: 5\r\n", {}},
        {"end inside the body", "Content-Length: 10\r\n\r\nabc", {}},
        {"nothing at all", "", {}},
        {"body not UTF-8 ends the relay", "Content-Length: 1\r\n\r\n\xff" "Content-Length: 1\r\n\r\nx", {}},
        {"header not UTF-8", "Content-\xffLength: 1\r\n\r\nx", {}},
        {"good then bad then good", "Content-Length: 1\r\n\r\naContent-Length: q\r\n\r\nContent-Length: 1\r\n\r\nb", {"a"}},
        {"overlong header line passed over",
         std::string(3 * kMaxHeaderLine, 'z') + "\r\nContent-Length: 2\r\n\r\nok", {"ok"}},
    };
    // Each case runs at piece sizes 1, 3, 7 and SIZE_MAX, so the expected bodies must not depend
    // on where the stream is split.
    for (const auto& c : cases)
        for (size_t piece : {size_t(1), size_t(3), size_t(7), SIZE_MAX})
            EXPECT_EQ(messages_of(c.stream, piece), c.messages) << c.what << ", pieces of " << piece;
}

// parse_length takes only an optional plus followed by decimal digits that fit in 64 bits. In
// HeaderBlocks, blanks around a header value still pass, so the header reader trims before
// parsing. UINT64_MAX parses here but fails as a header ("length over the limit"), so reading
// applies a further bound.
TEST(Framing, LengthValues) {
    EXPECT_EQ(parse_length("0"), 0u);
    EXPECT_EQ(parse_length("+42"), 42u);
    EXPECT_EQ(parse_length("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "+", "++1", "-0", " 1", "1 ", "0x10", "1e3", "18446744073709551616"})
        EXPECT_FALSE(parse_length(bad)) << bad;
}

TEST(Framing, BodyIsNotAllocatedAhead) {
    // a server that announces a large body and sends three bytes costs three bytes
    MemorySource src("Content-Length: 60000000\r\n\r\nabc");
    BufferedReader in(src);
    std::string line;
    bool cut;
    // The first read takes the header line, and the second takes the blank line that ends the
    // header block.
    ASSERT_EQ(in.read_line(line, 100, cut), BufferedReader::Line::Read);
    ASSERT_EQ(in.read_line(line, 100, cut), BufferedReader::Line::Read);
    std::string body;
    // read_exact fails when the source ends short of the length but keeps the three bytes that
    // arrived; the capacity check shows the body grows with the data rather than being reserved at
    // 60000000.
    EXPECT_FALSE(in.read_exact(60000000, body));
    EXPECT_EQ(body, "abc");
    EXPECT_LT(body.capacity(), 1u << 20);
}

std::string tail_of(const std::string& stream, size_t piece = SIZE_MAX) {
    MemorySource src(stream, piece);
    BufferedReader in(src);
    StderrTail tail;
    collect_stderr(in, tail);
    return tail_log(tail, std::chrono::milliseconds(0));
}

TEST(StderrTail, KeepsTheLastLines) {
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\r\n";
    std::string last12;
    for (int i = 9; i <= 20; ++i) last12 += (i > 9 ? "\n" : "") + ("line " + std::to_string(i));
    EXPECT_EQ(tail_of(twenty), last12);
    EXPECT_EQ(tail_of(twenty, 5), last12);
    EXPECT_EQ(tail_of(""), "");
    EXPECT_EQ(tail_of("one\ntwo"), "one\ntwo");  // a last line without its line end counts
    EXPECT_EQ(tail_of("a\n\nb\n"), "a\n\nb");
}

TEST(StderrTail, UndecodableAndEndlessLinesAreReadToTheEnd) {
    // A byte that is not UTF-8 becomes the replacement character U+FFFD (EF BF BD) instead of
    // ending the read.
    EXPECT_EQ(tail_of("bad \xff byte\nnext\n"), "bad \xef\xbf\xbd byte\nnext");
    std::string endless(kMaxTailLine * 50, 'x');
    // A line fifty times kMaxTailLine long, fed in pieces of 1000, is kept only up to kMaxTailLine
    // characters; the rest is skipped, so the next line still reaches the tail.
    auto log = tail_of(endless + "\nafter\n", 1000);
    EXPECT_EQ(log, std::string(kMaxTailLine, 'x') + "\nafter");
}

}  // namespace
