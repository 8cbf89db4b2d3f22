// The accelerator grammar: "CmdOrCtrl+Shift+K" and the like.
#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "platform/menu.h"

namespace lv::platform {
namespace {

// Turns shortcut text into a modifier mask and one key name. Accelerator::parse splits the text at
// "+", trims each part, and expects modifiers everywhere but in the last place, which must hold
// the key. Both lookups work on lower-case text, so case does not matter, and key_of maps
// alternative spellings to one stored form. The first part that does not fit ends the parse with
// an error quoting the whole input.
std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, hence the cast to unsigned char first.
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Allows blanks around the plus signs, as in "Ctrl + K". A part made only of blanks becomes empty,
// which parse() refuses.
std::string trimmed(std::string_view s) {
    return std::string(trim(s, " \t"));
}

// Expects a lower-case name. No value means the part is not a modifier, and parse() then tries it
// as a key if it is the last one.
std::optional<unsigned> modifier_of(const std::string& name) {
    if (name == "shift")
        return Accelerator::Shift;
    if (name == "ctrl" || name == "control")
        return Accelerator::Control;
    if (name == "alt" || name == "option")
        return Accelerator::Alt;
    if (name == "cmd" || name == "command" || name == "super" || name == "meta") {
        return Accelerator::Command;
    }
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "cmdorcontrol" ||
        name == "commandorctrl") {
        return Accelerator::CommandOrControl;
    }
    return std::nullopt;
}

std::optional<std::string> key_of(std::string_view token) {
    const std::string name = lower(token);
    if (name.size() == 1) {
        const char c = name[0];
        if (std::isalpha(static_cast<unsigned char>(c))) {
            return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        if (std::isdigit(static_cast<unsigned char>(c)))
            return name;
        if (std::string_view("=-,./;'[]\\`+").find(c) != std::string_view::npos)
            return name;
        return std::nullopt;
    }
    // Accepts the long forms as well: "KeyK" gives "K", and below "Digit5" gives "5".
    if (name.size() == 4 && name.starts_with("key") &&
        std::isalpha(static_cast<unsigned char>(name[3]))) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[3]))));
    }
    if (name.size() == 6 && name.starts_with("digit") &&
        std::isdigit(static_cast<unsigned char>(name[5]))) {
        return name.substr(5);
    }
    // At most two characters follow the "f" and all must be digits, so std::stoi can neither throw
    // nor overflow. "f05" becomes "F5", while "F0" and "F25" are refused. A lone "f" was already
    // taken as a letter above.
    if (name[0] == 'f' && name.size() <= 3 && std::all_of(name.begin() + 1, name.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        const int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24)
            return "F" + std::to_string(n);
        return std::nullopt;
    }
    // Punctuation names map to the character itself, so "Comma" and "," store the same key.
    static const std::pair<const char*, const char*> names[] = {
        {"space", "Space"},    {"enter", "Enter"},      {"return", "Enter"},
        {"escape", "Escape"},  {"esc", "Escape"},       {"backspace", "Backspace"},
        {"delete", "Delete"},  {"del", "Delete"},       {"tab", "Tab"},
        {"up", "Up"},          {"arrowup", "Up"},       {"down", "Down"},
        {"arrowdown", "Down"}, {"left", "Left"},        {"arrowleft", "Left"},
        {"right", "Right"},    {"arrowright", "Right"}, {"home", "Home"},
        {"end", "End"},        {"pageup", "PageUp"},    {"pagedown", "PageDown"},
        {"insert", "Insert"},  {"plus", "+"},           {"minus", "-"},
        {"equal", "="},        {"comma", ","},          {"period", "."},
        {"slash", "/"},        {"semicolon", ";"},      {"quote", "'"},
        {"bracketleft", "["},  {"bracketright", "]"},   {"backslash", "\\"},
        {"backquote", "`"},
    };
    for (const auto& [from, to] : names) {
        if (name == from)
            return std::string(to);
    }
    return std::nullopt;
}

}  // namespace

Result<Accelerator> Accelerator::parse(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return fail("invalid accelerator `" + std::string(text) + "`: " + std::string(why));
    };
    std::vector<std::string> tokens;
    std::string_view rest = text;
    // A trailing "++" names the plus key itself.
    bool plus_key = false;
    if (rest.size() >= 2 && rest.ends_with("++")) {
        plus_key = true;
        rest.remove_suffix(2);
    }
    // "Ctrl++" leaves "Ctrl" to split. For "++" alone nothing is left, and splitting it would add
    // an empty part and fail. Empty input still enters, so that it is reported as an empty part.
    if (!rest.empty() || !plus_key) {
        size_t start = 0;
        for (;;) {
            const auto end = rest.find('+', start);
            tokens.push_back(
                trimmed(rest.substr(start, end == std::string_view::npos ? end : end - start)));
            if (end == std::string_view::npos)
                break;
            // After a final "+", start equals the length; find and substr accept that and yield an
            // empty last part, so "Ctrl+" is refused.
            start = end + 1;
        }
    }
    if (plus_key)
        tokens.push_back("+");
    Accelerator a;
    // Keeps the caller's spelling. Equality compares this text too, so "Esc" and "Escape" differ
    // although their keys match.
    a.m_text = std::string(text);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (token.empty())
            return invalid("empty part");
        const bool last = i + 1 == tokens.size();
        if (auto modifier = modifier_of(lower(token))) {
            if (last)
                return invalid("no key after the modifiers");
            // Repeated modifiers merge into one bit. "Shift+CmdOrCtrl+Z" gives 1 | 16 = 17, with
            // "Z" as the key.
            a.m_modifiers |= *modifier;
            continue;
        }
        // Only the last part may be a key, so "A+B" fails at "A".
        if (!last)
            return invalid("`" + token + "` is not a modifier");
        auto key = key_of(token);
        if (!key)
            return invalid("unknown key `" + token + "`");
        a.m_key = std::move(*key);
    }
    if (a.m_key.empty())
        return invalid("no key");
    return a;
}

}  // namespace lv::platform
