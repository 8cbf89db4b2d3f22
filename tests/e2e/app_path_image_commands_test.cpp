// The app, path, image and resources commands from a local page.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/commands_support.h"
#include "tests/support/main_thread.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// Reads the state list of the window itself. It changes some time after the command has answered,
// so callers poll this.
bool skips_taskbar(x11::WindowId window) {
    auto states = x11::net_wm_state(window);
    return std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR") != states.end();
}

TEST(AppCommands, ShowHideIconThemeTaskbarAndDataStores) {
    Reports reports;
    // The page makes "second" visible and "third" hidden, then records the answer to each command
    // in one object. Hiding the application hides all three windows; showing it again brings back
    // only the two that were visible before. The script then stops in pause() with the dock
    // hidden, so that the test can look at the windows from outside. The last argument lists the
    // command groups granted to the page beyond the shipped tables.
    auto setup = command_page(R"(
      (async () => {
        const a = (cmd, args) => call('app|' + cmd, args)
        const visible = async () => [await value('window|is_visible', { label: 'main' }),
                                     await value('window|is_visible', { label: 'second' }),
                                     await value('window|is_visible', { label: 'third' })]
        const out = {}
        await value('window|create', { options: { label: 'second', title: 'Second', width: 300, height: 200 } })
        await value('window|create', { options: { label: 'third', title: 'Third', visible: false } })
        out.hide = await a('app_hide')
        out.afterHide = await visible()
        out.show = await a('app_show')
        out.afterShow = await visible()
        const icon = await a('default_window_icon')
        out.iconIsId = Number.isInteger(icon.ok)
        out.iconSize = await value('image|size', { rid: icon.ok })
        out.iconBytes = (await value('image|rgba', { rid: icon.ok })).length
        out.darkTheme = await a('set_app_theme', { theme: 'dark' })
        out.themes = [await value('window|theme', { label: 'main' }), await value('window|theme', { label: 'second' })]
        await a('set_app_theme', { theme: null })
        out.systemTheme = await value('window|theme')
        out.badTheme = await a('set_app_theme', { theme: 'sepia' })
        out.stores = await a('fetch_data_store_identifiers')
        out.remove = await a('remove_data_store', { uuid: new Array(16).fill(7) })
        out.removeShort = await a('remove_data_store', { uuid: [1] })
        out.listeners = [await a('register_listener', {}), await a('remove_listener', {})]
        out.dockMissing = await a('set_dock_visibility', {})
        out.dockHidden = await a('set_dock_visibility', { visible: false })
        await pause(out)
        report({ dockShown: await a('set_dock_visibility', { visible: true }) })
      })().catch(fail)
    )",
                              reports, {"app", "window"});
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // The first report comes from pause(), which sends the collected object before it waits.
        auto out = reports.next();
        ASSERT_TRUE(out);
        // An exception in the script arrives as a "failed" member. Checking it first shows the
        // cause instead of a long mismatch.
        ASSERT_FALSE(out->contains("failed")) << out->dump();
        // The whole object is compared, so a missing or extra answer fails too. The icon's 4096
        // bytes are 32 * 32 * 4. A 16-entry uuid passes the argument check and fails in the
        // command itself, while a single entry is refused before that, hence the two different
        // errors.
        EXPECT_EQ(*out, Json::parse(R"({
          "hide":{"ok":null},
          "afterHide":[false,false,false],
          "show":{"ok":null},
          "afterShow":[true,true,false],
          "iconIsId":true,
          "iconSize":{"width":32,"height":32},
          "iconBytes":4096,
          "darkTheme":{"ok":null},
          "themes":["dark","dark"],
          "systemTheme":"light",
          "badTheme":{"err":"invalid args `theme` for command `set_app_theme`: unknown variant `sepia`, expected one of `light`, `dark`"},
          "stores":{"ok":[]},
          "remove":{"err":"failed to remove data store"},
          "removeShort":{"err":"invalid args `uuid` for command `remove_data_store`: invalid length 1, expected an array of length 16"},
          "listeners":[{"err":"Command register_listener not found"},{"err":"Command remove_listener not found"}],
          "dockMissing":{"err":"invalid args `visible` for command `set_dock_visibility`: command set_dock_visibility missing required key visible"},
          "dockHidden":{"ok":null}})"));
        // The shell runs inside the test process, so its windows carry this process id.
        auto main = x11::wait_for_window(getpid(), "Lumevarde");
        auto second = x11::wait_for_window(getpid(), "Second");
        ASSERT_TRUE(main && second);
        // Hiding the dock shows up here as the skip-taskbar state on both visible windows.
        EXPECT_TRUE(
            x11::eventually([&] { return skips_taskbar(*main) && skips_taskbar(*second); }));
        // Releases the script from pause(). The webview is used on the main thread, and this
        // callback runs on another one.
        ASSERT_TRUE(test::run_on_main([&] {
            (void)shell.windows().find("main")->webview().evaluate_script("window.next()");
        }));
        auto shown = reports.next();
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, Json::parse(R"({"dockShown":{"ok":null}})"));
        // Showing the dock must take the state away again, not just answer without an error.
        EXPECT_TRUE(
            x11::eventually([&] { return !skips_taskbar(*main) && !skips_taskbar(*second); }));
    });
}

