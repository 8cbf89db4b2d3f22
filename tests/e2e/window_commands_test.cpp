// The window commands from a local page, against the real window under Xvfb
// and its window manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "tests/e2e/commands_support.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// Sends window commands from a page script and checks both the replies and what X11 shows of the
// window. The window manager acts in its own time, so scripts poll a getter with `waitFor` before
// they record a state that depends on it. Where the native side has to look or move the pointer
// between two steps, the script stops in `pause`, which reports a value and waits until the body
// evaluates `window.next()` on the main thread. The last test runs the application as a separate
// process and gets its results over HTTP instead.
bool has_state(x11::WindowId window, const std::string& state) {
    auto states = x11::net_wm_state(window);
    return std::find(states.begin(), states.end(), state) != states.end();
}

TEST(WindowCommands, GettersSettersAndTheAddressingRule) {
    Reports reports;
    // The script leaves two changes in place for the X11 checks at the end: the new title, by
    // which the window is found, and always-on-top. The boolean setters in the loop are each put
    // back to true before the next one, so the window stays enabled and decorated for what
    // follows.
    auto setup = command_page(R"(
      (async () => {
        const w = (cmd, args) => call('window|' + cmd, args)
        const out = {}
        out.visibleEmptyLabel = await w('is_visible', { label: '' })
        out.visibleNoLabel = await w('is_visible')
        out.visibleMain = await w('is_visible', { label: 'main' })
        out.visibleUnknown = await w('is_visible', { label: 'nope' })
        out.setOnUnknown = await w('set_title', { label: 'nope', value: 'x' })
        out.scale = await w('scale_factor')
        out.title = await w('title')
        out.setTitle = await w('set_title', { value: 'Renamed' })
        out.retitled = await w('title')
        out.flags = {}
        for (const f of ['decorated', 'resizable', 'maximizable', 'minimizable', 'closable', 'enabled',
                         'always_on_top', 'fullscreen', 'minimized', 'maximized']) {
          out.flags[f] = (await w('is_' + f)).ok
        }
        out.changed = {}
        for (const [setter, getter] of [['set_resizable', 'is_resizable'], ['set_maximizable', 'is_maximizable'],
                                        ['set_minimizable', 'is_minimizable'], ['set_closable', 'is_closable'],
                                        ['set_decorations', 'is_decorated'], ['set_enabled', 'is_enabled']]) {
          await w(setter, { value: false })
          const off = (await w(getter)).ok
          await w(setter, { value: true })
          out.changed[setter] = [off, (await w(getter)).ok]
        }
        await w('set_always_on_top', { value: true })
        out.changed.set_always_on_top = (await w('is_always_on_top')).ok
        out.inner = await w('inner_size')
        out.outer = await w('outer_size')
        out.innerPosition = await w('inner_position')
        out.outerPosition = await w('outer_position')
        out.monitors = await w('available_monitors')
        out.current = await w('current_monitor')
        out.primary = await w('primary_monitor')
        out.atPoint = await w('monitor_from_point', { x: 10, y: 10 })
        out.offScreen = await w('monitor_from_point', { x: -5000, y: 10 })
        out.cursor = await w('cursor_position')
        out.theme = await w('theme')
        await w('set_theme', { value: 'dark' })
        out.darkTheme = await w('theme')
        await w('set_theme', { value: null })
        out.systemTheme = await w('theme')
        out.iconPath = await w('set_icon', { value: '/tmp/icon.png' })
        out.iconBytes = await w('set_icon', { value: [137, 80, 78, 71] })
        out.iconRgba = await w('set_icon', { value: { rgba: new Array(16 * 16 * 4).fill(200), width: 16, height: 16 } })
        const rid = (await call('image|new', { rgba: new Array(8 * 8 * 4).fill(9), width: 8, height: 8 })).ok
        out.iconResource = await w('set_icon', { value: rid })
        out.iconUnknown = await w('set_icon', { value: rid + 1 })
        out.notFound = [await w('activity_name'), await w('scene_identifier'), await w('set_overlay_icon', {})]
        out.noOps = [
          await w('set_shadow', { value: false }), await w('set_content_protected', { value: true }),
          await w('set_effects', { value: { effects: ['blur'], state: 'active', radius: 4 } }),
          await w('set_progress_bar', { value: { status: 'normal', progress: 50 } }),
          await w('set_badge_count', { value: 3 }), await w('set_badge_label', { value: 'x' }),
          await w('set_title_bar_style', { value: 'overlay' })]
        out.otherSetters = [
          await w('set_cursor_icon', { value: 'hand' }), await w('set_cursor_visible', { value: false }),
          await w('set_cursor_visible', { value: true }), await w('set_background_color', { value: '#204060' }),
          await w('set_visible_on_all_workspaces', { value: true }), await w('set_focusable', { value: true }),
          await w('request_user_attention', { value: 'Informational' }),
          await w('request_user_attention', { value: null }), await w('set_ignore_cursor_events', { value: true }),
          await w('set_ignore_cursor_events', { value: false }), await w('center'), await w('set_focus')]
        out.badSize = await w('set_size', { value: { Dip: { width: 1, height: 1 } } })
        out.missingValue = await w('set_title')
        out.badTheme = await w('set_theme', { value: 'blue' })
        out.progressBadStatus = await w('set_progress_bar', { value: { status: 'done' } })
        report(out)
      })().catch(fail)
    )",
                              reports, {"window", "image"});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        const auto& o = *out;
        ASSERT_FALSE(o.contains("failed")) << o.dump();
        // An empty label and an absent one both address the calling page's own window, with the
        // same answer as naming `main`.
        EXPECT_EQ(o["visibleEmptyLabel"], Json::parse(R"({"ok":true})"));
        EXPECT_EQ(o["visibleNoLabel"], Json::parse(R"({"ok":true})"));
        EXPECT_EQ(o["visibleMain"], Json::parse(R"({"ok":true})"));
        // An unknown label does not fall back to the calling window, for a getter or for a setter.
        EXPECT_EQ(o["visibleUnknown"], Json::parse(R"({"err":"window not found"})"));
        EXPECT_EQ(o["setOnUnknown"], Json::parse(R"({"err":"window not found"})"));
        EXPECT_EQ(o["scale"]["ok"], 1);
        EXPECT_EQ(o["title"]["ok"], "Lumevarde");
        EXPECT_EQ(o["setTitle"], Json::parse(R"({"ok":null})"));
        EXPECT_EQ(o["retitled"]["ok"], "Renamed");
        // These are read before any of the flag setters run, so they are the starting values. In
        // particular, always_on_top is false here, which gives the true read later its meaning.
        EXPECT_EQ(o["flags"], Json::parse(R"({"decorated":true,"resizable":true,"maximizable":true,
            "minimizable":true,"closable":true,"enabled":true,"always_on_top":false,"fullscreen":false,
            "minimized":false,"maximized":false})"));
        // Each pair holds the getter's answer after setting false and then after setting true. A
        // setter that did nothing would give [true,true]. Always-on-top is set once and so has a
        // single value.
        EXPECT_EQ(o["changed"],
                  Json::parse(R"({"set_resizable":[false,true],"set_maximizable":[false,true],
            "set_minimizable":[false,true],"set_closable":[false,true],"set_decorations":[false,true],
            "set_enabled":[false,true],"set_always_on_top":true})"));
        EXPECT_EQ(o["inner"]["ok"], Json::parse(R"({"width":1440,"height":900})"));
        // The window manager's frame surrounds the content.
        EXPECT_GE(o["outer"]["ok"]["width"].get<int>(), 1440);
        EXPECT_GE(o["outer"]["ok"]["height"].get<int>(), 900);
        // Equal is allowed, since a frame need not have anything above the content.
        EXPECT_GE(o["innerPosition"]["ok"]["y"].get<int>(),
                  o["outerPosition"]["ok"]["y"].get<int>());

        const auto& monitors = o["monitors"]["ok"];
        // Fatal, because the checks below index the first monitor.
        ASSERT_EQ(monitors.size(), 1u);
        EXPECT_EQ(monitors[0]["size"], Json::parse(R"({"width":1920,"height":1080})"));
        EXPECT_EQ(monitors[0]["position"], Json::parse(R"({"x":0,"y":0})"));
        EXPECT_EQ(monitors[0]["scaleFactor"], 1);
        // The values depend on what panels reserve on the screen, so only the shape is checked.
        EXPECT_TRUE(monitors[0]["workArea"].contains("position"));
        EXPECT_TRUE(monitors[0]["workArea"].contains("size"));
        EXPECT_TRUE(monitors[0]["name"].is_string() || monitors[0]["name"].is_null());
        // Whole objects are compared, so every command that returns a monitor must fill in the
        // same fields as the list does.
        EXPECT_EQ(o["current"]["ok"], monitors[0]);
        // An X display need not have a primary monitor, so null is a valid answer.
        EXPECT_TRUE(o["primary"]["ok"].is_null() || o["primary"]["ok"] == monitors[0]);
        // The point 10,10 lies within the 1920 by 1080 monitor at the origin. With x at -5000 the
        // point is on no monitor, and the answer is a null result rather than an error.
        EXPECT_EQ(o["atPoint"]["ok"], monitors[0]);
        EXPECT_TRUE(o["offScreen"]["ok"].is_null());
        // The pointer may be anywhere at this moment, so only the types are checked.
        EXPECT_TRUE(o["cursor"]["ok"]["x"].is_number());
        EXPECT_TRUE(o["cursor"]["ok"]["y"].is_number());
        EXPECT_EQ(o["theme"]["ok"], "light");
        EXPECT_EQ(o["darkTheme"]["ok"], "dark");
        // Null removes the override, and the theme follows the system again, which is light in
        // this environment.
        EXPECT_EQ(o["systemTheme"]["ok"], "light");

        // A path and raw bytes are told apart from pixels and refused by name: set_icon takes RGBA
        // data with its width and height, or the id of an image resource.
        EXPECT_EQ(o["iconPath"]["err"], "expected RGBA image data, found a file path");
        EXPECT_EQ(o["iconBytes"]["err"], "expected RGBA image data, found raw bytes");
        // The array has 16 * 16 * 4 = 1024 entries, four for each pixel, matching the width and
        // height sent with it.
        EXPECT_EQ(o["iconRgba"], Json::parse(R"({"ok":null})"));
        EXPECT_EQ(o["iconResource"], Json::parse(R"({"ok":null})"));
        // The id is the one just issued plus one, so it varies and only the start of the message
        // is compared.
        EXPECT_TRUE(o["iconUnknown"]["err"].get<std::string>().starts_with("The resource id "));
        EXPECT_EQ(o["notFound"], Json::parse(R"([{"err":"Command activity_name not found"},
            {"err":"Command scene_identifier not found"},{"err":"Command set_overlay_icon not found"}])"));
        // These commands are accepted and answer null, so a page may call them without handling an
        // error. No effect is looked for.
        for (const auto& r : o["noOps"])
            EXPECT_EQ(r, Json::parse(R"({"ok":null})"));
        // The pairs in this list undo themselves: the cursor is hidden and shown again, and cursor
        // events are ignored and then accepted again.
        for (const auto& r : o["otherSetters"])
            EXPECT_EQ(r, Json::parse(R"({"ok":null})"));
        EXPECT_EQ(o["badSize"]["err"],
                  "invalid args `value` for command `set_size`: unknown variant `Dip`, "
                  "expected `Logical` or `Physical`");
        // An absent value is reported as missing, unlike an explicit null, which set_theme and
        // set_min_size accept as a value.
        EXPECT_EQ(o["missingValue"]["err"],
                  "invalid args `value` for command `set_title`: command set_title missing "
                  "required key value");
        EXPECT_EQ(
            o["badTheme"]["err"],
            "invalid args `value` for command `set_theme`: unknown variant `blue`, expected one of "
            "`light`, `dark`");
        // For a value inside an object the message also names the field. The rest of the wording
        // is left open.
        EXPECT_TRUE(o["progressBadStatus"]["err"].get<std::string>().starts_with(
            "invalid args `value` for command `set_progress_bar`: field `status`"));

        // What the window manager sees.
        auto id = x11::wait_for_window(getpid(), "Renamed");
        ASSERT_TRUE(id);
        // The getter answered inside the application; this state is read from the window itself.
        // It may appear after the reply, hence the polling.
        EXPECT_TRUE(x11::eventually([&] { return has_state(*id, "_NET_WM_STATE_ABOVE"); }));
    });
}

