/*
 * Turns the JSON arguments of window and webview commands into typed values, and turns sizes,
 * positions, monitors and themes back into JSON or text. The readers pass nested values to one
 * another through `read_as`, and a failure travels up as a Result, gaining the name of the field
 * on its way out of a record with optional fields. Window configurations and effects go through
 * OptionsReader, which remembers the first failure, so its status() has to be checked after the
 * last field. Pixel values keep the unit they arrived in and turn logical only when `to_logical`
 * is given a scale.
 */
#include "bridge/commands/window_values.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <utility>

#include "base/text.h"
#include "base/url.h"

namespace lv::bridge {
namespace {

// Picks the ArgReader specialization for T, so the helpers here and the readers below can nest: a
// window configuration reads its effects this way, and those read their colour.
template <class T>
Result<T> read_as(const Json& v) {
    return ArgReader<T>::read(v);
}

// A record member that must be present.
Result<const Json*> member(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end())
        return fail(std::string("missing field `") + key + "`");
    return &*it;
}

// {"Logical": inner} or {"Physical": inner}.
Result<std::pair<PixelUnit, const Json*>> unit_record(const Json& v, std::string_view what) {
    if (!v.is_object()) {
        return fail("invalid type: " + describe_json(v) + ", expected " + std::string(what) +
                    ": a record with one member, `Logical` or `Physical`");
    }
    // Exactly one member is allowed, since a record with both units would be ambiguous. This check
    // also rules out the empty record, for which begin() below would have nothing to refer to.
    if (v.size() != 1) {
        return fail("invalid value: a record of " + std::to_string(v.size()) +
                    " members, expected " + std::string(what) +
                    ": a record with one member, `Logical` or `Physical`");
    }
    // The member through an iterator of `v` itself: a reference into the
    // temporary that items() makes would dangle.
    const auto member = v.begin();
    const std::string& key = member.key();
    const Json& inner = member.value();
    if (key == "Logical")
        return std::pair{PixelUnit::Logical, &inner};
    if (key == "Physical")
        return std::pair{PixelUnit::Physical, &inner};
    return fail("unknown variant `" + key + "`, expected `Logical` or `Physical`");
}

// Two members of a pixel record: numbers when logical, integers of type I
// when physical.
template <class I>
Result<std::pair<double, double>> pixel_pair(PixelUnit unit, const Json& record, const char* a,
                                             const char* b) {
    if (!record.is_object()) {
        return fail("invalid type: " + describe_json(record) + ", expected a record of `" + a +
                    "` and `" + b + "`");
    }
    std::array<double, 2> out{};
    const char* keys[] = {a, b};
    for (int i = 0; i < 2; ++i) {
        LV_TRY_ASSIGN(auto value, member(record, keys[i]));
        // The unit picks the reader: 800.5 can be a logical width, while a physical one has to
        // satisfy the reader of the integer type I.
        if (unit == PixelUnit::Logical) {
            LV_TRY_ASSIGN(auto n, read_as<double>(*value));
            out[i] = n;
        } else {
            LV_TRY_ASSIGN(auto n, read_as<I>(*value));
            out[i] = static_cast<double>(n);
        }
    }
    return std::pair{out[0], out[1]};
}

// The leading `#` is optional. Short forms give one digit per channel and long forms two, in the
// order red, green, blue, alpha.
Result<platform::Color> color_from_text(const std::string& text) {
    std::string_view hex = text;
    if (hex.starts_with('#'))
        hex.remove_prefix(1);
    // Quotes `text` as it was given, including any `#`, rather than the shortened view.
    const auto bad = [&] {
        return fail("invalid color `" + text + "`, expected #RGB, #RGBA, #RRGGBB or #RRGGBBAA");
    };
    // Digits are checked before the length, so the arithmetic below never meets the negative value
    // that marks a character as no hex digit. Empty input passes this loop and is refused by the
    // length test.
    for (char c : hex) {
        if (hex_digit_value(c) < 0)
            return bad();
    }
    // Alpha starts at 255, so the forms without an alpha digit give an opaque colour.
    std::array<uint8_t, 4> channels{0, 0, 0, 255};
    // Multiplying by 17 repeats the digit: `8` becomes 8 * 17 = 136, the same as `88`. So `#f80`
    // gives 255, 136, 0 and alpha 255.
    if (hex.size() == 3 || hex.size() == 4) {
        for (size_t i = 0; i < hex.size(); ++i)
            channels[i] = static_cast<uint8_t>(hex_digit_value(hex[i]) * 17);
    } else if (hex.size() == 6 || hex.size() == 8) {
        // Each channel takes two digits, high one first: in `#11223380` the last pair is 8 * 16 +
        // 0 = 128, the alpha.
        for (size_t i = 0; i < hex.size() / 2; ++i) {
            channels[i] = static_cast<uint8_t>(hex_digit_value(hex[2 * i]) * 16 +
                                               hex_digit_value(hex[2 * i + 1]));
        }
    } else {
        return bad();
    }
    return platform::Color{channels[0], channels[1], channels[2], channels[3]};
}

// Maps a name to its value by exact, case-sensitive comparison. The list of expected names grows
// during the search, so it is complete by the time nothing has matched. Callers spell out E and N
// because they cannot be deduced from a nested braced list.
template <class E, size_t N>
Result<E> one_of(const Json& v, const std::array<std::pair<const char*, E>, N>& names) {
    LV_TRY_ASSIGN(auto text, read_as<std::string>(v));
    std::string expected;
    for (const auto& [name, value] : names) {
        if (text == name)
            return value;
        expected += expected.empty() ? "" : ", ";
        expected += std::string("`") + name + "`";
    }
    return fail("unknown variant `" + text + "`, expected one of " + expected);
}

// Reads the members of a window configuration record into WindowOptions.
class OptionsReader {
  public:
    explicit OptionsReader(const Json& record) : m_record(record) {}

