#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace lv::bridge {

class Runtime;
class CommandTable;

// A named unit of page commands and life-cycle hooks, registered with the
// shell before it is built.
class Extension {
  public:
    virtual ~Extension() = default;

    // Unique name; page commands address it as "plugin:" + name + "|" + command.
    virtual std::string name() const = 0;

    // Main thread, while the shell is built, in registration order. `settings`
    // is this extension's entry of the configuration's extension settings, or
    // null. A failure stops start-up.
    virtual Result<void> initialize(Runtime& /*shell*/, const Json& /*settings*/) { return {}; }

    // Script run in every page, or empty.
    virtual std::string init_script() const { return {}; }

    // The commands pages may call, or null when the extension offers none.
    virtual const CommandTable* commands() const { return nullptr; }

    // Main thread. The event loop has ended, or start-up failed after this
    // extension was initialised; the process is about to exit.
    virtual void on_exit(Runtime& /*shell*/) {}
};

}  // namespace lv::bridge
