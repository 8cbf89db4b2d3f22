#include "bridge/process_extension.h"

#include "bridge/command.h"
#include "bridge/runtime.h"

namespace lv::bridge {
namespace {

class Process final : public Extension {
  public:
    Process() {
        // Both answer right after asking: the answer reaches the page only if
        // it is quicker than the shell going down.
        m_commands.add("exit", Execution::Main, [](Invocation& invocation) -> Result<Body> {
            LV_TRY_ASSIGN(auto code, invocation.arg<int32_t>("code"));
            invocation.shell.lifecycle().exit(code);
            return Body();
        });
        m_commands.add("restart", Execution::Main, [](Invocation& invocation) -> Result<Body> {
            invocation.shell.lifecycle().restart();
            return Body();
        });
    }

    std::string name() const override { return "process"; }
    const CommandTable* commands() const override { return &m_commands; }

  private:
    CommandTable m_commands;
};

}  // namespace

std::unique_ptr<Extension> process_extension() {
    return std::make_unique<Process>();
}

}  // namespace lv::bridge
