// The webview commands from a local page, against the real webview.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/commands_support.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// Sends webview commands from script in a loaded page and compares the answers on the native side.
// Each test hands command_page a script and the plugins it calls, then run_shell runs a body that
// takes what the page sent out of a shared Reports object. In the scripts, `call` keeps a
// command's `ok` or `err`, so that refusals can be compared, while `value` gives the bare result.
// Changes of zoom, bounds and visibility are awaited in the page before the script goes on, and
// the print test ends by handling the dialog through X11.
TEST(WebviewCommands, BoundsZoomColoursAndTheRefusals) {
    Reports reports;
    // Later steps lean on earlier ones. `width` is read before the zoom, so a page 1440 wide must
    // shrink to 720 at zoom 2 and come back to 1440 at zoom 1. The same `width` later proves that
    // auto resize has undone the 300 by 200 size.
    auto setup = command_page(R"(
      (async () => {
        const v = (cmd, args) => call('webview|' + cmd, args)
        const out = {}
        out.all = await v('get_all_webviews')
        out.position = await v('webview_position')
        out.size = await v('webview_size')
        out.inner = await value('window|inner_size')
        out.unknown = await v('webview_size', { label: 'nope' })
        const width = window.innerWidth
        out.zoom = await v('set_webview_zoom', { value: 2 })
        await waitFor(() => window.innerWidth === Math.round(width / 2), 'the zoomed page')
        await v('set_webview_zoom', { value: 1 })
        await waitFor(() => window.innerWidth === width, 'the page at 100 %')
        out.zeroZoom = await v('set_webview_zoom', { value: 0 })
        out.colour = await v('set_webview_background_color', { value: [10, 20, 30] })
        out.noColour = await v('set_webview_background_color', { value: null })
        await value('webview|set_webview_size', { value: { Logical: { width: 300, height: 200 } } })
        await value('webview|set_webview_position', { value: { Physical: { x: 10, y: 20 } } })
        await waitFor(() => window.innerWidth === 300 && window.innerHeight === 200, () => 'the smaller webview, not ' + window.innerWidth + 'x' + window.innerHeight)
        await waitFor(async () => (await value('webview|webview_position')).y === 20, 'the moved webview')
        out.bounds = [await value('webview|webview_position'), await value('webview|webview_size')]
        await value('webview|set_webview_auto_resize', { value: true })
        await waitFor(() => window.innerWidth === width, 'the webview filling its window again')
        out.filled = await value('webview|webview_size')
        await v('webview_hide')
        await waitFor(() => document.visibilityState === 'hidden', 'the hidden webview')
        await v('webview_show')
        await waitFor(() => document.visibilityState === 'visible', 'the shown webview')
        out.focus = await v('set_webview_focus')
        out.clear = await v('clear_all_browsing_data')
        out.reparent = await v('reparent', { window: 'main' })
        out.reparentToNowhere = await v('reparent', { window: 'nope' })
        out.reparentUnknown = await v('reparent', { label: 'nope', window: 'main' })
        out.createWebview = await v('create_webview', { options: {} })
        out.devtools = await v('internal_toggle_devtools')
        out.createWindow = await v('create_webview_window', { options: { label: 'extra', url: 'x.html', title: 'Extra' } })
        out.createTaken = await v('create_webview_window', { options: { label: 'extra' } })
        out.allAfter = await v('get_all_webviews')
        out.closeExtra = await v('webview_close', { label: 'extra' })
        out.windowsAfterClose = await value('window|get_all_windows')
        report(out)
      })().catch(fail)
    )",
                              reports, {"webview", "window"});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        // A fatal assertion leaves this lambda, here before an empty result would be dereferenced.
        ASSERT_TRUE(out);
        const auto& o = *out;
        // A script that threw sends an object with `failed` in place of its results. Stopping here
        // shows the reason instead of a string of mismatches.
        ASSERT_FALSE(o.contains("failed")) << o.dump();
        EXPECT_EQ(o["all"]["ok"], Json::parse(R"([{"window_label":"main","label":"main"}])"));
        // The webview fills the content area under the menu bar, whose top
        // left is where webview positions count from.
        EXPECT_EQ(o["position"]["ok"], Json::parse(R"({"x":0,"y":0})"));
        // The width can equal the window's, but the menu bar takes part of the height, so the
        // height is held only to being smaller.
        EXPECT_EQ(o["size"]["ok"]["width"], o["inner"]["width"]);
        EXPECT_LT(o["size"]["ok"]["height"].get<int>(), o["inner"]["height"].get<int>());
        EXPECT_EQ(o["unknown"]["err"], "webview not found");
        // A command without a result answers `ok` with null. That the zoom took effect was settled
        // by the width the script waited for.
        EXPECT_EQ(o["zoom"]["ok"], nullptr);
        // Zero is the edge of the range and is refused while the value is read, so the message
        // names the argument and the command.
        EXPECT_EQ(o["zeroZoom"]["err"],
                  "invalid args `value` for command `set_webview_zoom`: invalid value: 0, expected "
                  "a zoom "
                  "factor above 0");
        EXPECT_EQ(o["colour"]["ok"], nullptr);
        // Null is an accepted colour, not a missing argument.
        EXPECT_EQ(o["noColour"]["ok"], nullptr);
        // The position was given in physical pixels and the size in logical ones. Both read back
        // with the same numbers because the scale factor is 1.
        EXPECT_EQ(o["bounds"][0], Json::parse(R"({"x":10,"y":20})"));
        EXPECT_EQ(o["bounds"][1], Json::parse(R"({"width":300,"height":200})"));
        // The page waited for the width alone; this also checks that the height came back.
        EXPECT_EQ(o["filled"], o["size"]["ok"]);
        EXPECT_EQ(o["focus"]["ok"], nullptr);
        EXPECT_EQ(o["clear"]["ok"], nullptr);
        // Here both window and webview exist, so the refusal is about reparenting itself. The next
        // two cases show that a missing window or webview is reported ahead of it.
        EXPECT_EQ(o["reparent"]["err"], "cannot reparent when using a WebviewWindow");
        EXPECT_EQ(o["reparentToNowhere"]["err"], "window not found");
        EXPECT_EQ(o["reparentUnknown"]["err"], "webview not found");
        EXPECT_EQ(o["createWebview"]["err"],
                  "adding a webview to an existing window is not enabled in this shell");
        EXPECT_EQ(o["devtools"]["err"], "Command internal_toggle_devtools not found");
        EXPECT_EQ(o["createWindow"]["ok"], nullptr);
        // The label alone decides: this request had no url or title.
        EXPECT_EQ(o["createTaken"]["err"], "a webview with label `extra` already exists");
        EXPECT_EQ(o["allAfter"]["ok"], Json::parse(R"([{"window_label":"main","label":"main"},
                                                      {"window_label":"extra","label":"extra"}])"));
        EXPECT_EQ(o["closeExtra"]["ok"], nullptr);
        // The list is read right after the reply, without waiting, so the window must be gone once
        // webview_close has answered.
        EXPECT_EQ(o["windowsAfterClose"], Json::parse(R"(["main"])"));
    });
}

