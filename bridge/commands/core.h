#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/command.h"
#include "bridge/extension.h"

namespace lv::bridge {

// An extension of the shell itself: a name, its commands and its page script.
class CoreExtension final : public Extension {
  public:
    CoreExtension(std::string name, CommandTable commands, std::string script = {})
        : m_name(std::move(name)), m_commands(std::move(commands)), m_script(std::move(script)) {}
    std::string name() const override { return m_name; }
    std::string init_script() const override { return m_script; }
    const CommandTable* commands() const override { return &m_commands; }

  private:
    std::string m_name;
    CommandTable m_commands;
    std::string m_script;
};

// The shell's own extensions, in the order the shell adds them.
std::vector<std::unique_ptr<Extension>> core_extensions(const std::string& os_name);

std::unique_ptr<Extension> path_extension();
std::unique_ptr<Extension> event_extension();
std::unique_ptr<Extension> window_extension(const std::string& os_name);
std::unique_ptr<Extension> webview_extension();
std::unique_ptr<Extension> app_extension();
std::unique_ptr<Extension> resources_extension();
std::unique_ptr<Extension> image_extension();
std::unique_ptr<Extension> menu_extension();
std::unique_ptr<Extension> tray_extension();
std::unique_ptr<Extension> channel_extension();

// `create` of the window extension, also `create_webview_window`: a new window
// with its webview from the `options` argument (a window configuration record).
enum class CreatedObject { Window, WebviewWindow };
Result<Body> create_window_command(Invocation& call, CreatedObject object);

// Main thread. How many menus made by pages with a handler are alive and
// hear activations of their items.
size_t page_menu_handler_count(Runtime& shell);

// The version of the webview shell itself.
inline constexpr const char* kShellVersion = "1.0.0";

}  // namespace lv::bridge