TEST(WindowCommands, SizePositionAndLimitsInLogicalAndPhysicalPixels) {
    Reports reports;
    // The minimum is cleared first, since any minimum the window starts with could clamp the sizes
    // asked for. Limits are then set in two rounds with a pause after each, so that the body can
    // read the first round's hints before the second replaces them.
    auto setup = command_page(R"(
      (async () => {
        const w = (cmd, args) => call('window|' + cmd, args)
        const size = async () => (await w('inner_size')).ok
        const out = {}
        await value('window|set_min_size', { value: null })
        await value('window|set_size', { value: { Logical: { width: 700, height: 500 } } })
        await waitFor(async () => (await size()).width === 700, 'logical size')
        out.logical = await size()
        await value('window|set_size', { value: { Physical: { width: 640, height: 480 } } })
        await waitFor(async () => (await size()).width === 640, 'physical size')
        out.physical = await size()
        await value('window|set_position', { value: { Logical: { x: 120, y: 80 } } })
        await waitFor(async () => (await w('outer_position')).ok.x === 120, 'position')
        out.position = (await w('outer_position')).ok
        await value('window|set_min_size', { value: { Logical: { width: 600, height: 400 } } })
        await value('window|set_max_size', { value: { Physical: { width: 1000, height: 800 } } })
        await pause({ limits: 'set' })
        await value('window|set_size_constraints', { value: { minWidth: { Logical: 500 }, maxHeight: { Physical: 700 } } })
        await pause({ constraints: 'set' })
        await value('window|set_size', { value: { Logical: { width: 100, height: 100 } } })
        await waitFor(async () => (await size()).width === 500, async () => 'the minimum width, not ' + JSON.stringify(await size()))
        out.clamped = await size()
        out.badPhysical = await w('set_size', { value: { Physical: { width: -1, height: 2 } } })
        report(out)
      })().catch(fail)
    )",
                              reports, {"window"});
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // Lets the script go on from `pause`. The webview belongs to the toolkit, so the script is
        // evaluated on the main thread. A failed assertion in here leaves this lambda alone, not
        // the test body.
        auto resume = [&] {
            ASSERT_TRUE(test::run_on_main([&] {
                (void)shell.windows().find("main")->webview().evaluate_script("window.next()");
            }));
        };
        // The first report is either the pause after the limits or a failure from any step before
        // it, so it is checked for both.
        auto limits = reports.next();
        ASSERT_TRUE(limits);
        ASSERT_FALSE(limits->contains("failed")) << limits->dump();
        auto id = x11::wait_for_window(getpid(), "Lumevarde");
        ASSERT_TRUE(id);
        // Size hints reach the X server some time after the command has answered, so they are
        // polled.
        EXPECT_TRUE(x11::eventually([&] { return x11::min_size(*id) == std::pair{600, 400}; }));
        // Not before the check above: the script's next step overwrites the limits being read.
        resume();
        ASSERT_TRUE(reports.next());
        // The toolkit may raise a minimum of 0 to the content's own minimum.
        EXPECT_TRUE(x11::eventually([&] {
            // A failed read counts as not yet. A height under 400 shows that the constraints
            // replaced the earlier 600 by 400 minimum; merging the two would have kept the 400.
            auto min = x11::min_size(*id);
            return min && min->first == 500 && min->second < 400;
        }));
        resume();
        auto out = reports.next();
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->contains("failed")) << out->dump();
        EXPECT_EQ((*out)["logical"], Json::parse(R"({"width":700,"height":500})"));
        // At a scale factor of 1 this cannot tell physical from logical pixels; the test at scale
        // factor 2 does.
        EXPECT_EQ((*out)["physical"], Json::parse(R"({"width":640,"height":480})"));
        EXPECT_EQ((*out)["position"], Json::parse(R"({"x":120,"y":80})"));
        // The request was 100 by 100. The width rises to the minimum of 500, while the height
        // stays at 100 because the new constraints name no minimum height. Had the earlier limits
        // survived, this would be 600 by 400.
        EXPECT_EQ((*out)["clamped"], Json::parse(R"({"width":500,"height":100})"));
        // Physical sizes are unsigned integers, so -1 is refused while the arguments are read and
        // the window keeps its size.
        EXPECT_EQ((*out)["badPhysical"]["err"],
                  "invalid args `value` for command `set_size`: invalid value: integer `-1`, "
                  "expected u32");
        // Read from X11, independently of the getter. No wait is needed, as the script has already
        // seen the width reach 500.
        auto geometry = x11::geometry(*id);
        EXPECT_EQ(geometry.width, 500);
        EXPECT_EQ(geometry.height, 100);
    });
}