// The shipped tables grant path, image and resources commands to the local
// page in window `main`; no extra grant is needed.
TEST(PathImageResourceCommands, DirectoriesStringsImagesAndClosedResources) {
    // A user without user-directory settings or a runtime directory.
    TempDir home("lv_home");
    // Set before the shell starts, so that the directories it reports lie under the temporary
    // home. The last argument, 1, replaces a value that is already set.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    // Without this variable the answer for directory 19 has to fall back to .local/bin under HOME.
    unsetenv("XDG_BIN_HOME");
    Reports reports;
    // The first half asks for directories by number and tries the path functions, the second
    // follows one image from creation to a double close. Errors are stored like results, so one
    // refused command does not stop the script. Numbers that are expected to fail are asked for
    // separately from the `dirs` table.
    auto setup = command_page(R"(
      (async () => {
        const p = (cmd, args) => call('path|' + cmd, args)
        const dir = (directory, path) => p('resolve_directory', { directory, path })
        const out = { plugin: window.__SHELL_INTERNALS__.plugins.path }
        out.dirs = {}
        for (const n of [2, 3, 4, 5, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]) out.dirs[n] = (await dir(n)).ok
        out.joined = await dir(13, 'settings/a.json')
        out.resource = await dir(11)
        out.resourceUp = await dir(11, '../../etc/passwd')
        out.unknown = [await dir(6), await dir(22), await dir(23)]
        out.tooBig = await dir(24)
        out.zero = await dir(0)
        out.notANumber = await dir('home')
        out.basenameUp = await p('basename', { path: '/..' })
        out.basename = await p('basename', { path: '/a/b.txt', ext: '.txt' })
        out.dirname = await p('dirname', { path: '/' })
        out.extname = await p('extname', { path: 'README' })
        out.join = await p('join', { paths: ['a', '../b', './c'] })
        out.normalize = await p('normalize', { path: '/a/./b/../c/' })
        out.resolve = await p('resolve', { paths: ['x', '..', 'y'] })
        out.isAbsolute = await p('is_absolute', { path: '/a' })
        out.badPaths = await p('join', { paths: 'a' })

        const i = (cmd, args) => call('image|' + cmd, args)
        const rid = (await i('new', { rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2, height: 1 })).ok
        out.rid = rid
        out.rgba = await i('rgba', { rid })
        out.size = await i('size', { rid })
        out.badNew = await i('new', { rgba: [1, 2, 3], width: 1, height: 1 })
        out.close = await call('resources|close', { rid })
        out.afterClose = await i('size', { rid })
        out.closeAgain = await call('resources|close', { rid })
        out.fromBytes = await i('from_bytes', { bytes: [137, 80, 78, 71] })
        out.fromBytesRaw = await settle(invoke('plugin:image|from_bytes', new Uint8Array([1, 2, 3])))
        out.fromPath = await i('from_path', { path: '/icon.png' })
        report(out)
      })().catch(fail)
    )",
                              reports, {});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        const auto& o = *out;
        ASSERT_FALSE(o.contains("failed")) << o.dump();
        const std::string h = home.path().string();
        const std::string id = "com.lumevarde.app";
        EXPECT_EQ(o["plugin"], Json::parse(R"({"sep":"/","delimiter":":"})"));
        // The keys are strings because the script used the numbers as member names. 13 to 17 are
        // the application's own directories and contain its identifier; 4 and 5 give the same
        // path, as do 14 and 15. 18 is the plain Desktop under HOME, since there are no
        // user-directory settings.
        EXPECT_EQ(o["dirs"], (Json{{"2", h + "/cache"},
                                   {"3", h + "/config"},
                                   {"4", h + "/data"},
                                   {"5", h + "/data"},
                                   {"12", std::filesystem::temp_directory_path().string()},
                                   {"13", h + "/config/" + id},
                                   {"14", h + "/data/" + id},
                                   {"15", h + "/data/" + id},
                                   {"16", h + "/cache/" + id},
                                   {"17", h + "/data/" + id + "/logs"},
                                   {"18", h + "/Desktop"},
                                   {"19", h + "/.local/bin"},
                                   {"20", h + "/data/fonts"},
                                   {"21", h}}));
        EXPECT_EQ(o["joined"]["ok"], h + "/config/" + id + "/settings/a.json");
        // The shell answers with links resolved, so the expected path is made canonical too.
        const auto resources = std::filesystem::canonical(binary_dir() + "/tests").string();
        EXPECT_EQ(o["resource"]["ok"], resources);
        // Each leading ".." turns into a "_up_" directory, so "../../etc/passwd" stays below the
        // resource directory instead of climbing out of it.
        EXPECT_EQ(o["resourceUp"]["ok"], resources + "/_up_/_up_/etc/passwd");
        // 6, 22 and 23 are valid numbers with no directory to give here. They fail in the command,
        // unlike 24 and 0 below, which are refused as arguments.
        EXPECT_EQ(o["unknown"],
                  Json::parse(
                      R"([{"err":"unknown path"},{"err":"unknown path"},{"err":"unknown path"}])"));
        EXPECT_EQ(o["tooBig"]["err"],
                  "invalid args `directory` for command `resolve_directory`: invalid value: "
                  "integer `24`, expected a base directory from 1 to 23");
        EXPECT_EQ(o["zero"]["err"],
                  "invalid args `directory` for command `resolve_directory`: invalid value: "
                  "integer `0`, expected a base directory from 1 to 23");
        EXPECT_EQ(o["notANumber"]["err"],
                  "invalid args `directory` for command `resolve_directory`: invalid type: "
                  "string \"home\", expected a base directory from 1 to 23");
        // The last part of "/.." is "..", which does not count as a name.
        EXPECT_EQ(o["basenameUp"]["err"], "path does not have a basename");
        // The given ending ".txt" is taken off "b.txt".
        EXPECT_EQ(o["basename"]["ok"], "b");
        EXPECT_EQ(o["dirname"]["err"], "path does not have a parent");
        EXPECT_EQ(o["extname"]["err"], "path does not have an extension");
        // "a", "../b" and "./c" join to a/../b/./c; ".." cancels "a" and "." drops out.
        EXPECT_EQ(o["join"]["ok"], "b/c");
        // "b/.." cancels, and the "." and the trailing slash go away.
        EXPECT_EQ(o["normalize"]["ok"], "/a/c");
        // "x" and ".." cancel, which leaves "y". No part is absolute, so the current directory
        // goes in front.
        EXPECT_EQ(o["resolve"]["ok"], std::filesystem::current_path().string() + "/y");
        EXPECT_EQ(o["isAbsolute"]["ok"], true);
        EXPECT_EQ(o["badPaths"]["err"],
                  "invalid args `paths` for command `join`: invalid type: string \"a\", "
                  "expected a sequence");

        // The id is handed out at run time, so the error texts below are built from it.
        const std::string rid = std::to_string(o["rid"].get<uint32_t>());
        EXPECT_EQ(o["rgba"]["ok"], Json::parse("[1,2,3,4,5,6,7,8]"));
        // The image is 2 by 1 pixels, which takes exactly the 8 bytes the script passed.
        EXPECT_EQ(o["size"]["ok"], Json::parse(R"({"width":2,"height":1})"));
        // One pixel needs 1 * 1 * 4 bytes and the script gave 3.
        EXPECT_EQ(o["badNew"]["err"],
                  "invalid args `rgba` for command `new`: invalid image: 1 by 1 pixels need 4 "
                  "bytes of RGBA data, found 3");
        EXPECT_EQ(o["close"]["ok"], nullptr);
        // Closing takes the id out of the table: later image commands fail on it, and so does a
        // second close, with the same text.
        EXPECT_EQ(o["afterClose"]["err"], "The resource id " + rid + " is invalid.");
        EXPECT_EQ(o["closeAgain"]["err"], "The resource id " + rid + " is invalid.");
        // The part of the message after the command's name, shared by the three checks below.
        const std::string refusal =
            "` is available only when ICO or PNG image decoding is built into the shell, and it is "
            "not";
        EXPECT_EQ(o["fromBytes"]["err"], "the image command `from_bytes" + refusal);
        // Sending the bytes as the raw request body must end in the same refusal as sending them
        // as a JSON list.
        EXPECT_EQ(o["fromBytesRaw"]["err"], "the image command `from_bytes" + refusal);
        EXPECT_EQ(o["fromPath"]["err"], "the image command `from_path" + refusal);
    });
}

