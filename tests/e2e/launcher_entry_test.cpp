#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/commands_support.h"
#include "tests/support/launcher_entry_listener.h"

namespace lv::test {
namespace {

std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

Json entry(std::optional<int64_t> count, std::optional<double> progress) {
    return Json{{"count", count.value_or(0)},
                {"count-visible", count.has_value()},
                {"progress", progress.value_or(0.0)},
                {"progress-visible", progress.has_value()}};
}

// Badges and progress reach the dock as launcher-entry updates of the
// application's desktop entry, in the order the page set them, and a dock
// that asks later gets the last state.
TEST(LauncherEntry, BadgeAndProgressCommandsReachTheDockInOrder) {
    LauncherEntryListener dock(bus_address());
    Reports reports;
    auto setup = command_page(R"(
      (async () => {
        const w = (cmd, value) => call('window|' + cmd, { value })
        report([
          await w('set_badge_count', 3),
          await w('set_progress_bar', { status: 'normal', progress: 50 }),
          await w('set_badge_label', '7'),
          await w('set_badge_label', 'new'),
          await w('set_badge_count', 12),
          await w('set_badge_label', null),
          await w('set_progress_bar', { status: 'paused' }),
          await w('set_progress_bar', { progress: 250 }),
          await w('set_progress_bar', { status: 'none', progress: 10 }),
          await w('set_progress_bar', { status: 'indeterminate' }),
          await w('set_badge_count', null),
        ])
      })().catch(fail)
    )",
                              reports, {"window"});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto answers = reports.next();
        ASSERT_TRUE(answers);
        for (const auto& answer : *answers)
            EXPECT_EQ(answer, Json::parse(R"({"ok":null})")) << answers->dump();

        const Json expected[] = {
            entry(3, std::nullopt),             // count
            entry(3, 0.5),                      // progress 50 %
            entry(7, 0.5),                      // a label that is a count
            entry(std::nullopt, 0.5),           // a label docks cannot show
            entry(12, 0.5),                     //
            entry(std::nullopt, 0.5),           // no label
            entry(std::nullopt, 0.5),           // paused keeps the value
            entry(std::nullopt, 1.0),           // beyond 100 % is full
            entry(std::nullopt, std::nullopt),  // none hides the bar
            entry(std::nullopt, 0.0),           // indeterminate shows an empty bar
            entry(std::nullopt, 0.0),           //
        };
        std::optional<LauncherEntryListener::Update> last;
        for (size_t i = 0; i < std::size(expected); ++i) {
            last = dock.wait_for_update(i + 1);
            ASSERT_TRUE(last) << "update " << i + 1 << " did not come";
            EXPECT_EQ(last->app_uri, "application://lumevarde.desktop");
            EXPECT_EQ(last->object_path, "/com/canonical/unity/launcherentry/lumevarde_2edesktop");
            EXPECT_EQ(last->properties, expected[i]) << "update " << i + 1;
        }

        auto state = dock.query(last->sender, last->object_path);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->first, "application://lumevarde.desktop");
        EXPECT_EQ(state->second, expected[std::size(expected) - 1]);
    });
}

}  // namespace
}  // namespace lv::test