// set_cursor_grab keeps the pointer inside the window; other applications'
// windows stay within reach once it is released. Each row: the grab asked,
// where the pointer is sent, whether it must end inside the window.
TEST(WindowCommands, CursorGrabConfinesThePointerToTheWindow) {
    Reports reports;
    // The second true repeats a grab that is already held, which must succeed and still confine
    // the pointer. The two releases, one in the middle and one at the end, show that a grab can be
    // taken again after being let go.
    auto setup = command_page(R"(
      (async () => {
        for (const grab of [true, true, false, true, false]) {
          const r = await call('window|set_cursor_grab', { value: grab })
          await pause({ grab, r })
        }
        report('done')
      })().catch(fail)
    )",
                              reports, {"window"});
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        auto id = x11::wait_for_window(getpid(), "Lumevarde");
        ASSERT_TRUE(id);
        // Taken once and used for every target, so the window must not move or change size during
        // this test.
        const auto g = x11::geometry(*id);
        // The right and bottom edges are exclusive: a window at x 100 with a width of 1440 covers
        // 100 to 1539.
        const auto inside = [&](std::pair<int, int> p) {
            return p.first >= g.x && p.first < g.x + g.width && p.second >= g.y &&
                   p.second < g.y + g.height;
        };
        // One row for each value in the script's loop, in the same order. The second and third
        // rows send the pointer to the same corner, so the grab is the one thing that differs
        // between them.
        const struct {
            bool grab;
            std::pair<int, int> target;
            bool stays_inside;
        } rows[] = {
            {true, {g.x + g.width + 200, g.y + g.height / 2}, true},  // right of it
            {true, {1, 1}, true},                                     // the screen's corner
            {false, {1, 1}, false},
            {true, {g.x + g.width / 2, g.y + g.height + 150}, true},  // below it
            {false, {g.x + g.width + 200, g.y + g.height / 2}, false},
        };
        for (const auto& row : rows) {
            // The report is sent after the grab command has answered, so the pointer is not moved
            // too early.
            auto step = reports.next();
            ASSERT_TRUE(step);
            // Fatal, since a row out of step with the script would test the wrong grab state.
            ASSERT_EQ(*step, (Json{{"grab", row.grab}, {"r", {{"ok", nullptr}}}}));
            // The pointer starts inside, then is sent away.
            x11::mouse_move(g.x + g.width / 2, g.y + g.height / 2);
            x11::mouse_move(row.target.first, row.target.second);
            if (row.stays_inside) {
                // Checked at once, without polling: waiting could let a pointer that left and came
                // back pass. The released case below may take a moment and is polled for the exact
                // target.
                EXPECT_TRUE(inside(x11::pointer_position()))
                    << "grab " << row.grab << ": the pointer left the window";
            } else {
                EXPECT_TRUE(x11::eventually([&] { return x11::pointer_position() == row.target; }))
                    << "the released pointer did not reach " << row.target.first << ","
                    << row.target.second;
            }
            // The script changes the grab as soon as it goes on, so this comes after the pointer
            // check.
            ASSERT_TRUE(test::run_on_main([&] {
                (void)shell.windows().find("main")->webview().evaluate_script("window.next()");
            }));
        }
        EXPECT_EQ(reports.next(), Json("done"));
    });
}

