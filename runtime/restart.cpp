/*
 * Works out which program a restart should launch and replaces the current process with it. The
 * path of the executable decides whether a bundle's property list is consulted; if so, a small
 * forward-only scanner walks the key and value pairs of its top-level dictionary. Any failure on
 * that way, from a missing file to malformed XML, falls back to the executable itself, so a
 * restart does not depend on the property list. The scanner keeps a single position that its
 * methods advance, so they must be called in document order.
 */
#include "runtime/restart.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/log.h"
#include "base/process_info.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

extern char** environ;

namespace lv::runtime {
namespace {

// A property list larger than this is not an Info.plist worth reading.
constexpr std::uintmax_t kPlistLimit = 1024 * 1024;

// Just enough XML for the top-level dictionary of a property list: elements,
// attributes (skipped), comments, processing instructions and the predefined
// character references. Anything else makes the read fail.
class PlistScanner {
  public:
    explicit PlistScanner(std::string_view xml) : m_xml(xml) {
        // A UTF-8 byte order mark would otherwise stand before the first '<' and make the first
        // tag fail.
        if (m_xml.starts_with("\xEF\xBB\xBF"))
            m_xml.remove_prefix(3);
    }

    // The name is a view into the scanned text, so a tag is valid only as long as that text.
    struct Tag {
        enum class Kind { Open, Close, Empty };
        Kind kind;
        std::string_view name;
        bool is(Kind k, std::string_view n) const { return kind == k && name == n; }
    };

    // Skips white space, comments, processing instructions and a document
    // type without an internal subset.
    bool skip_misc() {
        // Loops because white space, comments and instructions may alternate in any order; it
        // returns true at the first thing that is none of them, including the end of input.
        for (;;) {
            skip_space();
            if (const auto skipped = skip_comment_or_instruction()) {
                if (!*skipped)
                    return false;
            } else if (rest().starts_with("<!DOCTYPE")) {
                const auto end = rest().find('>');
                // An internal subset could declare entities; we read none.
                if (end == std::string_view::npos ||
                    rest().substr(0, end).find('[') != std::string_view::npos) {
                    return false;
                }
                m_pos += end + 1;
            } else {
                return true;
            }
        }
    }

    // Reads one tag at the current position and leaves the position just after its '>'. On failure
    // the position may already have moved, so callers give up instead of trying again.
    std::optional<Tag> tag() {
        if (!rest().starts_with('<'))
            return std::nullopt;
        ++m_pos;
        Tag::Kind kind = Tag::Kind::Open;
        if (rest().starts_with('/')) {
            kind = Tag::Kind::Close;
            ++m_pos;
        }
        const size_t start = m_pos;
        while (m_pos < m_xml.size() && is_name_char(m_xml[m_pos], m_pos == start))
            ++m_pos;
        if (m_pos == start)
            return std::nullopt;
        const auto name = m_xml.substr(start, m_pos - start);
        char quote = 0;
        for (; m_pos < m_xml.size(); ++m_pos) {
            const char c = m_xml[m_pos];
            // Inside a quoted attribute value only the matching quote counts, so a '>' or '/'
            // there does not end the tag.
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                if (kind == Tag::Kind::Close)
                    return std::nullopt;
                quote = c;
            } else if (c == '<') {
                return std::nullopt;
            } else if (c == '>') {
                // Looking back one character is in range because a name of at least one character
                // has been read. For "<string/>" that character is '/', which makes the tag Empty.
                if (m_xml[m_pos - 1] == '/') {
                    if (kind == Tag::Kind::Close)
                        return std::nullopt;
                    kind = Tag::Kind::Empty;
                }
                ++m_pos;
                return Tag{kind, name};
            }
        }
        return std::nullopt;
    }

    // Character data up to the next tag, with references resolved.
    std::optional<std::string> text() {
        // Stops in front of '<' or at the end of input without consuming it. Text that runs to the
        // end is still returned; the tag() call that follows then fails.
        std::string out;
        while (m_pos < m_xml.size() && m_xml[m_pos] != '<') {
            const char c = m_xml[m_pos];
            if (c != '&') {
                out.push_back(c);
                ++m_pos;
                continue;
            }
            const auto end = rest().find(';');
            if (end == std::string_view::npos)
                return std::nullopt;
            // For "&amp;" the ';' is at offset 4, so the name passed is the 3 characters "amp" and
            // the position moves on by 5.
            if (!reference(rest().substr(1, end - 1), out))
                return std::nullopt;
            m_pos += end + 1;
        }
        return out;
    }

    // After the open tag of an element: skips to the end of that element.
    bool skip_element() {
        // Starts at 1 for the element already opened. With "<a>x</a><b/></dict>" left to read, the
        // depth goes 1, 2, 1, stays 1 for the empty tag and reaches 0 at the last one. Closing
        // names are not compared with opening ones.
        int depth = 1;
        while (depth > 0) {
            const auto next = rest().find('<');
            if (next == std::string_view::npos)
                return false;
            m_pos += next;
            // Comments and CDATA sections are passed over before tag() is tried, since they may
            // contain '<' and text that looks like tags, which would upset the depth.
            if (const auto skipped = skip_comment_or_instruction()) {
                if (!*skipped)
                    return false;
            } else if (rest().starts_with("<![CDATA[")) {
                if (!skip_past("]]>"))
                    return false;
            } else {
                auto t = tag();
                if (!t)
                    return false;
                if (t->kind == Tag::Kind::Open)
                    ++depth;
                if (t->kind == Tag::Kind::Close)
                    --depth;
            }
        }
        return true;
    }

  private:
    std::string_view rest() const { return m_xml.substr(m_pos); }

