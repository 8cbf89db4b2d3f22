#include "launch/deep_link.h"

namespace lv::launch {
namespace {

class DeepLink final : public bridge::Extension {
public:
    std::string name() const override { return "deep-link"; }
};

}  // namespace

std::unique_ptr<bridge::Extension> deep_link_extension() { return std::make_unique<DeepLink>(); }

}  // namespace lv::launch