// What the window asked the window manager, in order: "maximize" and
// "restore" (_NET_WM_STATE with the maximized states) and "minimize".
std::vector<std::string> maximize_requests(x11::RootMessages& recorder, x11::WindowId window) {
    std::vector<std::string> out;
    for (const auto& m : recorder.messages()) {
        // The root window receives requests from other windows too, such as those of other
        // applications.
        if (m.window != window)
            continue;
        // This message is how a client asks to be minimized, so its arrival is enough and its data
        // is not examined.
        if (m.type == "WM_CHANGE_STATE")
            out.push_back("minimize");
        // The same message type carries other states, such as fullscreen. Looking for the vertical
        // atom leaves those out, so the fullscreen steps at the end of the script add nothing to
        // the list.
        if (m.type == "_NET_WM_STATE" &&
            std::find(m.atoms.begin(), m.atoms.end(), "_NET_WM_STATE_MAXIMIZED_VERT") !=
                m.atoms.end()) {
            // The first data value is the action: 1 adds the state and 0 removes it. Anything else
            // is listed as "toggle", which the expected list does not contain.
            out.push_back(m.first == 1 ? "maximize" : m.first == 0 ? "restore" : "toggle");
        }
    }
    return out;
}

TEST(WindowCommands, MaximizeMinimizeAndTheDragRegionToggleRules) {
    // Created before the shell starts, so that no early request is missed.
    x11::RootMessages recorder;
    Reports reports;
    // Each call of `settled` adds one "minimize" to the recorded requests. The list therefore
    // reads: minimize after the refused toggle, maximize and restore by the drag region's toggle,
    // minimize after the second refusal, then a maximize and restore from toggle_maximize and
    // another from the plain commands, eight in total. The restore happens while the window is not
    // maximizable: that flag stops a toggle from maximizing, not from undoing it.
    auto setup = command_page(R"(
      (async () => {
        const w = (cmd, args) => value('window|' + cmd, args)
        const maximized = () => w('is_maximized')
        // The window manager handles requests in order: once a later minimize
        // has taken effect, an earlier maximize would have too.
        const settled = async () => {
          await w('minimize')
          await waitFor(() => w('is_minimized'), 'minimized')
          await w('unminimize')
          await waitFor(async () => !(await w('is_minimized')), 'restored')
          return maximized()
        }
        const out = {}
        await w('set_resizable', { value: false })
        out.notResizable = await w('internal_toggle_maximize')
        out.notResizableMaximized = await settled()
        await w('set_resizable', { value: true })
        await w('internal_toggle_maximize')
        await waitFor(maximized, 'maximized by the toggle')
        await w('set_maximizable', { value: false })
        await w('internal_toggle_maximize')
        await waitFor(async () => !(await maximized()), 'restored by the toggle')
        await w('internal_toggle_maximize')
        out.notMaximizableMaximized = await settled()
        await w('set_maximizable', { value: true })
        await w('toggle_maximize')
        await waitFor(maximized, 'maximized by toggle_maximize')
        await w('toggle_maximize')
        await waitFor(async () => !(await maximized()), 'restored by toggle_maximize')
        await w('maximize')
        await waitFor(maximized, 'maximize')
        await w('unmaximize')
        await waitFor(async () => !(await maximized()), 'unmaximize')
        await w('hide')
        out.hidden = await w('is_visible')
        await w('show')
        out.shown = await w('is_visible')
        await w('set_fullscreen', { value: true })
        await waitFor(() => w('is_fullscreen'), 'fullscreen')
        await w('set_fullscreen', { value: false })
        await waitFor(async () => !(await w('is_fullscreen')), 'not fullscreen')
        report(out)
      })().catch(fail)
    )",
                              reports, {"window"});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        // The script waits for the window manager many times over, so it gets longer than the
        // default.
        auto out = reports.next(60s);
        ASSERT_TRUE(out);
        // A refused toggle is not an error: it answers null and the window stays as it was.
        // Visibility is read straight after hide and show, so both must have taken effect by the
        // time they answer.
        EXPECT_EQ(*out, Json::parse(R"({"notResizable":null,"notResizableMaximized":false,
            "notMaximizableMaximized":false,"hidden":false,"shown":true})"));
        // Needed to pick this window's requests out of the recording.
        auto id = x11::wait_for_window(getpid(), "Lumevarde");
        ASSERT_TRUE(id);
        // The toggles on a window that may not be resized, and on one that may
        // not be maximized, asked for nothing.
        EXPECT_EQ(maximize_requests(recorder, *id),
                  (std::vector<std::string>{"minimize", "maximize", "restore", "minimize",
                                            "maximize", "restore", "maximize", "restore"}));
    });
}

