/*
 * Reads the deep-link settings from JSON and fails at the first field that is repeated or has the
 * wrong type. Text goes through DuplicateNoting, which builds the value from parser events and
 * records repeated keys, since a finished JSON object can no longer show them. Reader then walks
 * the value and carries a JSON pointer along, with which it looks up the repeats for each record.
 * Both classes must therefore spell pointers alike, such as "/desktop/0" for the first record of a
 * list. A value that is already parsed takes the same path with no recorded repeats.
 */
#include "launch/deep_link_settings.h"

#include <map>
#include <set>

#include "bridge/args.h"

namespace lv::launch {
namespace {

// Keys given more than once in an object, by the JSON pointer of the object.
using Duplicates = std::map<std::string, std::vector<std::string>>;

// Builds the JSON value from parser events, noting keys that an object
// repeats (the value keeps the last of them).
class DuplicateNoting {
  public:
    Json root;
    Duplicates duplicates;
    std::string error;

    bool null() { return place(Json()); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(Json::number_integer_t v) { return place(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return place(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return place(v); }
    bool string(std::string& v) { return place(v); }
    bool binary(Json::binary_t& v) { return place(Json::binary(v)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        auto& frame = m_frames.back();
        // The key set belongs to this one object, so the same key in another object is no repeat.
        // A key given three times is noted twice.
        if (!frame.keys.insert(k).second)
            duplicates[frame.pointer].push_back(k);
        // Remembered for the value event that follows, which stores under this key.
        frame.key = k;
        return true;
    }
    // Returning false ends the parse, and sax_parse() returns false in turn.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        return false;
    }

  private:
    struct Frame {
        // Points into root. It stays valid while the frame is open, because only the innermost
        // container grows and its ancestors are not touched until it closes.
        Json* container;
        std::string pointer;
        std::set<std::string> keys;
        std::string key;
    };

    // JSON pointer escaping, one character at a time so that an inserted '~' is not escaped again:
    // "a/b~c" becomes "a~1b~0c".
    static std::string escape(std::string_view key) {
        std::string out;
        for (char c : key) {
            if (c == '~') {
                out += "~0";
            } else if (c == '/') {
                out += "~1";
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    std::string child_pointer() const {
        if (m_frames.empty())
            return "";
        const auto& frame = m_frames.back();
        if (frame.container->is_object())
            return frame.pointer + "/" + escape(frame.key);
        // The next element's index is the current size: with two elements in "/mobile" the third
        // gets "/mobile/2".
        return frame.pointer + "/" + std::to_string(frame.container->size());
    }

    Json* insert(Json value) {
        if (m_frames.empty()) {
            root = std::move(value);
            return &root;
        }
        auto& frame = m_frames.back();
        if (frame.container->is_object()) {
            auto& slot = (*frame.container)[frame.key];
            slot = std::move(value);
            return &slot;
        }
        frame.container->push_back(std::move(value));
        return &frame.container->back();
    }
    bool place(Json value) {
        insert(std::move(value));
        return true;
    }
    bool open(Json empty) {
        // Must come before insert(): afterwards the parent array would already count the new
        // container, and the index would be one too high.
        auto pointer = child_pointer();
        Json* container = insert(std::move(empty));
        m_frames.push_back({container, std::move(pointer), {}, {}});
        return true;
    }
    bool close() {
        // The container already sits in its parent, so closing only drops the frame.
        m_frames.pop_back();
        return true;
    }

    std::vector<Frame> m_frames;
};

Error invalid_type(const Json& value, std::string_view expected) {
    return Error{"invalid type: " + bridge::describe_json(value) + ", expected " +
                 std::string(expected)};
}

// A field of a record: its name and the other names it may be given under.
struct Field {
    std::string_view name;
    std::string_view alias;
};

class Reader {
  public:
    explicit Reader(const Duplicates& duplicates) : m_duplicates(duplicates) {}

    Result<DeepLinkSettings> settings(const Json& value) {
        DeepLinkSettings out;
        if (value.is_null())
            return out;
        if (!value.is_object())
            return std::unexpected(invalid_type(value, "struct Config"));
        LV_TRY(check_fields(value, "", {{"desktop", {}}, {"mobile", {}}}));
        // A null desktop counts as absent, whereas a null mobile below is a type error.
        if (auto it = value.find("desktop"); it != value.end() && !it->is_null()) {
            LV_TRY_ASSIGN(auto desktop, this->desktop(*it, "/desktop"));
            out.desktop = std::move(desktop);
        }
        if (auto it = value.find("mobile"); it != value.end()) {
            if (!it->is_array())
                return std::unexpected(invalid_type(*it, "a sequence"));
            for (size_t i = 0; i < it->size(); ++i) {
                LV_TRY_ASSIGN(auto domain,
                              associated_domain((*it)[i], "/mobile/" + std::to_string(i)));
                out.mobile.push_back(std::move(domain));
            }
        }
        return out;
    }

  private:
    // Either form of `desktop`. Like any untagged choice, it reports only that
    // no form fitted, not why.
    Result<std::vector<DesktopProtocol>> desktop(const Json& value, const std::string& pointer) {
        static const Error mismatch{
            "data did not match any variant of untagged enum DesktopProtocol"};
        if (value.is_object()) {
            auto one = protocol(value, pointer);
            // The specific error is dropped here, so a repeated "name" inside desktop is reported
            // as this mismatch and not as a duplicate field.
            if (!one)
                return std::unexpected(mismatch);
            return std::vector<DesktopProtocol>{std::move(*one)};
        }
        if (value.is_array()) {
            // An empty list is a valid choice and differs from an unset desktop, though both give
            // no schemes.
            std::vector<DesktopProtocol> list;
            for (size_t i = 0; i < value.size(); ++i) {
                auto one = protocol(value[i], pointer + "/" + std::to_string(i));
                if (!one)
                    return std::unexpected(mismatch);
                list.push_back(std::move(*one));
            }
            return list;
        }
        return std::unexpected(mismatch);
    }

    Result<DesktopProtocol> protocol(const Json& value, const std::string& pointer) {
        if (!value.is_object())
            return std::unexpected(invalid_type(value, "struct DesktopProtocol"));
        LV_TRY(check_fields(value, pointer,
                            {{"schemes", {}}, {"domains", {}}, {"name", {}}, {"role", {}}}));
        // A missing field keeps its default, so even an empty object is a valid record.
        DesktopProtocol out;
        LV_TRY(texts(value, {"schemes", {}}, out.schemes));
        LV_TRY(texts(value, {"domains", {}}, out.domains));
        LV_TRY(optional_text(value, "name", out.name));
        LV_TRY(optional_text(value, "role", out.role));
        return out;
    }

    Result<AssociatedDomain> associated_domain(const Json& value, const std::string& pointer) {
        if (!value.is_object())
            return std::unexpected(invalid_type(value, "struct AssociatedDomain"));
        // The calls below pick fields by index, so the order of this list matters. The hyphenated
        // names are accepted as aliases.
        const std::vector<Field> fields = {{"scheme", {}},
                                           {"host", {}},
                                           {"path", {}},
                                           {"pathPattern", "path-pattern"},
                                           {"pathPrefix", "path-prefix"},
                                           {"pathSuffix", "path-suffix"},
                                           {"appLink", "app-link"}};
        // Runs first so that find(), which prefers the name over the alias, cannot silently pass
        // over a second value.
        LV_TRY(check_fields(value, pointer, fields));
        AssociatedDomain out;
        LV_TRY(texts(value, fields[0], out.scheme));
        const Json* host = find(value, fields[1]);
        // host is the only required field, and its absence is noticed only after scheme has been
        // checked.
        if (!host)
            return fail("missing field `host`");
        if (!host->is_string())
            return std::unexpected(invalid_type(*host, "a string"));
        out.host = host->get<std::string>();
        LV_TRY(texts(value, fields[2], out.path));
        LV_TRY(texts(value, fields[3], out.path_pattern));
        LV_TRY(texts(value, fields[4], out.path_prefix));
        LV_TRY(texts(value, fields[5], out.path_suffix));
        if (const Json* flag = find(value, fields[6])) {
            if (!flag->is_boolean())
                return std::unexpected(invalid_type(*flag, "a boolean"));
            out.app_link = flag->get<bool>();
        }
        return out;
    }

    // A field given twice, literally or under two of its names, is refused.
    // Unknown keys are ignored.
    Result<void> check_fields(const Json& object, const std::string& pointer,
                              const std::vector<Field>& fields) {
        // Repeats are recorded by object, so only those at this very pointer are considered.
        if (auto it = m_duplicates.find(pointer); it != m_duplicates.end()) {
            for (const auto& key : it->second) {
                for (const auto& field : fields) {
                    if (key == field.name || (!field.alias.empty() && key == field.alias)) {
                        // Reports the main name even when the alias was repeated: "path-prefix"
                        // given twice is reported as pathPrefix.
                        return fail("duplicate field `" + std::string(field.name) + "`");
                    }
                }
            }
        }
        // The parser sees two names as different keys, so this case is not among the noted repeats
        // and is tested on the object itself.
        for (const auto& field : fields) {
            if (!field.alias.empty() && object.contains(field.name) &&
                object.contains(field.alias)) {
                return fail("duplicate field `" + std::string(field.name) + "`");
            }
        }
        return {};
    }

    static const Json* find(const Json& object, const Field& field) {
        if (auto it = object.find(field.name); it != object.end())
            return &*it;
        if (!field.alias.empty()) {
            if (auto it = object.find(field.alias); it != object.end())
                return &*it;
        }
        return nullptr;
    }

    // A list of texts; absent keeps the default.
    static Result<void> texts(const Json& object, const Field& field,
                              std::vector<std::string>& out) {
        const Json* value = find(object, field);
        if (!value)
            return {};
        if (!value->is_array())
            return std::unexpected(invalid_type(*value, "a sequence"));
        // A given list replaces the default and does not extend it: scheme ["myapp"] drops "https"
        // and "http", and [] leaves none.
        out.clear();
        for (const auto& item : *value) {
            if (!item.is_string())
                return std::unexpected(invalid_type(item, "a string"));
            out.push_back(item.get<std::string>());
        }
        return {};
    }

    static Result<void> optional_text(const Json& object, std::string_view key,
                                      std::optional<std::string>& out) {
        auto it = object.find(key);
        // Null is the same as absent here; in texts() it is a type error.
        if (it == object.end() || it->is_null())
            return {};
        if (!it->is_string())
            return std::unexpected(invalid_type(*it, "a string"));
        out = it->get<std::string>();
        return {};
    }

    const Duplicates& m_duplicates;
};

}  // namespace

std::vector<std::string> DeepLinkSettings::desktop_schemes() const {
    std::vector<std::string> out;
    if (!desktop)
        return out;
    for (const auto& protocol : *desktop) {
        // Schemes shared by several records appear several times; nothing here removes them.
        out.insert(out.end(), protocol.schemes.begin(), protocol.schemes.end());
    }
    return out;
}

Result<DeepLinkSettings> read_deep_link_settings(const Json& value) {
    // Empty, because a parsed object holds each key once. Two names of one field are still caught.
    // It is a named variable so that it outlives the Reader, which keeps a reference.
    const Duplicates none;
    return Reader(none).settings(value);
}

Result<DeepLinkSettings> read_deep_link_settings_text(std::string_view text) {
    DuplicateNoting builder;
    // Only parse_error() returns false, so builder.error is filled whenever this branch is taken.
    if (!Json::sax_parse(text, &builder))
        return fail(builder.error);
    return Reader(builder.duplicates).settings(builder.root);
}

}  // namespace lv::launch
