// The constructor string parser of URL patterns: "https://*.example.com/a/*"
// split into its components.
#include <cstdint>

#include "base/url_pattern.h"
#include "base/url_pattern_syntax.h"
#include "base/utf8.h"

namespace lv::url_pattern_internal {
namespace {

// The order matters: rank() compares these values to tell whether a component comes before the
// port or the pathname, so a new state must go in at its place in the URL.
enum class State : uint8_t {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
};

class ConstructorStringParser {
  public:
    explicit ConstructorStringParser(std::u32string input) : m_input(std::move(input)) {}

    // Works once per object, since the result is moved out at the end. A tokenizer error, or a
    // protocol that does not compile, ends the parse with that error.
    Result<UrlPatternInit> run() {
        LV_TRY_ASSIGN(auto tokens, tokenize(m_input, Policy::Lenient));
        m_tokens = std::move(tokens);
        while (m_token_index < m_tokens.size()) {
            // Reset on each turn because change_state() and rewind() set it to 0: they have
            // already placed m_token_index on the token to read next, and a further step would
            // skip it.
            m_token_increment = 1;
            // Tested before the group checks, so the end of input is still handled when a group
            // was never closed.
            if (m_tokens[m_token_index].type == TokenType::End) {
                // No protocol suffix was found, so the pattern is relative and its first token
                // decides which component it starts with. The "#" or "?" is skipped, whereas a
                // pathname keeps its first token.
                if (m_state == State::Init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else
                        change_state(State::Pathname, 0);
                    m_token_index += m_token_increment;
                    continue;
                }
                // Neither "@" nor the start of a later component was met, so everything since the
                // slashes is the hostname and is read again as such.
                if (m_state == State::Authority) {
                    rewind_and_set(State::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            // Delimiters inside braces belong to the group and must not split the pattern. The
            // token that closes the group goes on to the switch.
            if (m_group_depth > 0) {
                if (is_group_close()) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            switch (m_state) {
                case State::Init:
                    if (is_protocol_suffix())
                        rewind_and_set(State::Protocol);
                    break;
                case State::Protocol:
                    if (is_protocol_suffix()) {
                        // Must run before change_state(), which moves the indices that
                        // component_text() reads and later uses the flag to choose the default
                        // pathname.
                        LV_TRY(compute_protocol_matches_special_scheme());
                        State next = State::Pathname;
                        size_t skip = 1;
                        if (next_is_authority_slashes()) {
                            next = State::Authority;
                            // Skips the colon and both slashes. Without the slashes only the colon
                            // is skipped, and a special scheme still leads to Authority while
                            // others go straight to Pathname.
                            skip = 3;
                        } else if (m_protocol_matches_special_scheme) {
                            next = State::Authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case State::Authority:
                    // Only an "@" shows that the text before it was credentials, hence the rewind
                    // to read it again as a username.
                    if (is_identity_terminator())
                        rewind_and_set(State::Username);
                    else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                        rewind_and_set(State::Hostname);
                    break;
                case State::Username:
                    if (is_password_prefix())
                        change_state(State::Password, 1);
                    else if (is_identity_terminator())
                        change_state(State::Hostname, 1);
                    break;
                case State::Password:
                    if (is_identity_terminator())
                        change_state(State::Hostname, 1);
                    break;
                case State::Hostname:
                    // Colons inside brackets are part of an IPv6 address: in "[::1]:80" the depth
                    // is 1 until the "]", so only the last colon starts the port.
                    if (is_ipv6_open())
                        ++m_ipv6_depth;
                    else if (is_ipv6_close())
                        --m_ipv6_depth;
                    else if (is_port_prefix() && m_ipv6_depth == 0)
                        change_state(State::Port, 1);
                    else if (is_pathname_start())
                        change_state(State::Pathname, 0);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    break;
                case State::Port:
                    if (is_pathname_start())
                        change_state(State::Pathname, 0);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    break;
                case State::Pathname:
                    if (is_search_prefix())
                        change_state(State::Search, 1);
                    else if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    break;
                case State::Search:
                    if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    break;
                case State::Hash:
                case State::Done:
                    break;
            }
            m_token_index += m_token_increment;
        }
        // Tests whether the hostname was set, not whether it has text, so the empty hostname
        // filled in by change_state() also gets an empty port. A pattern with no hostname leaves
        // the port unset.
        if (m_result.hostname && !m_result.port)
            m_result.port = "";
        return std::move(m_result);
    }

  private:
    // Null for the states that have no component of their own, which makes change_state() store
    // nothing when it leaves Init.
    std::optional<std::string>* field(State state) {
        switch (state) {
            case State::Protocol:
                return &m_result.protocol;
            case State::Username:
                return &m_result.username;
            case State::Password:
                return &m_result.password;
            case State::Hostname:
                return &m_result.hostname;
            case State::Port:
                return &m_result.port;
            case State::Pathname:
                return &m_result.pathname;
            case State::Search:
                return &m_result.search;
            case State::Hash:
                return &m_result.hash;
            default:
                return nullptr;
        }
    }

    static int rank(State s) { return static_cast<int>(s); }

    // Stores the text of the component being left, then fills in the ones jumped over, then moves
    // on. The text must be taken first, as it runs up to the current token. `skip` counts the
    // delimiter tokens to drop; the "/" of a pathname is kept with a skip of 0.
    void change_state(State next, size_t skip) {
        if (auto* f = field(m_state))
            *f = component_text();
        if (m_state != State::Init && next != State::Done) {
            const bool before_hostname = m_state == State::Protocol ||
                                         m_state == State::Authority ||
                                         m_state == State::Username || m_state == State::Password;
            // Reached when a protocol is followed directly by a path: "data:/x" gives an empty
            // hostname and the pathname "/x".
            if (before_hostname &&
                (next == State::Port || next == State::Pathname || next == State::Search ||
                 next == State::Hash) &&
                !m_result.hostname) {
                m_result.hostname = "";
            }
            if (rank(m_state) <= rank(State::Port) &&
                (next == State::Search || next == State::Hash) && !m_result.pathname) {
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            }
            if (rank(m_state) <= rank(State::Pathname) && next == State::Hash && !m_result.search) {
                m_result.search = "";
            }
        }
        m_state = next;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    // Unlike change_state(), stores nothing and keeps m_component_start, so the new state covers
    // the same text from its beginning.
    void rewind_and_set(State state) {
        rewind();
        m_state = state;
    }

    // Lets callers look past the end, as next_is_authority_slashes() does by up to two tokens;
    // they then get the last token. The list must not be empty.
    const Token& safe_token(size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    // The token type matters as well as the text: a character that the tokenizer took as pattern
    // syntax is no delimiter, while an escaped one with this value is.
    bool is_non_special_pattern_char(size_t index, char32_t value) const {
        const Token& token = safe_token(index);
        if (token.value.size() != 1 || token.value.front() != value)
            return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, '/') &&
               is_non_special_pattern_char(m_token_index + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, '/'); }
    // A "?" may also be the modifier that makes the part before it optional. After a name, regexp,
    // closed group or asterisk it is read that way, so "/:id?" stays a pathname while "/a?" starts
    // a search.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, '?'))
            return true;
        const Token& token = m_tokens[m_token_index];
        if (token.value != U"?")
            return false;
        if (m_token_index == 0)
            return true;
        const TokenType previous = safe_token(m_token_index - 1).type;
        return !(previous == TokenType::Name || previous == TokenType::Regexp ||
                 previous == TokenType::Close || previous == TokenType::Asterisk);
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, '#'); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::Open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, ']'); }

    // Token indices are offsets into m_input, so the text is cut from the original input with its
    // pattern syntax intact. The current token is excluded.
    std::string component_text() const {
        const size_t end = m_tokens[m_token_index].index;
        const size_t start = safe_token(m_component_start).index;
        return u32_to_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    // The protocol may itself be a pattern, such as "http{s}?", so it is compiled and matched
    // instead of being compared with a list of names.
    Result<void> compute_protocol_matches_special_scheme() {
        const Encoder encoder = canonicalize_protocol;
        LV_TRY_ASSIGN(auto component, compile_component(component_text(), encoder, Options{}));
        m_protocol_matches_special_scheme = matches_special_scheme(component);
        return {};
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    // The first two are positions in m_tokens, not character offsets.
    size_t m_component_start = 0, m_token_index = 0, m_token_increment = 1;
    size_t m_group_depth = 0, m_ipv6_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::Init;
};

}  // namespace

// Decoding first makes one element one code point; ill-formed bytes enter the pattern as U+FFFD.
Result<UrlPatternInit> parse_constructor_string(std::string_view pattern) {
    return ConstructorStringParser(utf8_to_u32(pattern)).run();
}

}  // namespace lv::url_pattern_internal
