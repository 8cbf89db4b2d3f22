// A remote grant in the real program: the test application's capabilities
// (tests/testapp/capabilities.json) let pages under /granted/ of a local test
// server, on any port, read the app version. Pages at another path, or on
// another origin, are refused it, and every other command stays refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"

namespace lv::test {
namespace {

using Json = nlohmann::json;

// Calls a few commands, reports the outcomes under /report/<tag>, then moves
// on: from /granted/ on 127.0.0.1 to /other/ on the same origin, from there to
// /granted/ on localhost (another origin of the same server).
const char* kPage = R"(<script>
  const invoke = window.__SHELL_INTERNALS__.invoke
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }))
  ;(async () => {
    const out = {
      version: await settle(invoke('plugin:app|version')),
      name: await settle(invoke('plugin:app|name')),
      getCurrent: await settle(invoke('plugin:deep-link|get_current')),
      listen: await settle(invoke('plugin:event|listen', { event: 'x', target: { kind: 'Any' }, handler: 1 })),
      innerSize: await settle(invoke('plugin:window|inner_size')),
      restart: await settle(invoke('plugin:process|restart')),
      check: await settle(invoke('plugin:updater|check')),
      appCommand: await settle(invoke('my_command')),
    }
    const here = location.hostname === '127.0.0.1'
      ? (location.pathname.startsWith('/granted/') ? 'granted' : 'other') : 'foreign'
    await fetch('/report/' + here, { method: 'POST', body: JSON.stringify(out) })
    if (here === 'granted') location.href = '/other/page'
    else if (here === 'other') location.href = 'http://localhost:' + location.port + '/granted/page'
  })()
</script>)";

TEST(RemoteGrants, OnlyPagesThePatternMatchesCallTheGrantedCommand) {
    HttpServer server([](const HttpServer::Request& r) {
        HttpServer::Response response;
        if (r.target.ends_with("/page"))
            response.body = kPage;
        return response;
    });
    auto app =
        start_app({.origin = server.origin(), .main_url = server.origin() + "/granted/page"});
    ASSERT_TRUE(server.wait_for_request("/report/granted")) << app->stderr_text();
    ASSERT_TRUE(server.wait_for_request("/report/other")) << app->stderr_text();
    ASSERT_TRUE(server.wait_for_request("/report/foreign")) << app->stderr_text();
    std::map<std::string, Json> reports;
    for (const auto& r : server.requests()) {
        if (r.target.starts_with("/report/"))
            reports[r.target.substr(8)] = Json::parse(r.body);
    }
    const auto refused = [](const char* command) {
        return Json{{"err", "Command " + std::string(command) + " not allowed by ACL"}};
    };
    EXPECT_EQ(reports["granted"]["version"], Json({{"ok", "0.1.0"}}));
    EXPECT_EQ(reports["other"]["version"], refused("plugin:app|version"));
    EXPECT_EQ(reports["foreign"]["version"], refused("plugin:app|version"));
    for (const char* page : {"granted", "other", "foreign"}) {
        SCOPED_TRACE(page);
        const Json& out = reports[page];
        EXPECT_EQ(out["name"], refused("plugin:app|name"));
        EXPECT_EQ(out["getCurrent"], refused("plugin:deep-link|get_current"));
        EXPECT_EQ(out["listen"], refused("plugin:event|listen"));
        EXPECT_EQ(out["innerSize"], refused("plugin:window|inner_size"));
        EXPECT_EQ(out["restart"], refused("plugin:process|restart"));
        EXPECT_EQ(out["check"], refused("plugin:updater|check"));
        EXPECT_EQ(out["appCommand"], refused("my_command"));
    }
}

}  // namespace
}  // namespace lv::test