TEST(WindowCommands, CreateCloseAndDestroyWindows) {
    Reports reports;
    // Both listeners are registered before the first window is created, so no event is lost. The
    // label `third` is used only in requests that must fail, and it must appear neither in the
    // window list nor among the created events. The first of its two requests fails on the parent
    // and the second on a field of the wrong type.
    auto setup = command_page(R"(
      (async () => {
        // The close rule hides only once a tray host shows the tray icon;
        // the test says when.
        const trayShown = new Promise((resolve) => invoke('plugin:event|listen', {
          event: 'test://tray-shown', target: { kind: 'Any' },
          handler: window.__SHELL_INTERNALS__.transformCallback(resolve) }).then(() => report('listening')))
        const created = []
        await invoke('plugin:event|listen', { event: 'shell://window-created', target: { kind: 'Any' },
          handler: window.__SHELL_INTERNALS__.transformCallback((e) => created.push(e.payload.label)) })
        const w = (cmd, args) => call('window|' + cmd, args)
        const out = {}
        out.create = await w('create', { options: { label: 'second', url: 'second.html', width: 400, height: 300,
                                                   title: 'Second', center: true } })
        out.again = await w('create', { options: { label: 'second' } })
        out.main = await w('create', { options: {} })
        out.badParent = await w('create', { options: { label: 'third', parent: 'nope' } })
        out.badOptions = await w('create', { options: { label: 'third', width: 'wide' } })
        out.child = await w('create', { options: { label: 'child', parent: 'main', title: 'Child' } })
        out.all = await w('get_all_windows')
        out.secondTitle = await w('title', { label: 'second' })
        out.secondSize = await w('inner_size', { label: 'second' })
        await waitFor(() => created.length === 2, 'window-created events')
        out.created = created
        await trayShown
        out.close = await w('close', { label: 'second' })
        await waitFor(async () => (await w('is_visible', { label: 'second' })).ok === false, 'hidden by the close rule')
        out.afterClose = await w('get_all_windows')
        out.destroy = await w('destroy', { label: 'second' })
        await w('destroy', { label: 'child' })
        out.afterDestroy = await w('get_all_windows')
        out.gone = await w('is_visible', { label: 'second' })
        report(out)
      })().catch(fail)
    )",
                              reports, {"window", "event"});
    // Has to be set before the setup is moved into run_shell.
    setup.tray_host = true;
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // The script reports this once its listener is registered. An event sent earlier would
        // find nobody listening, and the script would wait for it without end.
        ASSERT_EQ(reports.next(), Json("listening"));
        // Releases the script at `await trayShown`, just ahead of the close. The steps before that
        // do not depend on the tray and may already have run.
        ASSERT_TRUE(shell.events().emit("test://tray-shown", Json()));
        auto out = reports.next();
        ASSERT_TRUE(out);
        // Compared as a whole, so a failure report shows up as a mismatch. Options without a label
        // mean `main`, which is why the empty request is refused as a duplicate. Close leaves
        // `second` in the list, merely hidden, whereas destroy removes it, after which its label
        // is unknown to every command.
        EXPECT_EQ(*out, Json::parse(R"({
          "create":{"ok":null},
          "again":{"err":"a window with label `second` already exists"},
          "main":{"err":"a window with label `main` already exists"},
          "badParent":{"err":"window not found"},
          "badOptions":{"err":"invalid args `options` for command `create`: field `width`: invalid type: string \"wide\", expected f64"},
          "child":{"ok":null},
          "all":{"ok":["main","second","child"]},
          "secondTitle":{"ok":"Second"},
          "secondSize":{"ok":{"width":400,"height":300}},
          "created":["second","child"],
          "close":{"ok":null},
          "afterClose":{"ok":["main","second","child"]},
          "destroy":{"ok":null},
          "afterDestroy":{"ok":["main"]},
          "gone":{"err":"window not found"}})"));
    });
}

