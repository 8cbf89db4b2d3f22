#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "bridge/args.h"
#include "bridge/resources.h"
#include "platform/types.h"

namespace lv::bridge {

// An image kept for a page in its resource table.
class ImageResource final : public Resource {
  public:
    explicit ImageResource(platform::Image image) : m_image(std::move(image)) {}
    const platform::Image& image() const { return m_image; }

  private:
    platform::Image m_image;
};

// An image argument as the page gave it: a resource id of an image, RGBA
// pixels with their size, or a file path or encoded file bytes, which this
// shell cannot decode.
struct ImageValue {
    enum class Kind { Resource, Rgba, Path, Bytes };
    Kind kind = Kind::Rgba;
    uint32_t rid = 0;
    std::shared_ptr<const platform::Image> rgba;
};

// RGBA pixels with their size; the byte count must be width * height * 4 and
// neither side may be 0. The error is an argument error's detail.
Result<platform::Image> rgba_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);

template <>
struct ArgReader<ImageValue> {
    static Result<ImageValue> read(const Json& v);
};

// The pixels of `value`: an image of `table` for a resource id ("The resource
// id {} is invalid." when there is none), and for a path or bytes "expected
// RGBA image data, found a file path" ("raw bytes").
Result<std::shared_ptr<const platform::Image>> resolve_image(const ImageValue& value,
                                                             const ResourceTable& table);

}  // namespace lv::bridge
