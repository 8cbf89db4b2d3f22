#include "launch/single_instance.h"

namespace lv::launch {
namespace {

class SingleInstance final : public bridge::Extension {
public:
    explicit SingleInstance(SingleInstanceCallback callback) : m_callback(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }

private:
    SingleInstanceCallback m_callback;
};

}  // namespace

std::unique_ptr<bridge::Extension> single_instance_extension(SingleInstanceCallback callback) {
    return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace lv::launch
