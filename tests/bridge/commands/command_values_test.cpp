// Readers of the values that window, webview and image commands take.
#include <gtest/gtest.h>

#include "bridge/commands/image_value.h"
#include "bridge/commands/window_values.h"

namespace lv::bridge {
namespace {

// Folds the outcome of a read into one string, `ok` or the error message, so that a test can
// compare either with a single EXPECT_EQ.
template <class T>
std::string error_of(const char* json) {
    auto r = ArgReader<T>::read(Json::parse(json));
    return r ? "ok" : r.error().message;
}

TEST(ImageValues, ReadEveryShapeAndRefuseWhatCannotBeDecoded) {
    ResourceTable table;
    // The table chooses the id, so the cases below are built from `rid` instead of a fixed number.
    // Only one resource is added, which makes `rid + 1` an id the table does not know.
    const uint32_t rid =
        table.add(std::make_shared<ImageResource>(platform::Image{{1, 2, 3, 4}, 1, 1}));
    struct Case {
        std::string json;
        std::string expected;  // the pixels' first byte and size, or the error
    };
    // The byte count must be width * height * 4: 2 by 1 needs the 8 bytes given, while 1 by 1
    // needs 4 and is refused with 3. The 0 by 0 record has a matching count, 0 of 0, and is
    // refused all the same, so an empty image never counts as valid.
    const Case cases[] = {
        {std::to_string(rid), "1 1x1"},
        {R"({"rgba":[9,8,7,6,5,4,3,2],"width":2,"height":1})", "9 2x1"},
        {R"("/tmp/icon.png")", "expected RGBA image data, found a file path"},
        {R"([137,80,78,71])", "expected RGBA image data, found raw bytes"},
        {std::to_string(rid + 1), "The resource id " + std::to_string(rid + 1) + " is invalid."},
        {R"({"rgba":[1,2,3],"width":1,"height":1})",
         "invalid image: 1 by 1 pixels need 4 bytes of RGBA data, found 3"},
        {R"({"rgba":[],"width":0,"height":0})",
         "invalid image: 0 by 0 pixels need 0 bytes of RGBA data, found 0"},
        {R"({"rgba":[1,2,3,4],"width":1})", "missing field `height`"},
        {R"({"rgba":[1,2,3,256],"width":1,"height":1})",
         "invalid value: integer `256`, expected u8"},
        {R"([1,-2])", "invalid value: integer `-2`, expected u8"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"true",
         "invalid type: boolean `true`, expected an image: a resource id, a record of rgba, width "
         "and "
         "height, a file path or file bytes"},
    };
    // A case can fail in two stages, when the JSON is read into an ImageValue and when that value
    // is resolved against the resource table. Both messages go into `got`, so the table of cases
    // need not say which stage refuses.
    for (const auto& c : cases) {
        auto value = ArgReader<ImageValue>::read(Json::parse(c.json));
        std::string got;
        if (!value) {
            // `image` is declared in the condition and stays in scope in the final else, which is
            // reached only when it holds an image.
            got = value.error().message;
        } else if (auto image = resolve_image(*value, table); !image) {
            got = image.error().message;
        } else {
            // Reading `rgba[0]` needs at least one byte of pixels. The empty record among the
            // cases is expected to end in an error before it gets here.
            got = std::to_string((*image)->rgba[0]) + " " + std::to_string((*image)->width) + "x" +
                  std::to_string((*image)->height);
        }
        EXPECT_EQ(got, c.expected) << c.json;
    }
}

TEST(WindowValues, SizesAndPositionsConvertByTheScaleFactor) {
    auto logical =
        ArgReader<SizeValue>::read(Json::parse(R"({"Logical":{"width":800,"height":600.5}})"));
    ASSERT_TRUE(logical);
    // A logical size is already in the unit asked for, so the scale factor of 2 leaves it alone,
    // fraction included.
    EXPECT_EQ(logical->to_logical(2), (platform::LogicalSize{800, 600.5}));
    auto physical =
        ArgReader<SizeValue>::read(Json::parse(R"({"Physical":{"width":800,"height":600}})"));
    ASSERT_TRUE(physical);
    // Physical pixels are divided by the scale factor: 800 / 2 = 400 and 600 / 2 = 300.
    EXPECT_EQ(physical->to_logical(2), (platform::LogicalSize{400, 300}));
    auto position = ArgReader<PositionValue>::read(Json::parse(R"({"Physical":{"x":-10,"y":20}})"));
    ASSERT_TRUE(position);
    // Positions may be negative, unlike sizes, and keep their sign through the division: -10 / 2 =
    // -5.
    EXPECT_EQ(position->to_logical(2), (platform::LogicalPosition{-5, 10}));

    // Physical sizes are whole unsigned numbers, so 1.5 is refused here although the logical
    // height of 600.5 was accepted above.
    EXPECT_EQ(error_of<SizeValue>(R"({"Physical":{"width":1.5,"height":2}})"),
              "invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(error_of<SizeValue>(R"({"Logical":{"width":1}})"), "missing field `height`");
    EXPECT_EQ(error_of<SizeValue>(R"({"Dip":{"width":1,"height":1}})"),
              "unknown variant `Dip`, expected `Logical` or `Physical`");
    // With both units present there is no telling which one is meant, so the record is refused
    // instead of one member winning.
    EXPECT_EQ(error_of<SizeValue>(
                  R"({"Logical":{"width":1,"height":1},"Physical":{"width":1,"height":1}})"),
              "invalid value: a record of 2 members, expected a size: a record with one member, "
              "`Logical` "
              "or `Physical`");
    // 3000000000 would fit an unsigned 32-bit number but is above 2147483647, the largest i32.
    // Physical positions are signed, so their upper limit is the lower one.
    EXPECT_EQ(error_of<PositionValue>(R"({"Physical":{"x":1,"y":3000000000}})"),
              "invalid value: integer `3000000000`, expected i32");

    // Each constraint carries its own unit, so one record can mix them. At a scale of 2 the
    // physical 300 becomes 150 and the logical 500 stays 500.
    auto constraints = ArgReader<SizeConstraints>::read(
        Json::parse(R"({"minWidth":{"Physical":300},"maxHeight":{"Logical":500}})"));
    ASSERT_TRUE(constraints);
    EXPECT_EQ(constraints->min_width->to_logical(2), 150);
    // A constraint the record leaves out stays empty, which keeps "no limit given" apart from a
    // limit of zero.
    EXPECT_FALSE(constraints->min_height);
    EXPECT_EQ(constraints->max_height->to_logical(2), 500);
}

TEST(WindowValues, ColoursInEveryForm) {
    using platform::Color;
    // The leading # is optional. In the short forms each digit is doubled, so `f80` reads as ff,
    // 88, 00, which is 255, 136, 0. Where alpha is left out, in any of the forms, it is 255.
    const std::pair<const char*, Color> colours[] = {
        {R"("#ff8000")", {255, 128, 0, 255}},
        {R"("ff800080")", {255, 128, 0, 128}},
        {R"("#f80")", {255, 136, 0, 255}},
        {R"("#f808")", {255, 136, 0, 136}},
        {"[1,2,3]", {1, 2, 3, 255}},
        {"[1,2,3,4]", {1, 2, 3, 4}},
        {R"({"red":1,"green":2,"blue":3,"alpha":4})", {1, 2, 3, 4}},
        {R"({"red":1,"green":2,"blue":3})", {1, 2, 3, 255}},
    };
    for (const auto& [json, colour] : colours) {
        auto read = ArgReader<Color>::read(Json::parse(json));
        // The streamed message is evaluated only when the assertion fails, so `error()` is not
        // called on a read that succeeded.
        ASSERT_TRUE(read) << json << ": " << read.error().message;
        EXPECT_EQ(*read, colour) << json;
    }
    // Only 3, 4, 6 or 8 digits make a colour. Five are refused, neither cut short nor padded.
    EXPECT_EQ(error_of<Color>(R"("#12345")"),
              "invalid color `#12345`, expected #RGB, #RGBA, #RRGGBB or #RRGGBBAA");
    EXPECT_EQ(error_of<Color>("[1,2]"),
              "invalid length 2, expected a colour of three or four numbers from 0 to 255");
    EXPECT_EQ(error_of<Color>(R"({"red":1,"green":2})"), "missing field `blue`");
}

TEST(WindowValues, NamedValues) {
    // Names are matched with their case: `dark` is a theme and `Dark` is not. Each enumeration
    // keeps its own spelling, so resize edges and attention kinds begin with a capital.
    EXPECT_EQ(error_of<platform::Theme>(R"("dark")"), "ok");
    EXPECT_EQ(error_of<platform::Theme>(R"("Dark")"),
              "unknown variant `Dark`, expected one of `light`, `dark`");
    EXPECT_EQ(error_of<platform::ResizeEdge>(R"("SouthEast")"), "ok");
    EXPECT_EQ(error_of<platform::Attention>(R"("Urgent")"),
              "unknown variant `Urgent`, expected one of `Critical`, `Informational`");
    EXPECT_EQ(error_of<ProgressState>(R"({"status":"paused","progress":40})"), "ok");
    // An error inside a record is prefixed with the member it came from, here `status`.
    EXPECT_EQ(error_of<ProgressState>(R"({"status":"done"})"),
              "field `status`: unknown variant `done`, expected one of `none`, `normal`, "
              "`indeterminate`, "
              "`paused`, `error`");

    // Cursor names are matched without regard to case, as NOTALLOWED and nwseResize show. A name
    // that is not known gives the `default` cursor instead of an error, unlike the enumerations
    // above.
    const std::pair<const char*, const char*> cursors[] = {
        {"hand", "pointer"},   {"NOTALLOWED", "not-allowed"}, {"nwseResize", "nwse-resize"},
        {"banana", "default"}, {"Arrow", "default"},
    };
    for (const auto& [name, css] : cursors) {
        EXPECT_EQ(ArgReader<CursorName>::read(Json(name))->css, css) << name;
    }
}

TEST(WindowValues, AWindowRecordTakesTheConfigurationFieldNames) {
    // The record includes a member that no option has, `unknownField`, and must still be read:
    // unknown members are passed over, while known ones of a wrong type are refused, as the end of
    // this test checks.
    auto options = ArgReader<config::WindowOptions>::read(Json::parse(R"({
        "label": "second", "url": "page.html", "width": 400, "height": 300, "minWidth": 200,
        "resizable": false, "title": "Second", "alwaysOnTop": true, "theme": "dark",
        "backgroundColor": "#102030", "titleBarStyle": "Overlay", "parent": "main",
        "dataStoreIdentifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15], "unknownField": 1 })"));
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->label, "second");
    // A URL without a scheme is taken as a page of the app and its text is kept as written.
    EXPECT_EQ(options->url, (config::WindowUrl{config::WindowUrl::Kind::App, "page.html"}));
    EXPECT_EQ(options->width, 400);
    EXPECT_EQ(options->min_width, 200);
    // Only `minWidth` was given. The height limit stays empty and is not filled in from it.
    EXPECT_FALSE(options->min_height);
    EXPECT_FALSE(options->resizable);
    EXPECT_TRUE(options->maximizable);  // the record's default
    EXPECT_EQ(options->title, "Second");
    EXPECT_TRUE(options->always_on_top);
    EXPECT_EQ(options->theme, platform::Theme::Dark);
    EXPECT_EQ(options->background_color, (platform::Color{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(options->title_bar_style, config::TitleBarStyle::Overlay);
    EXPECT_EQ(options->parent, "main");
    // The identifier must have exactly 16 bytes. The values run from 0 to 15, so the last element
    // equals its own index.
    EXPECT_EQ((*options->data_store_identifier)[15], 15);

    auto external =
        ArgReader<config::WindowOptions>::read(Json::parse(R"({"url":"https://example.com/x"})"));
    // The scheme decides the kind: https gives External, and the `shell` scheme below gives
    // CustomProtocol.
    EXPECT_EQ(external->url.kind, config::WindowUrl::Kind::External);
    // The record had no label, so this is the default one.
    EXPECT_EQ(external->label, "main");
    auto custom =
        ArgReader<config::WindowOptions>::read(Json::parse(R"({"url":"shell://localhost/a"})"));
    EXPECT_EQ(custom->url.kind, config::WindowUrl::Kind::CustomProtocol);

    EXPECT_EQ(error_of<config::WindowOptions>(R"({"width":"wide"})"),
              "field `width`: invalid type: string \"wide\", expected f64");
    EXPECT_EQ(error_of<config::WindowOptions>(R"({"dataStoreIdentifier":[1,2]})"),
              "field `dataStoreIdentifier`: invalid length 2, expected an array of length 16");
    // The value as a whole has the wrong type, so the message has no field prefix, unlike the two
    // above.
    EXPECT_EQ(error_of<config::WindowOptions>("[]"),
              "invalid type: sequence, expected a window configuration record");
}

}  // namespace
}  // namespace lv::bridge
