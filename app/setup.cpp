#include "app/setup.h"

#include "app/main_window.h"

namespace lv::app {

Result<void> setup_hook(bridge::Shell& /*shell*/) { return {}; }

void single_instance_callback(bridge::Shell& shell, std::vector<std::string> /*args*/,
                              std::string /*cwd*/) {
    show_main(shell);
}

}  // namespace lv::app