// A webview's resource table goes with the webview, and every table is
// emptied when the shell ends.
TEST(ResourceTables, DieWithTheirWebviewAndAtExit) {
    // Has no behaviour of its own; the test only watches when it is destroyed.
    struct Watched : bridge::Resource {};
    auto config = config::make_config("http://127.0.0.1:9");
    auto other = config.app.windows.front();
    // Windows are looked up by label, so the copied record needs one of its own.
    other.label = "other";
    other.center = false;
    config.app.windows.push_back(other);
    // Weak pointers do not keep the resources alive. They live outside the callback so that they
    // can still be asked after the shell has ended.
    std::weak_ptr<Watched> in_main, in_other;
    bool other_gone_with_window = false;
    run_shell(std::move(config), [&](bridge::Runtime& shell) {
        auto a = std::make_shared<Watched>();
        auto b = std::make_shared<Watched>();
        in_main = a;
        in_other = b;
        // The only strong reference moves into the table. From here on, expired() tells exactly
        // whether the table has let go of the resource.
        shell.pages().resources("main")->add(std::move(a));
        shell.pages().resources("other")->add(std::move(b));
        // Windows are destroyed on the main thread, not on the thread of this callback.
        ASSERT_TRUE(test::run_on_main([&] { (void)shell.windows().find("other")->destroy(); }));
        // Noted while the shell still runs. Asked after run_shell, it would also be true if the
        // resource had gone only when all tables were emptied at exit.
        other_gone_with_window = in_other.expired();
        // Destroying one window must leave the other webview's table alone.
        EXPECT_FALSE(in_main.expired());
    });
    EXPECT_TRUE(other_gone_with_window);
    // run_shell has returned, so the table of the window that was never destroyed must be empty by
    // now.
    EXPECT_TRUE(in_main.expired());
}

}  // namespace
}  // namespace lv::test