    // An absent key leaves `out` at the default it already had. For an optional, null empties it,
    // even if its default held a value; for other types null is passed to the reader of T like any
    // value.
    template <class T>
    void field(const char* key, T& out) {
        if (!m_error.empty())
            return;
        auto it = m_record.find(key);
        if (it == m_record.end())
            return;
        // The branch is chosen at compile time, because reset() and `value_type` exist only for
        // the optional case.
        if constexpr (is_optional<T>::value) {
            if (it->is_null()) {
                out.reset();
                return;
            }
            auto value = read_as<typename T::value_type>(*it);
            if (!value)
                return failed(key, value.error());
            out = std::move(*value);
        } else {
            auto value = read_as<T>(*it);
            if (!value)
                return failed(key, value.error());
            out = std::move(*value);
        }
    }

    // A field read by `read` (a function from Json to Result<T>).
    template <class T, class F>
    void custom(const char* key, T& out, F read) {
        if (!m_error.empty())
            return;
        auto it = m_record.find(key);
        if (it == m_record.end() || it->is_null())
            return;
        auto value = read(*it);
        if (!value)
            return failed(key, value.error());
        out = std::move(*value);
    }

    // Must be called before the filled record is used: after a failure the fields read earlier are
    // set and the rest still hold their defaults.
    Result<void> status() const {
        if (m_error.empty())
            return {};
        return fail(m_error);
    }

  private:
    // Tells the optional fields from the others. It may stand below its use in field() because
    // member function bodies are compiled as if the class were complete.
    template <class T>
    struct is_optional : std::false_type {};
    template <class T>
    struct is_optional<std::optional<T>> : std::true_type {};

    // The prefix makes the message non-empty even when the inner one is empty, so an empty
    // `m_error` can stand for success. Nested records stack their prefixes, as in "field
    // `windowEffects`: field `state`: ...".
    void failed(const char* key, const Error& error) {
        m_error = std::string("field `") + key + "`: " + error.message;
    }