// The page presses in a drag region and the user moves the mouse: the
// window manager moves the window; likewise for a resize from a corner.
TEST(WindowCommands, DragRegionsAndResizeDragsMoveAndResizeTheWindowWithThePointer) {
    Reports reports;
    // Fixed positions make the targets predictable: the drag region covers x 0 to 300 and the
    // corner element x 400 to 600, both 200 high. The window is placed and sized before its
    // position is reported, because the body works out screen coordinates from that report.
    auto setup = command_page(R"(
      document.body.style.margin = '0'
      document.body.innerHTML = `
        <div data-shell-drag-region style="position:fixed;left:0;top:0;width:300px;height:200px;background:#c33"></div>
        <div id="corner" style="position:fixed;left:400px;top:0;width:200px;height:200px;background:#33c"></div>`
      document.getElementById('corner').addEventListener('mousedown', () => {
        invoke('plugin:window|start_resize_dragging', { value: 'SouthEast' })
      })
      ;(async () => {
        await value('window|set_min_size', { value: null })
        await value('window|set_size', { value: { Logical: { width: 800, height: 600 } } })
        await value('window|set_position', { value: { Logical: { x: 100, y: 100 } } })
        await waitFor(async () => (await value('window|inner_size')).width === 800 &&
                                  (await value('window|outer_position')).x === 100, 'placed')
        report(await value('window|inner_position'))
      })().catch(fail)
    )",
                              reports, {"window"});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto placed = reports.next();
        ASSERT_TRUE(placed);
        ASSERT_FALSE(placed->contains("failed")) << placed->dump();
        // The top left of the content on screen, not of the frame, so offsets within the page can
        // be added to it.
        const int x0 = (*placed)["x"], y0 = (*placed)["y"];
        auto id = x11::wait_for_window(getpid(), "Lumevarde");
        ASSERT_TRUE(id);

        // Press in the drag region, then move until the window follows.
        x11::mouse_down(x0 + 50, y0 + 50);
        // The press has to travel through the page to the window manager before the drag begins,
        // and a single move could come too soon. Each poll therefore moves the pointer 5 right and
        // 3 down: the first goes to offset 55,53 and the tenth to 100,80.
        int step = 0;
        const bool moved = x11::eventually([&] {
            ++step;
            x11::mouse_move(x0 + 50 + 5 * step, y0 + 50 + 3 * step);
            // More than 5 pixels to the right counts as following; the window need not match the
            // pointer exactly.
            return x11::geometry(*id).x > x0 + 5;
        });
        // Released before the result is checked, so that a failed drag does not leave the button
        // held down for what comes next.
        x11::mouse_up();
        EXPECT_TRUE(moved);
        const auto after_move = x11::geometry(*id);
        // An unchanged width tells a move from a resize.
        EXPECT_EQ(after_move.width, 800);

        // Press in the corner element, which asks for a resize drag.
        const int cx = after_move.x + 500, cy = after_move.y + 100;
        // An offset of 500 lies in the middle of the corner element. It is taken from the window's
        // place after the move, since the earlier x0 and y0 no longer hold.
        x11::mouse_down(cx, cy);
        // The offsets start again from the new press point.
        step = 0;
        // A drag from the south-east corner widens the window as the pointer goes right. At 6
        // pixels a poll, the first move asks for about 806, just past the limit of 805.
        const bool resized = x11::eventually([&] {
            ++step;
            x11::mouse_move(cx + 6 * step, cy + 4 * step);
            return x11::geometry(*id).width > 805;
        });
        x11::mouse_up();
        EXPECT_TRUE(resized);
    });
}