    // Skips the comment or processing instruction that starts here: false
    // when it does not end, nothing when none starts here.
    std::optional<bool> skip_comment_or_instruction() {
        if (rest().starts_with("<!--"))
            return skip_past("-->");
        if (rest().starts_with("<?"))
            return skip_past("?>");
        return std::nullopt;
    }

    void skip_space() {
        while (m_pos < m_xml.size() && (m_xml[m_pos] == ' ' || m_xml[m_pos] == '\t' ||
                                        m_xml[m_pos] == '\n' || m_xml[m_pos] == '\r')) {
            ++m_pos;
        }
    }

    bool skip_past(std::string_view end) {
        const auto at = rest().find(end);
        if (at == std::string_view::npos)
            return false;
        m_pos += at + end.size();
        return true;
    }

    static bool is_name_char(char c, bool first) {
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        // Digits, '-' and '.' may continue a name but not start one.
        return first ? letter : letter || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    static bool reference(std::string_view name, std::string& out) {
        if (name == "lt")
            return out.push_back('<'), true;
        if (name == "gt")
            return out.push_back('>'), true;
        if (name == "amp")
            return out.push_back('&'), true;
        if (name == "quot")
            return out.push_back('"'), true;
        if (name == "apos")
            return out.push_back('\''), true;
        if (!name.starts_with('#') || name.size() < 2)
            return false;
        const bool hex = name[1] == 'x';
        const auto digits = name.substr(hex ? 2 : 1);
        // Eight digits is the most that cannot overflow 32 bits in either base: hexadecimal
        // FFFFFFFF just fits.
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t code = 0;
        for (char c : digits) {
            const int v = hex ? hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (v < 0)
                return false;
            // For "#x41" this gives 4 * 16 + 1 = 65, the letter 'A'; "#65" gives the same in base
            // 10.
            code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        }
        // Surrogates and values above 0x10FFFF have no UTF-8 form, and XML does not allow a zero
        // character.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        append_utf8(out, code);
        return true;
    }

    std::string_view m_xml;
    size_t m_pos = 0;
};

// A name that stays inside the directory it is looked up in.
bool is_plain_file_name(std::string_view name) {
    // A NUL would cut the path short once it is passed on as a C string.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

// Walks the dictionary as strict pairs of key and value and stops at the first matching key, so
// what follows that entry is not checked.
std::optional<std::string> plist_bundle_executable(std::string_view xml) {
    using Kind = PlistScanner::Tag::Kind;
    PlistScanner scanner(xml);
    if (!scanner.skip_misc())
        return std::nullopt;
    auto plist = scanner.tag();
    if (!plist || !plist->is(Kind::Open, "plist") || !scanner.skip_misc())
        return std::nullopt;
    auto dict = scanner.tag();
    if (!dict || !dict->is(Kind::Open, "dict"))
        return std::nullopt;
    for (;;) {
        if (!scanner.skip_misc())
            return std::nullopt;
        auto key_tag = scanner.tag();
        if (!key_tag || !key_tag->is(Kind::Open, "key"))
            return std::nullopt;  // includes </dict>
        auto key = scanner.text();
        auto key_end = scanner.tag();
        if (!key || !key_end || !key_end->is(Kind::Close, "key") || !scanner.skip_misc())
            return std::nullopt;
        auto value = scanner.tag();
        if (!value || value->kind == Kind::Close)
            return std::nullopt;
        if (*key != "CFBundleExecutable") {
            // Stepping over the whole value keeps a key of the same name in a nested dictionary
            // from being taken for the top-level one. An empty element such as "<true/>" has
            // nothing left to skip.
            if (value->kind == Kind::Open && !scanner.skip_element())
                return std::nullopt;
            continue;
        }
        if (value->name != "string")
            return std::nullopt;
        std::string name;
        // An empty "<string/>" leaves the name empty, which the file name check below refuses.
        if (value->kind == Kind::Open) {
            auto text = scanner.text();
            auto end = scanner.tag();
            if (!text || !end || !end->is(Kind::Close, "string"))
                return std::nullopt;
            name = std::move(*text);
        }
        if (!is_plain_file_name(name))
            return std::nullopt;
        return name;
    }
}

std::string restart_program(const std::string& executable) {
    namespace fs = std::filesystem;
    // For "/x/A.app/Contents/MacOS/tool" the parents are ".../Contents/MacOS" and ".../Contents".
    // Only these two directory names are tested, not the name of the bundle directory.
    const fs::path path(executable);
    const fs::path macos = path.parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return executable;
    const fs::path plist = contents / "Info.plist";
    std::error_code error;
    // The error_code overload reports a missing file without throwing, and the size is checked
    // before anything is read into memory.
    const auto size = fs::file_size(plist, error);
    if (error || size > kPlistLimit)
        return executable;
    std::ifstream in(plist, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof())
        return executable;
    auto name = plist_bundle_executable(xml);
    if (!name)
        return executable;
    return (macos / *name).string();
}

void start_new_instance(const std::string& executable) {
    // _Exit does not flush stdio buffers, so buffered output has to be written before either exit
    // below.
    std::fflush(nullptr);
    if (executable.empty())
        std::_Exit(0);
    std::string program = restart_program(executable);
    // argv points into these strings and into program, so both must stay alive and unchanged until
    // the spawn call returns.
    auto args = current_arguments();
    std::vector<char*> argv;
    argv.push_back(program.data());
    // Starts at 1 because the old program path is replaced by the new one, already in argv[0].
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(args[i].data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, and takes the path as
    // given, without searching PATH.
    if (int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)) {
        log::error(std::string("failed to restart app: ") + errno_text(error));
    }
    // Flushes again for anything buffered since the first flush; the process then ends with status
    // 0 even when the spawn failed.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace lv::runtime
