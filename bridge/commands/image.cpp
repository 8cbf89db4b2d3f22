/*
 * Lets pages create images from raw RGBA pixels and read them back by resource id. The new command
 * stores the image in the calling webview's resource table and returns its id, which rgba and size
 * then look up in that same table. Commands that would need a decoder are still registered, so
 * that calling them gives an explanation.
 */
#include "bridge/commands/core.h"
#include "bridge/commands/image_value.h"
#include "bridge/resources.h"

namespace lv::bridge {
namespace {

// The shared pointer keeps the image alive for the rest of the command, whatever happens to its
// table entry.
Result<std::shared_ptr<ImageResource>> image_arg(Invocation& call) {
    LV_TRY_ASSIGN(auto rid, call.arg<uint32_t>("rid"));
    return call.resources().get<ImageResource>(rid);
}

// No image decoder is built in, so encoded images cannot be read.
CommandHandler refuse_decoding(std::string command) {
    return [command = std::move(command)](Invocation&) -> Result<Body> {
        return fail("the image command `" + command +
                    "` is available only when ICO or PNG image decoding is built into the shell, "
                    "and it is not");
    };
}

}  // namespace

std::unique_ptr<Extension> image_extension() {
    CommandTable commands;
    commands.add("new", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto rgba, call.arg<std::vector<uint8_t>>("rgba"));
        LV_TRY_ASSIGN(auto width, call.arg<uint32_t>("width"));
        LV_TRY_ASSIGN(auto height, call.arg<uint32_t>("height"));
        auto image = rgba_image(std::move(rgba), width, height);
        // Any mismatch is reported under the rgba key, even when width or height is the wrong one.
        if (!image)
            return call.arg_error("rgba", image.error().message);
        return Json(call.resources().add(std::make_shared<ImageResource>(std::move(*image))));
    });
    commands.add("rgba", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto image, image_arg(call));
        return Json(image->image().rgba);
    });
    commands.add("size", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto image, image_arg(call));
        // The nested braces build a JSON object, because each inner pair starts with a string.
        return Json{{"width", image->image().width}, {"height", image->image().height}};
    });
    commands.add("from_bytes", Execution::Main, refuse_decoding("from_bytes"));
    commands.add("from_path", Execution::Main, refuse_decoding("from_path"));
    return std::make_unique<CoreExtension>("image", std::move(commands));
}

}  // namespace lv::bridge
