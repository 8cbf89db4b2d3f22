#include "app/setup.h"

#include "app/main_window.h"
#include "app/tray.h"

namespace lv::app {

Result<void> setup_hook(bridge::Shell& shell) {
    if (auto ok = setup_tray(shell); !ok) return ok;
    return {};
}

void single_instance_callback(bridge::Shell& shell, std::vector<std::string> /*args*/,
                              std::string /*cwd*/) {
    show_main(shell);
}

}  // namespace lv::app
