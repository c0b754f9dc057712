/*
 * Carries out project replace. A replacement text is parsed once into literal pieces and group
 * references, and each file's lines are rewritten match by match. Changed files are put in place
 * through a temporary file and a rename. fs_replace builds the matcher, then lets a parallel text
 * walk hand each file to a handler that prefers unsaved editor text over disk bytes, skips invalid
 * UTF-8 files that match, and either writes or only counts; a second callback sorts each outcome
 * into the summary.
 */
#include "fsops/replace.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "fsops/search_lines.hpp"
#include "fsops/search_walk.hpp"
#include "main/os_error.hpp"
#include "main/text.hpp"

namespace kelvo {
namespace {

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Judges the length of the UTF-8 sequence at i by its lead byte alone, and never goes past the
// end; a stray continuation byte counts as 1, so stepping by the result always moves forward.
size_t utf8_len_at(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - i);
}

// The group a reference names: a number or a group name; -2 when there is no such group.
int group_of(std::string_view name, const re2::RE2& pattern) {
    bool digits = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        // More than nine digits could overflow int in stoi, so such a number is taken as no group;
        // the name is never empty here, because both callers reject empty references.
        if (name.size() > 9) return -2;
        int n = std::stoi(std::string(name));
        return n <= pattern.NumberOfCapturingGroups() ? n : -2;
    }
    const auto& names = pattern.NamedCapturingGroups();
    auto it = names.find(std::string(name));
    return it == names.end() ? -2 : it->second;
}

}  // namespace

Replacement::Replacement(const std::string& text, const re2::RE2& pattern, bool expand) {
    // Appends to the last piece when that piece is literal, so "a$$b" makes one literal piece
    // "a$b" rather than three.
    auto literal = [&](std::string_view s) {
        if (pieces_.empty() || pieces_.back().group != -1) pieces_.push_back(Piece{});
        pieces_.back().text += s;
    };
    auto group = [&](std::string_view name) {
        int g = group_of(name, pattern);
        // A reference to a group the pattern lacks is dropped: with two groups, "x$3y" becomes the
        // single literal "xy".
        if (g >= 0) {
            pieces_.push_back(Piece{"", g});
            // groups_needed_ starts at 1, so group 0, the whole match, is always captured;
            // replace_lines needs it for the bounds of each match.
            groups_needed_ = std::max(groups_needed_, g + 1);
        }
    };
    if (!expand || text.find('$') == std::string::npos) {
        literal(text);
        return;
    }
    std::string_view s = text;
    size_t i = 0;
    while (i < s.size()) {
        size_t d = s.find('$', i);
        if (d == std::string_view::npos) {
            literal(s.substr(i));
            break;
        }
        literal(s.substr(i, d - i));
        if (d + 1 < s.size() && s[d + 1] == '$') {
            literal("$");
            i = d + 2;
        } else if (d + 1 < s.size() && s[d + 1] == '{') {
            size_t close = s.find('}', d + 2);
            // An unclosed "${" or an empty "${}" leaves the dollar as text and carries on from the
            // brace, so "${}" comes out as typed.
            if (close == std::string_view::npos || close == d + 2) {
                literal("$");
                i = d + 1;
            } else {
                group(s.substr(d + 2, close - d - 2));
                i = close + 1;
            }
        } else {
            size_t e = d + 1;
            while (e < s.size() && is_name_char(s[e])) ++e;
            // A dollar with no name character after it, such as "$-" or a trailing "$", stays
            // literal.
            if (e == d + 1) {
                literal("$");
                i = d + 1;
            } else {
                group(s.substr(d + 1, e - d - 1));
                i = e;
            }
        }
    }
}

void Replacement::append(std::string& out, const void* groups_ptr) const {
    auto* groups = static_cast<const re2::StringPiece*>(groups_ptr);
    for (const auto& p : pieces_) {
        // Literal pieces go in as text; a group that took no part in the match has no data and
        // inserts nothing.
        if (p.group < 0) out += p.text;
        else if (groups[p.group].data()) out.append(groups[p.group].data(), groups[p.group].size());
    }
}

