#pragma once

// Shared pieces of the command tests: a local page in window `main` that may
// call every command of the named extensions.
#include <string>

#include "config/config.h"
#include "tests/support/in_process.h"

namespace lv::test {

// Page helpers: call(cmd, args) settles to {ok} or {err}; pause(value)
// reports and waits for the test's window.next(); waitFor(check)
// polls an async condition until it holds (20 s at most); `what` names it,
// or is a function that describes it at the time of the failure.
inline const char* kCommandHelpers = R"(
  const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }))
  const call = (cmd, args) => settle(invoke('plugin:' + cmd, args))
  const value = async (cmd, args) => {
    const r = await call(cmd, args)
    if ('err' in r) throw new Error(cmd + ': ' + r.err)
    return r.ok
  }
  const waitFor = async (check, what) => {
    const end = Date.now() + 20000
    while (Date.now() < end) {
      if (await check()) return true
      await new Promise((r) => setTimeout(r, 20))
    }
    throw new Error('timed out waiting for ' + (typeof what === 'function' ? await what() : what))
  }
  // Reports `value`, then waits until the test runs window.next().
  const pause = (value) => {
    const resumed = new Promise((resolve) => { window.next = resolve })
    return report(value).then(() => resumed)
  }
  const fail = (e) => report({ failed: String(e) });
)";

// A shell whose main window shows `script` from shell://localhost/test.html,
// with every command of `extensions` granted to it.
inline ShellSetup command_page(const std::string& script, Reports& reports,
                               std::initializer_list<std::string_view> extensions) {
    auto config = config::make_config("http://127.0.0.1:9");
    config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                      "shell://localhost/test.html"};
    ShellSetup setup{.config = std::move(config), .reports = &reports};
    setup.pages["/test.html"] = html_page(std::string(kCommandHelpers) + script);
    setup.granted = every_command_of(extensions);
    return setup;
}

}  // namespace lv::test
