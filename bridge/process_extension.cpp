#include "bridge/process_extension.h"

namespace lv::bridge {
namespace {

class Process final : public Extension {
public:
    std::string name() const override { return "process"; }
};

}  // namespace

std::unique_ptr<Extension> process_extension() { return std::make_unique<Process>(); }

}  // namespace lv::bridge