ReplacedText replace_lines(std::string_view text, const Matcher& matcher, const Replacement& replacement) {
    ReplacedText r;
    r.text.reserve(text.size());
    const re2::RE2& re = matcher.pattern();
    int ngroups = replacement.groups_needed();
    std::vector<re2::StringPiece> groups(static_cast<size_t>(ngroups));
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        // piece_end includes the LF, while content_end also leaves out one CR before it. For
        // "ab\r\n", content is "ab" and "\r\n" is copied unchanged after the replaced content; a
        // last line without an LF keeps any CR in its content.
        size_t piece_end = lf == std::string_view::npos ? text.size() : lf + 1;
        size_t content_end = lf == std::string_view::npos ? text.size() : lf;
        if (lf != std::string_view::npos && content_end > at && text[content_end - 1] == '\r') --content_end;
        std::string_view content = text.substr(at, content_end - at);
        // most lines hold no match; one quick test spares the copy loop below
        if (!matcher.line_matches(content)) {
            r.text.append(text.substr(at, piece_end - at));
            at = piece_end;
            continue;
        }
        re2::StringPiece line(content.data(), content.size());
        size_t pos = 0, copied = 0;
        std::optional<size_t> last_end;
        while (pos <= content.size()) {
            // The whole line is passed with pos as the start, so the search resumes in place;
            // groups[0] then gives the bounds of the match within the line.
            if (!re.Match(line, pos, content.size(), re2::RE2::UNANCHORED, groups.data(), ngroups)) break;
            size_t s = static_cast<size_t>(groups[0].data() - content.data());
            size_t e = s + groups[0].size();
            // Example with "x*" and the replacement "-": "ab" becomes "-a-b-", but "xa" becomes
            // "-a-", because the empty match at 1, right after "x", is skipped.
            if (s == e && last_end && *last_end == s) {
                // an empty match right where the previous match ended is not a new match
                if (s >= content.size()) break;
                // Steps over a whole UTF-8 sequence, so the search never resumes inside a
                // multibyte character.
                pos = s + utf8_len_at(content, s);
                continue;
            }
            r.text.append(content.substr(copied, s - copied));
            replacement.append(r.text, groups.data());
            copied = e;
            last_end = e;
            ++r.count;
            if (e == s) {
                // an empty match must move the search on, or it would be found again forever
                if (e >= content.size()) break;
                pos = e + utf8_len_at(content, e);
            } else {
                pos = e;
            }
        }
        r.text.append(content.substr(copied));
        r.text.append(text.substr(content_end, piece_end - content_end));
        at = piece_end;
    }
    return r;
}

Status write_file_replacing(const std::string& path, std::string_view text) {
    struct stat st{};
    // lstat, so st describes the path itself; its mode and owner are given to the temporary file.
    if (::lstat(path.c_str(), &st) != 0) return err(last_os_error());
    // the rename below would succeed on a read-only file in a writable folder; the user's
    // read-only mark must win, so ask for write access to the file itself first (never
    // through a link put in the file's place since the walk saw it)
    int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    // Any failure here, a symbolic link at the path included, returns before a temporary file
    // exists.
    if (probe < 0) return err(last_os_error());
    ::close(probe);

    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file sits beside the target, as in "src/.a.c.kelvo-XXXXXX" for "src/a.c", so
    // the rename stays within one file system; a bare name puts it in the current folder.
    std::string tmp = (slash == std::string::npos ? std::string() : dir) + "." + name + ".kelvo-XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return err(last_os_error());
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return err(os_error(code));
    };
    // Only the permission bits are copied, set-id and sticky bits included.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
    // keeps the owner when allowed (as the owner or as root); otherwise the file becomes ours
    [[maybe_unused]] int owned = ::fchown(fd, st.st_uid, st.st_gid);
    size_t off = 0;
    while (off < text.size()) {
        ssize_t w = ::write(fd, text.data() + off, text.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<size_t>(w);
    }
    // The data reaches the disk before the rename makes the path point at it.
    if (::fsync(fd) != 0) return fail(errno);
    // fd is already closed on this path, so only the temporary file is removed here, without going
    // through fail.
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(tmp.c_str());
        return err(os_error(code));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(tmp.c_str());
        return err(os_error(code));
    }
    return ok();
}

