#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "config/config.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// Mouse buttons 3 and 4 (back and forward) reach the page as DOM events; a
// release the page lets through moves in the history.
enum class Numbers { DecimalPoint, DecimalComma };

void check_back_and_forward_buttons(Numbers numbers) {
    Reports reports;
    ShellSetup setup{.config = config::make_config("http://127.0.0.1:9"), .reports = &reports};
    setup.config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                            "shell://localhost/a.html"};
    setup.pages["/a.html"] = html_page(R"(
      // What page b saw last, kept across the navigation.
      window.addEventListener('pageshow', () => report({ at: 'a', last: sessionStorage.getItem('last') }))
    )");
    setup.pages["/b.html"] = html_page(R"(
      document.body.style.height = '100vh'
      const cancelForward = true
      for (const type of ['mousedown', 'mouseup']) {
        document.addEventListener(type, (e) => {
          if (e.button < 3) return
          const seen = { type, button: e.button, buttons: e.buttons, detail: e.detail }
          sessionStorage.setItem('last', JSON.stringify(seen))
          report(seen)
          if (type === 'mouseup' && e.button === 4 && cancelForward) e.preventDefault()
        })
      }
      window.addEventListener('pageshow', () => report('at b'))
    )");
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        ASSERT_EQ(reports.next(), Json::parse(R"({"at":"a","last":null})"));
        if (numbers == Numbers::DecimalComma) {
            ASSERT_STREQ(std::localeconv()->decimal_point, ",")
                << "the shell does not run under the decimal-comma locale";
        }
        ASSERT_TRUE(test::run_on_main([&] {
            (void)shell.windows().find("main")->webview().navigate("shell://localhost/b.html");
        }));
        // Page a may have shown itself twice before the navigation took over.
        auto at_b = reports.next();
        while (at_b && *at_b == Json::parse(R"({"at":"a","last":null})"))
            at_b = reports.next();
        ASSERT_EQ(at_b, Json("at b"));
        auto window = x11::wait_for_window(-1, "Lumevarde");
        ASSERT_TRUE(window);
        const auto g = x11::geometry(*window);

        // Forward (button 4): the page cancels the release, so it stays.
        x11::click(g.x + g.width / 2, g.y + g.height / 2, 9);
        EXPECT_EQ(reports.next(),
                  Json::parse(R"({"type":"mousedown","button":4,"buttons":16,"detail":1})"));
        EXPECT_EQ(reports.next(),
                  Json::parse(R"({"type":"mouseup","button":4,"buttons":0,"detail":1})"));

        // Back (button 3): not cancelled, so the history goes back to a. The
        // report of the release may be cut short by the navigation; page a
        // tells what b saw last.
        x11::click(g.x + g.width / 2, g.y + g.height / 2, 8);
        EXPECT_EQ(reports.next(),
                  Json::parse(R"({"type":"mousedown","button":3,"buttons":8,"detail":1})"));
        std::optional<Json> back;
        do {
            back = reports.next();
        } while (back && !back->contains("at"));
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)["at"], "a");
        EXPECT_EQ(Json::parse((*back)["last"].get<std::string>()),
                  Json::parse(R"({"type":"mouseup","button":3,"buttons":0,"detail":1})"));
    });
}

TEST(MouseButtons, BackAndForwardButtonsReachThePageAndMoveInTheHistory) {
    check_back_and_forward_buttons(Numbers::DecimalPoint);
}

// The events are built by a script with the pointer's coordinates in it; under
// a locale with a decimal comma they must still make a valid script.
TEST(MouseButtons, BackAndForwardButtonsWorkUnderADecimalCommaLocale) {
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"))
        << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh generates it";
    // The toolkit takes the locale from the environment when it starts.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    check_back_and_forward_buttons(Numbers::DecimalComma);
}

}  // namespace
}  // namespace lv::test