// At a scale factor of 2 a logical size doubles on screen and a physical one
// does not. The test application runs as a real process with GDK_SCALE=2.
TEST(WindowCommands, LogicalAndPhysicalSizesDifferAtScaleFactorTwo) {
    // The server and the asset folder are declared before the application, so they are destroyed
    // after it and stay available while it runs.
    HttpServer origin;
    TempDir assets("lv_scale");
    // `invoke` is defined ahead of the shared helpers, which are pasted in as text after it. The
    // script posts its outcome in either case, turning an error into an object with `failed`, so
    // the test learns the reason instead of just timing out. The server has a different origin
    // from the page, hence the `no-cors` mode, which is enough because the reply is not read.
    write_file(assets / "scale.html",
               std::string("<script>\nconst invoke = window.__SHELL_INTERNALS__.invoke\n") +
                   kCommandHelpers + R"(
      ;(async () => {
        const size = () => value('window|inner_size')
        const out = { scale: await value('window|scale_factor') }
        await value('window|set_min_size', { value: null })
        await value('window|set_size', { value: { Logical: { width: 800, height: 500 } } })
        await waitFor(async () => (await size()).width === 1600, 'the logical size')
        out.logical = await size()
        out.cssWidth = window.innerWidth
        await value('window|set_size', { value: { Physical: { width: 800, height: 500 } } })
        await waitFor(async () => (await size()).width === 800, async () => 'the physical size, not ' + JSON.stringify(await size()))
        out.physical = await size()
        out.monitor = await value('window|current_monitor')
        return out
      })().then((out) => out, (e) => ({ failed: String(e) })).then((out) =>
        fetch(')" + origin.origin() +
                   R"(/report', { method: 'POST', mode: 'no-cors', body: JSON.stringify(out) }))
    </script>)");
    // The scale comes from the environment, which the toolkit reads as it starts, so it cannot be
    // changed for a shell inside the test process. The grant variable names the two size setters
    // that the script calls.
    auto app = start_app(
        {.origin = origin.origin(),
         .main_url = "shell://localhost/scale.html",
         .assets_dir = assets.path().string(),
         .env = {{"GDK_SCALE", "2"},
                 {"LV_TEST_GRANT", "plugin:window|set_size,plugin:window|set_min_size"}}});
    // If nothing arrives, the application's error output is the best clue to why.
    ASSERT_TRUE(origin.wait_for_request("/report")) << app->stderr_text();
    Json out;
    // The server also records other requests, so the report is picked out by its path. If there
    // were several, the last would be used.
    for (const auto& r : origin.requests()) {
        if (r.target == "/report")
            out = Json::parse(r.body);
    }
    ASSERT_FALSE(out.contains("failed")) << out.dump();
    EXPECT_EQ(out["scale"], 2);
    // 800 by 500 logical pixels times 2. The page still measures 800 in CSS pixels, which are
    // logical.
    EXPECT_EQ(out["logical"], Json::parse(R"({"width":1600,"height":1000})"));
    EXPECT_EQ(out["cssWidth"], 800);
    // The same numbers as physical pixels are not multiplied, so the window ends up half as wide
    // and half as high as before.
    EXPECT_EQ(out["physical"], Json::parse(R"({"width":800,"height":500})"));
    EXPECT_EQ(out["monitor"]["scaleFactor"], 2);
    // Monitor sizes are physical as well: the scale factor does not halve them to 960 by 540.
    EXPECT_EQ(out["monitor"]["size"], Json::parse(R"({"width":1920,"height":1080})"));
    // The window belongs to the started process, so it is looked up by that process's id and not
    // by the test's own.
    auto id = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(id);
    // X11 counts device pixels, so this confirms the physical size without going through the
    // application's own conversion.
    EXPECT_EQ(x11::geometry(*id).width, 800);
    EXPECT_EQ(x11::geometry(*id).height, 500);
}

}  // namespace
}  // namespace lv::test
