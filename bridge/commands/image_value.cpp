/*
 * Reads an image argument in any of its accepted JSON forms and later turns it into pixels.
 * Reading needs no resource table, so a resource id is only recorded there; resolve_image looks it
 * up once the table is at hand. Paths and file bytes are recognised as forms but refused at that
 * second step.
 */
#include "bridge/commands/image_value.h"

namespace lv::bridge {

Result<platform::Image> rgba_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height) {
    const uint64_t expected = uint64_t{width} * height * 4;
    // A 2 by 3 image needs exactly 24 bytes. Zero sides are tested separately, since an empty
    // buffer would otherwise match them.
    if (width == 0 || height == 0 || rgba.size() != expected) {
        return fail("invalid image: " + std::to_string(width) + " by " + std::to_string(height) +
                    " pixels need " + std::to_string(expected) + " bytes of RGBA data, found " +
                    std::to_string(rgba.size()));
    }
    return platform::Image{std::move(rgba), width, height};
}

Result<ImageValue> ArgReader<ImageValue>::read(const Json& v) {
    ImageValue value;
    if (v.is_string()) {
        // Only the kind is kept, not the path text, because resolve_image refuses paths anyway.
        value.kind = ImageValue::Kind::Path;
        return value;
    }
    if (v.is_array()) {
        // The elements are checked and then dropped, so a malformed array fails here rather than
        // as a refused image.
        LV_TRY(ArgReader<std::vector<uint8_t>>::read(v));
        value.kind = ImageValue::Kind::Bytes;
        return value;
    }
    if (v.is_number()) {
        LV_TRY_ASSIGN(auto rid, ArgReader<uint32_t>::read(v));
        value.kind = ImageValue::Kind::Resource;
        value.rid = rid;
        return value;
    }
    if (v.is_object()) {
        // Presence is checked before the at() calls below, which throw on a missing key. The error
        // names the first one missing: a record with only width reports rgba.
        for (const char* key : {"rgba", "width", "height"}) {
            if (!v.contains(key))
                return fail(std::string("missing field `") + key + "`");
        }
        LV_TRY_ASSIGN(auto bytes, ArgReader<std::vector<uint8_t>>::read(v.at("rgba")));
        LV_TRY_ASSIGN(auto width, ArgReader<uint32_t>::read(v.at("width")));
        LV_TRY_ASSIGN(auto height, ArgReader<uint32_t>::read(v.at("height")));
        LV_TRY_ASSIGN(auto image, rgba_image(std::move(bytes), width, height));
        value.kind = ImageValue::Kind::Rgba;
        // Held by shared pointer to const, so copies of the value and the resolved image share one
        // pixel buffer.
        value.rgba = std::make_shared<const platform::Image>(std::move(image));
        return value;
    }
    return fail("invalid type: " + describe_json(v) +
                ", expected an image: a resource id, a record of rgba, width and height, a file "
                "path or file bytes");
}

Result<std::shared_ptr<const platform::Image>> resolve_image(const ImageValue& value,
                                                             const ResourceTable& table) {
    switch (value.kind) {
        case ImageValue::Kind::Resource: {
            LV_TRY_ASSIGN(auto image, table.get<ImageResource>(value.rid));
            // Shares the table's object, which stays alive while used here.
            return std::shared_ptr<const platform::Image>(image, &image->image());
        }
        case ImageValue::Kind::Rgba:
            return value.rgba;
        case ImageValue::Kind::Path:
            return fail("expected RGBA image data, found a file path");
        case ImageValue::Kind::Bytes:
            return fail("expected RGBA image data, found raw bytes");
    }
    // Reached only if kind holds none of the listed values.
    return fail("expected RGBA image data");
}

}  // namespace lv::bridge