// A position set reads back as set, in physical pixels, whatever sits above
// the content area; the scale factor under the test display is 1.
TEST(WebviewCommands, PositionsReadBackFromTheOriginTheyAreSetFrom) {
    Reports reports;
    // The third case shows the rounding: a logical 7.4 becomes 7 and 12.6 becomes 13, where
    // truncation would give 12. The script polls the getter after each set, so a move that lands a
    // little late still passes, and a wrong one is reported with the value last read.
    auto setup = command_page(R"(
      (async () => {
        const cases = [
          [{ Physical: { x: 0, y: 0 } }, { x: 0, y: 0 }],
          [{ Physical: { x: 30, y: 45 } }, { x: 30, y: 45 }],
          [{ Logical: { x: 7.4, y: 12.6 } }, { x: 7, y: 13 }],
          [{ Logical: { x: 0, y: 60 } }, { x: 0, y: 60 }],
        ]
        await value('webview|set_webview_size', { value: { Logical: { width: 200, height: 100 } } })
        const got = []
        for (const [set, expected] of cases) {
          await value('webview|set_webview_position', { value: set })
          const read = async () => JSON.stringify(await value('webview|webview_position'))
          await waitFor(async () => (await read()) === JSON.stringify(expected),
                        async () => JSON.stringify(set) + ' read back as ' + (await read()))
          got.push(await value('webview|webview_position'))
        }
        report(got)
      })().catch(fail)
    )",
                              reports, {"webview"});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        // A failed wait reports an object, which cannot equal this array, so it needs no check of
        // its own.
        EXPECT_EQ(*out, Json::parse(R"([{"x":0,"y":0},{"x":30,"y":45},{"x":7,"y":13},
                                        {"x":0,"y":60}])"));
    });
}

// window.print() asks the shell, which opens the print dialog without
// holding up the page; the user can dismiss it.
TEST(WebviewCommands, PrintOpensThePrintDialog) {
    Reports reports;
    auto setup = command_page(R"(
      window.print().then((v) => report({ printed: v }), (e) => report({ failed: String(e) }))
    )",
                              reports, {"webview"});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        // Nothing has dismissed the dialog yet, so a print call that waited for the user would
        // never have reported.
        EXPECT_EQ(*out, Json::parse(R"({"printed":null})"));
        // The shell runs inside the test process, so its dialog is found under this process id.
        auto dialog = x11::wait_for_window(getpid(), "Print");
        ASSERT_TRUE(dialog);
        x11::activate(*dialog);
        // Escape is sent only while the dialog is active, or the key would go to another window.
        // Focus can arrive late, so each poll tries again until the dialog has left the window
        // manager's list.
        EXPECT_TRUE(x11::eventually([&] {
            if (x11::active_window() == *dialog)
                x11::key("Escape");
            auto windows = x11::client_windows();
            return std::find(windows.begin(), windows.end(), *dialog) == windows.end();
        }));
    });
}

}  // namespace
}  // namespace lv::test
