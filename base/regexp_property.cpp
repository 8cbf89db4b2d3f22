// What regular expressions ask of Unicode: property escapes (\p{Name} and
// \p{Name=Value}) and the characters of group names, looked up in ICU.
#include <map>
#include <optional>
#include <string>

#include "base/regexp_program.h"

namespace lv::regexp_internal {
namespace {

// Widens each byte to one UTF-16 unit, which is a correct conversion only for ASCII. That holds
// for the strings passed in below: the scanner admits only ASCII letters, digits and underscores,
// and the rest are literals.
std::u16string ascii_u16(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

}  // namespace

// Scans the braces first, then decides which property is meant, then asks ICU for its set. `i` is
// the caller's own index and moves during the scan, so after a failure it stays where scanning
// stopped.
std::optional<USetPtr> property_escape_set(std::u32string_view text, size_t& i) {
    const auto at_end = [&] { return i >= text.size(); };
    // At the end this gives 0xFFFFFFFF, which lies outside Unicode, so `eat` can't match there.
    const auto peek = [&] { return i < text.size() ? text[i] : char32_t(-1); };
    const auto eat = [&](char32_t c) {
        if (peek() != c)
            return false;
        ++i;
        return true;
    };
    if (!eat('{'))
        return std::nullopt;
    std::string name, value;
    bool has_value = false;
    while (!at_end() && peek() != '}') {
        const char32_t c = peek();
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // The first '=' switches collection from `name` to `value`. A second one falls through to
        // the `ok` test and fails, so "{sc=a=b}" is rejected.
        if (c == '=' && !has_value) {
            has_value = true;
        } else if (!ok) {
            return std::nullopt;
        } else {
            (has_value ? value : name).push_back(static_cast<char>(c));
        }
        ++i;
    }
    if (!eat('}') || name.empty() || (has_value && value.empty()))
        return std::nullopt;
    std::string prop = name;
    if (has_value) {
        // These are the only properties accepted with a value. The lookup is exact, so a spelling
        // such as "GC" is refused here.
        static const std::map<std::string, std::string> allowed = {
            {"General_Category", "gc"},   {"gc", "gc"},  {"Script", "sc"}, {"sc", "sc"},
            {"Script_Extensions", "scx"}, {"scx", "scx"}};
        auto it = allowed.find(name);
        if (it == allowed.end())
            return std::nullopt;
        prop = it->second;
    } else {
        const UProperty p = u_getPropertyEnum(name.c_str());
        const bool binary = p >= UCHAR_BINARY_START && p < UCHAR_BINARY_LIMIT;
        const bool category =
            u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, name.c_str()) != UCHAR_INVALID_CODE;
        if (!binary && !category && name != "Any" && name != "ASCII" && name != "Assigned")
            return std::nullopt;
        // A bare category is rewritten as a value of gc: "{Lu}" is looked up as gc=Lu. A name that
        // is also a binary property keeps its binary meaning.
        if (category && !binary) {
            prop = "gc";
            value = name;
        }
    }
    auto set = empty_set();
    UErrorCode status = U_ZERO_ERROR;
    // The temporary strings live until the end of the full expression, so both pointers stay valid
    // during the call. A length of -1 marks them as null-terminated.
    uset_applyPropertyAlias(set.get(), reinterpret_cast<const UChar*>(ascii_u16(prop).c_str()), -1,
                            reinterpret_cast<const UChar*>(ascii_u16(value).c_str()), -1, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // A set may hold multi-character strings as well as code points, and matching works on ranges
    // of single code points.
    uset_removeAllStrings(set.get());
    return set;
}

bool is_id_start(char32_t c) {
    return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}

bool is_id_part(char32_t c) {
    return c == '$' || c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

}  // namespace lv::regexp_internal