Result<ReplaceSummary> fs_replace(const ReplaceRequest& req) {
    auto built = build_matcher(req.query, req.options);
    if (!built) return err(built.error());
    ReplaceSummary summary;
    // No matcher and no error means there is nothing to replace, so the summary is empty.
    if (!*built) return summary;
    const Matcher& matcher = **built;
    Replacement replacement(req.replacement, matcher.pattern(), req.options.regex);

    std::set<std::string> only;
    if (req.only) only.insert(req.only->begin(), req.only->end());
    // An "only" list that is given but empty selects no file.
    if (req.only && only.empty()) return summary;

    struct Outcome {
        enum Kind { Written, Unsaved, Skipped, Failed } kind;
        std::string rel;
        size_t count = 0;
        std::string text;  // the new text of an unsaved file, or the failure text
    };
    std::function<bool(const std::string&)> want;
    if (req.only) want = [&](const std::string& rel) { return only.count(path_text(rel)) > 0; };
    std::function<std::optional<Outcome>(const TextFile&)> handle = [&](const TextFile& f) -> std::optional<Outcome> {
        std::string rel = path_text(f.rel);
        // Unsaved text wins over the disk copy: it is replaced in memory and answered back, and
        // never written.
        if (auto u = req.unsaved.find(rel); u != req.unsaved.end()) {
            auto r = replace_lines(u->second, matcher, replacement);
            if (r.count == 0) return std::nullopt;
            return Outcome{Outcome::Unsaved, rel, r.count, std::move(r.text)};
        }
        if (!matcher.may_match(f.bytes)) return std::nullopt;
        // Files that are not valid UTF-8 are never rewritten; they are listed as skipped only when
        // their lossy decoding would match.
        if (!is_valid_utf8(f.bytes)) {
            bool matches = false;
            for_each_matching_line(lossy_utf8(f.bytes), matcher, [&](uint32_t, std::string_view) {
                matches = true;
                return false;
            });
            if (!matches) return std::nullopt;
            return Outcome{Outcome::Skipped, rel};
        }
        auto r = replace_lines(f.bytes, matcher, replacement);
        if (r.count == 0) return std::nullopt;
        // A dry run, or a replacement that leaves the bytes as they were, writes nothing, yet the
        // file still counts as written.
        if (!req.dry_run && r.text != f.bytes) {
            if (auto w = write_file_replacing(f.path, r.text); !w)
                return Outcome{Outcome::Failed, rel, 0, rel + ": " + w.error()};
        }
        return Outcome{Outcome::Written, rel, r.count};
    };
    std::function<bool(Outcome&)> take = [&](Outcome& o) {
        switch (o.kind) {
            case Outcome::Written:
                summary.files.push_back(std::move(o.rel));
                summary.replacements += o.count;
                break;
            case Outcome::Unsaved:
                // rel is copied here because it is moved into the unsaved pair below.
                summary.files.push_back(o.rel);
                summary.replacements += o.count;
                summary.unsaved.emplace_back(std::move(o.rel), std::move(o.text));
                break;
            case Outcome::Skipped: summary.skipped.push_back(std::move(o.rel)); break;
            case Outcome::Failed: summary.failed.push_back(std::move(o.text)); break;
        }
        // Always true, so the summary never stops the walk.
        return true;
    };
    parallel_text_walk<Outcome>(req.root, want, handle, take);
    return summary;
}

Json summary_json(const ReplaceSummary& s) {
    Json j;
    j["files"] = s.files;
    j["replacements"] = s.replacements;
    j["skipped"] = s.skipped;
    Json unsaved = Json::object();
    for (const auto& [k, v] : s.unsaved) unsaved[k] = v;
    j["unsaved"] = std::move(unsaved);
    j["failed"] = s.failed;
    return j;
}

}  // namespace kelvo