    const Json& m_record;
    std::string m_error;
};

// Sorts the text by whether it parses as a URL: http and https are External, other schemes
// CustomProtocol, and text that does not parse is App. Failure to parse is therefore no error;
// only a value that cannot be read as a string is. The text is kept as given in all three cases.
Result<config::WindowUrl> window_url(const Json& v) {
    LV_TRY_ASSIGN(auto text, read_as<std::string>(v));
    using Kind = config::WindowUrl::Kind;
    if (auto url = Url::parse(text)) {
        const auto scheme = url->scheme();
        const Kind kind =
            scheme == "http" || scheme == "https" ? Kind::External : Kind::CustomProtocol;
        return config::WindowUrl{kind, text};
    }
    return config::WindowUrl{Kind::App, text};
}

// Accepts three forms: false gives an empty optional, true enables the check with the margin left
// at its default, and a record of `width` and `height` enables it with that margin in logical
// pixels.
Result<std::optional<config::PreventOverflow>> prevent_overflow(const Json& v) {
    if (v.is_boolean()) {
        if (!v.get<bool>())
            return std::optional<config::PreventOverflow>();
        return config::PreventOverflow{.enabled = true};
    }
    // With the unit fixed to Logical both members are read as doubles, so the integer type named
    // here has no effect on the result.
    LV_TRY_ASSIGN(auto size, pixel_pair<uint32_t>(PixelUnit::Logical, v, "width", "height"));
    return config::PreventOverflow{.enabled = true,
                                   .margin = platform::LogicalSize{size.first, size.second}};
}

// Takes a bare record of `x` and `y`, without the unit wrapper that PositionValue requires.
Result<platform::LogicalPosition> logical_position(const Json& v) {
    LV_TRY_ASSIGN(auto xy, pixel_pair<int32_t>(PixelUnit::Logical, v, "x", "y"));
    return platform::LogicalPosition{xy.first, xy.second};
}

// The length is checked before the copy because the target is a fixed array: fewer bytes would
// leave zeros at its end, and more would run past it.
Result<std::array<uint8_t, 16>> data_store_identifier(const Json& v) {
    LV_TRY_ASSIGN(auto bytes, read_as<std::vector<uint8_t>>(v));
    if (bytes.size() != 16) {
        return fail("invalid length " + std::to_string(bytes.size()) +
                    ", expected an array of length 16");
    }
    std::array<uint8_t, 16> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace

// Physical pixels are divided by the scale, so a width of 1600 at scale 2 becomes 800. A logical
// size is returned unchanged whatever the scale. The scale must not be zero.
platform::LogicalSize SizeValue::to_logical(double scale) const {
    if (unit == PixelUnit::Logical)
        return {width, height};
    return {width / scale, height / scale};
}

platform::LogicalPosition PositionValue::to_logical(double scale) const {
    if (unit == PixelUnit::Logical)
        return {x, y};
    return {x / scale, y / scale};
}

double PixelLength::to_logical(double scale) const {
    return unit == PixelUnit::Logical ? value : value / scale;
}

// The unit is read first because it decides how the two members inside are read; it is then stored
// with them, since no scale factor is known at this point.
Result<SizeValue> ArgReader<SizeValue>::read(const Json& v) {
    LV_TRY_ASSIGN(auto record, unit_record(v, "a size"));
    LV_TRY_ASSIGN(auto wh, pixel_pair<uint32_t>(record.first, *record.second, "width", "height"));
    return SizeValue{record.first, wh.first, wh.second};
}

Result<PositionValue> ArgReader<PositionValue>::read(const Json& v) {
    LV_TRY_ASSIGN(auto record, unit_record(v, "a position"));
    LV_TRY_ASSIGN(auto xy, pixel_pair<int32_t>(record.first, *record.second, "x", "y"));
    return PositionValue{record.first, xy.first, xy.second};
}

// The inner value is a bare number rather than a record, so {"Logical": 12.5} is accepted and a
// physical length goes through the unsigned integer reader.
Result<PixelLength> ArgReader<PixelLength>::read(const Json& v) {
    LV_TRY_ASSIGN(auto record, unit_record(v, "a length"));
    if (record.first == PixelUnit::Logical) {
        LV_TRY_ASSIGN(auto n, read_as<double>(*record.second));
        return PixelLength{PixelUnit::Logical, n};
    }
    LV_TRY_ASSIGN(auto n, read_as<uint32_t>(*record.second));
    return PixelLength{PixelUnit::Physical, static_cast<double>(n)};
}

// Each limit carries its own unit, so one record may mix logical and physical lengths. Absent and
// null both leave a limit empty, and an empty record is valid. No check is made here that a
// minimum is below its maximum.
Result<SizeConstraints> ArgReader<SizeConstraints>::read(const Json& v) {
    if (!v.is_object()) {
        return fail("invalid type: " + describe_json(v) +
                    ", expected a record of size constraints");
    }
    SizeConstraints c;
    const std::pair<const char*, std::optional<PixelLength>*> fields[] = {
        {"minWidth", &c.min_width},
        {"minHeight", &c.min_height},
        {"maxWidth", &c.max_width},
        {"maxHeight", &c.max_height},
    };
    for (const auto& [key, out] : fields) {
        auto it = v.find(key);
        if (it == v.end() || it->is_null())
            continue;
        // The failure is handled by hand instead of by the macro so that the field name can be put
        // in front of it.
        auto length = read_as<PixelLength>(*it);
        if (!length)
            return fail(std::string("field `") + key + "`: " + length.error().message);
        *out = *length;
    }
    return c;
}

// The JSON kind selects the form. [255, 128, 0], {"red": 255, "green": 128, "blue": 0} and
// `#ff8000` name the same colour, and the list and text forms give it alpha 255.
Result<platform::Color> ArgReader<platform::Color>::read(const Json& v) {
    if (v.is_string())
        return color_from_text(v.get<std::string>());
    if (v.is_array()) {
        // The count is settled before the elements are read, so the indexing below stays in range.
        if (v.size() != 3 && v.size() != 4) {
            return fail("invalid length " + std::to_string(v.size()) +
                        ", expected a colour of three or four numbers from 0 to 255");
        }
        LV_TRY_ASSIGN(auto channels, read_as<std::vector<uint8_t>>(v));
        return platform::Color{(channels)[0], (channels)[1], (channels)[2],
                               channels.size() == 4 ? (channels)[3] : uint8_t{255}};
    }
    if (v.is_object()) {
        platform::Color c;
        const std::pair<const char*, uint8_t*> fields[] = {
            {"red", &c.red}, {"green", &c.green}, {"blue", &c.blue}, {"alpha", &c.alpha}};
        // Only an absent `alpha` is skipped, and the colour then keeps the alpha it was
        // constructed with. A null member counts as present and goes to the number reader.
        for (const auto& [key, out] : fields) {
            auto it = v.find(key);
            if (it == v.end()) {
                if (std::string_view(key) == "alpha")
                    continue;  // opaque by default
                return fail(std::string("missing field `") + key + "`");
            }
            LV_TRY_ASSIGN(auto n, read_as<uint8_t>(*it));
            *out = n;
        }
        return c;
    }
    return fail("invalid type: " + describe_json(v) +
                ", expected a colour: a string, a list of three or four numbers or a record");
}

Result<platform::Theme> ArgReader<platform::Theme>::read(const Json& v) {
    using platform::Theme;
    return one_of<Theme, 2>(v, {{{"light", Theme::Light}, {"dark", Theme::Dark}}});
}

Result<platform::ResizeEdge> ArgReader<platform::ResizeEdge>::read(const Json& v) {
    using E = platform::ResizeEdge;
    return one_of<E, 8>(v, {{{"East", E::East},
                             {"North", E::North},
                             {"NorthEast", E::NorthEast},
                             {"NorthWest", E::NorthWest},
                             {"South", E::South},
                             {"SouthEast", E::SouthEast},
                             {"SouthWest", E::SouthWest},
                             {"West", E::West}}});
}

// Names are matched with their capital letter, as for the resize edges, whereas the themes are
// lower case.
Result<platform::Attention> ArgReader<platform::Attention>::read(const Json& v) {
    using A = platform::Attention;
    return one_of<A, 2>(v, {{{"Critical", A::Critical}, {"Informational", A::Informational}}});
}

// Both members may be absent or null, so an empty record is a valid state.
Result<ProgressState> ArgReader<ProgressState>::read(const Json& v) {
    if (!v.is_object())
        return fail("invalid type: " + describe_json(v) + ", expected a progress state");
    ProgressState state;
    if (auto it = v.find("status"); it != v.end() && !it->is_null()) {
        // The numbers only fill the value slot that `one_of` needs; the lookup serves as a check
        // of the name, and the status is stored as text.
        const std::array<std::pair<const char*, int>, 5> statuses{
            {{"none", 0}, {"normal", 1}, {"indeterminate", 2}, {"paused", 3}, {"error", 4}}};
        if (auto s = one_of<int, 5>(*it, statuses); !s) {
            return fail("field `status`: " + s.error().message);
        }
        state.status = it->get<std::string>();
    }
    if (auto it = v.find("progress"); it != v.end() && !it->is_null()) {
        auto n = read_as<uint64_t>(*it);
        if (!n)
            return fail("field `progress`: " + n.error().message);
        state.progress = *n;
    }
    return state;
}

Result<config::WindowEffects> ArgReader<config::WindowEffects>::read(const Json& v) {
    if (!v.is_object())
        return fail("invalid type: " + describe_json(v) + ", expected window effects");
    config::WindowEffects effects;
    OptionsReader r(v);
    r.field("effects", effects.effects);
    // The state is checked against the three known names but kept as text, so the integers paired
    // with them are dropped.
    r.custom("state", effects.state, [](const Json& s) -> Result<std::optional<std::string>> {
        const std::array<std::pair<const char*, int>, 3> states{
            {{"followsWindowActiveState", 0}, {"active", 1}, {"inactive", 2}}};
        // The extra parentheses keep the comma in the template arguments from splitting the
        // macro's argument in two.
        LV_TRY((one_of<int, 3>(s, states)));
        return s.get<std::string>();
    });
    r.field("radius", effects.radius);
    r.field("color", effects.color);
    LV_TRY(r.status());
    return effects;
}

// A value that cannot be read as a string is an error, but an unknown name is not. Matching
// ignores case, so `HAND` and `hand` both give `pointer`.
Result<CursorName> ArgReader<CursorName>::read(const Json& v) {
    LV_TRY_ASSIGN(const auto text, read_as<std::string>(v));
    static constexpr std::pair<const char*, const char*> names[] = {
        {"default", "default"},
        {"crosshair", "crosshair"},
        {"hand", "pointer"},
        {"arrow", "default"},
        {"move", "move"},
        {"text", "text"},
        {"wait", "wait"},
        {"help", "help"},
        {"progress", "progress"},
        {"notAllowed", "not-allowed"},
        {"contextMenu", "context-menu"},
        {"cell", "cell"},
        {"verticalText", "vertical-text"},
        {"alias", "alias"},
        {"copy", "copy"},
        {"noDrop", "no-drop"},
        {"grab", "grab"},
        {"grabbing", "grabbing"},
        {"allScroll", "all-scroll"},
        {"zoomIn", "zoom-in"},
        {"zoomOut", "zoom-out"},
        {"eResize", "e-resize"},
        {"nResize", "n-resize"},
        {"neResize", "ne-resize"},
        {"nwResize", "nw-resize"},
        {"sResize", "s-resize"},
        {"seResize", "se-resize"},
        {"swResize", "sw-resize"},
        {"wResize", "w-resize"},
        {"ewResize", "ew-resize"},
        {"nsResize", "ns-resize"},
        {"neswResize", "nesw-resize"},
        {"nwseResize", "nwse-resize"},
        {"colResize", "col-resize"},
        {"rowResize", "row-resize"},
    };
    for (const auto& [name, css] : names) {
        if (strcasecmp(text.c_str(), name) == 0)
            return CursorName{css};
    }
    return CursorName{"default"};
}

// Fields are read in the order of the calls below, not in that of the JSON, so with several bad
// fields the error names the one listed first here. A new option needs a line before the status
// check, or its key is silently ignored.
Result<config::WindowOptions> ArgReader<config::WindowOptions>::read(const Json& v) {
    if (!v.is_object()) {
        return fail("invalid type: " + describe_json(v) +
                    ", expected a window configuration record");
    }
    config::WindowOptions o;
    OptionsReader r(v);
    r.field("label", o.label);
    r.field("create", o.create);
    // Fields whose JSON form differs from their stored type, or that accept only certain names, go
    // through custom(); null leaves them at their default.
    r.custom("url", o.url, window_url);
    r.field("userAgent", o.user_agent);
    r.field("dragDropEnabled", o.drag_drop_enabled);
    r.field("center", o.center);
    r.field("x", o.x);
    r.field("y", o.y);
    r.field("width", o.width);
    r.field("height", o.height);
    r.field("minWidth", o.min_width);
    r.field("minHeight", o.min_height);
    r.field("maxWidth", o.max_width);
    r.field("maxHeight", o.max_height);
    r.custom("preventOverflow", o.prevent_overflow, prevent_overflow);
    r.field("resizable", o.resizable);
    r.field("maximizable", o.maximizable);
    r.field("minimizable", o.minimizable);
    r.field("closable", o.closable);
    r.field("title", o.title);
    r.field("fullscreen", o.fullscreen);
    r.field("focus", o.focus);
    r.field("focusable", o.focusable);
    r.field("transparent", o.transparent);
    r.field("maximized", o.maximized);
    r.field("visible", o.visible);
    r.field("decorations", o.decorations);
    r.field("alwaysOnBottom", o.always_on_bottom);
    r.field("alwaysOnTop", o.always_on_top);
    r.field("visibleOnAllWorkspaces", o.visible_on_all_workspaces);
    r.field("contentProtected", o.content_protected);
    r.field("skipTaskbar", o.skip_taskbar);
    r.field("windowClassname", o.window_classname);
    r.field("theme", o.theme);
    r.custom("titleBarStyle", o.title_bar_style,
             [](const Json& s) -> Result<config::TitleBarStyle> {
                 using S = config::TitleBarStyle;
                 return one_of<S, 3>(s, {{{"Visible", S::Visible},
                                          {"Transparent", S::Transparent},
                                          {"Overlay", S::Overlay}}});
             });
    r.custom("trafficLightPosition", o.traffic_light_position, logical_position);
    r.field("hiddenTitle", o.hidden_title);
    r.field("acceptFirstMouse", o.accept_first_mouse);
    r.field("tabbingIdentifier", o.tabbing_identifier);
    r.field("additionalBrowserArgs", o.additional_browser_args);
    r.field("shadow", o.shadow);
    // Reads a whole nested record through the effects reader above, so one bad effect fails the
    // entire window configuration.
    r.field("windowEffects", o.window_effects);
    r.field("incognito", o.incognito);
    r.field("parent", o.parent);
    r.field("proxyUrl", o.proxy_url);
    r.field("zoomHotkeysEnabled", o.zoom_hotkeys_enabled);
    r.field("browserExtensionsEnabled", o.browser_extensions_enabled);
    r.field("useHttpsScheme", o.use_https_scheme);
    r.field("devtools", o.devtools);
    r.field("backgroundColor", o.background_color);
    r.custom(
        "backgroundThrottling", o.background_throttling,
        [](const Json& s) -> Result<config::BackgroundThrottling> {
            using B = config::BackgroundThrottling;
            return one_of<B, 3>(
                s,
                {{{"disabled", B::Disabled}, {"suspend", B::Suspend}, {"throttle", B::Throttle}}});
        });
    r.field("javascriptDisabled", o.javascript_disabled);
    r.field("allowLinkPreview", o.allow_link_preview);
    r.field("disableInputAccessoryView", o.disable_input_accessory_view);
    r.field("dataDirectory", o.data_directory);
    r.custom("dataStoreIdentifier", o.data_store_identifier, data_store_identifier);
    r.custom("scrollBarStyle", o.scroll_bar_style,
             [](const Json& s) -> Result<config::ScrollBarStyle> {
                 using S = config::ScrollBarStyle;
                 return one_of<S, 2>(
                     s, {{{"default", S::Default}, {"fluentOverlay", S::FluentOverlay}}});
             });
    r.field("activityName", o.activity_name);
    r.field("createdByActivityName", o.created_by_activity_name);
    r.field("requestedBySceneIdentifier", o.requested_by_scene_identifier);
    r.field("generalAutofillEnabled", o.general_autofill_enabled);
    // Without this check a bad field would yield a half-filled configuration that looks like
    // success.
    LV_TRY(r.status());
    return o;
}

// Any value other than Dark is reported as "light".
const char* theme_name(platform::Theme theme) {
    return theme == platform::Theme::Dark ? "dark" : "light";
}

// The result has no unit wrapper, so it cannot be passed back as a SizeValue as it stands: the
// caller has to put it under `Physical` first.
Json size_json(platform::PhysicalSize size) {
    return Json{{"width", size.width}, {"height", size.height}};
}

Json position_json(platform::PhysicalPosition position) {
    return Json{{"x", position.x}, {"y", position.y}};
}

// An unnamed monitor gets a null `name` rather than no member. Sizes and positions are in physical
// pixels, and `scaleFactor` is what a caller divides them by to get logical ones.
Json monitor_json(const platform::Monitor& m) {
    return Json{
        {"name", m.name ? Json(*m.name) : Json()},
        {"size", size_json(m.size)},
        {"position", position_json(m.position)},
        {"workArea",
         {{"position", position_json(m.work_area_position)},
          {"size", size_json(m.work_area_size)}}},
        {"scaleFactor", m.scale_factor},
    };
}

}  // namespace lv::bridge
