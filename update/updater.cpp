#include "update/updater.h"

namespace lv::update {
namespace {

class Updater final : public bridge::Extension {
public:
    std::string name() const override { return "updater"; }
};

}  // namespace

std::unique_ptr<bridge::Extension> updater_extension() { return std::make_unique<Updater>(); }

}  // namespace lv::update
