/*
 * Builds self-contained HTML notices that stand in for the web application. The two public
 * functions choose the wording and a script snippet, and notice_page sets them into one shared
 * template. Text that lands in markup goes through html_escape, while the reload URL lands inside
 * a script and goes through js_string, because different characters are special in each place.
 */
#include "app/offline_page.h"

#include <nlohmann/json.hpp>

namespace lv::app {
namespace {

// Works in one pass, so the ampersands it writes are not escaped again, while an entity already in
// the input is escaped and shows up literally. Both quote kinds are covered, so the result also
// fits a quoted attribute.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A JSON string literal is a valid JavaScript string literal; "</" is broken up
// so that the text cannot end the script element.
std::string js_string(std::string_view text) {
    std::string json = nlohmann::json(std::string(text))
                           .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string out;
    for (size_t i = 0; i < json.size(); ++i) {
        // JavaScript reads a backslash followed by a slash as a plain slash, so the string keeps
        // its value. Both input characters are used up here, hence the extra increment. A "<"
        // before anything else is copied unchanged.
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') {
            out += "<\\/";
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

// One notice in place of the web application, in the loading page's colours,
// with one button that loads `url` again. `script` runs after the button is
// wired up, with `reload` in scope.
struct Notice {
    // The members are views: the strings behind them must live until notice_page has copied them
    // into the page.
    std::string_view title;
    std::string_view text;
    std::string_view button;
    std::string_view detail;
    // Inserted into the page without escaping, so it has to be fixed code and not text from
    // outside.
    std::string_view script;
};

std::string notice_page(std::string_view url, const Notice& notice) {
    std::string page = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Lumevarde</title>
<style>
  body { font-family: system-ui, sans-serif; display: grid; place-items: center; min-height: 100vh;
         margin: 0; background: #0a0a0a; color: #fafafa; }
  main { max-width: 30rem; padding: 2rem; text-align: center; }
  h1 { font-size: 1.4rem; font-weight: 600; margin: 0 0 .75rem; }
  p { color: #b5b5b5; line-height: 1.5; margin: 0 0 1.5rem; }
  .detail { font-size: .8rem; color: #777; margin-top: 1.5rem; word-break: break-word; }
  button { font: inherit; padding: .55rem 1.6rem; border-radius: .5rem; border: 0; cursor: pointer;
           background: #24c8db; color: #06262b; font-weight: 600; }
  button:focus-visible { outline: 2px solid #ffc131; outline-offset: 2px; }
</style>
</head>
<body>
<main>
  <h1>)";
    page += html_escape(notice.title);
    page += "</h1>\n  <p>";
    page += html_escape(notice.text);
    page += "</p>\n  <button id=\"reload\" type=\"button\" autofocus>";
    page += html_escape(notice.button);
    page += "</button>\n  <p class=\"detail\" id=\"detail\">";
    // An empty detail leaves the paragraph in place without text.
    page += html_escape(notice.detail);
    page += R"(</p>
</main>
<script>
  (function () {
    const target = )";
    page += js_string(url);
    // location.replace puts the target in the notice's own history entry, so going back from the
    // application does not land on the notice.
    page += R"(;
    const reload = () => window.location.replace(target);
    document.getElementById('reload').addEventListener('click', reload);
    )";
    page += notice.script;
    page += R"(
  })();
</script>
</body>
</html>
)";
    return page;
}

}  // namespace

// The browser's online event triggers the same reload as the button, in both tray variants. It
// fires when the connection state changes, so if the server is down while the network is up, the
// user has to press the button.
std::string offline_page(std::string_view url, std::string_view error, TrayShown tray) {
    return notice_page(
        url, {
                 .title = "Lumevarde can't be reached",
                 .text = tray == TrayShown::Yes ? "Check your internet connection, then try again. "
                                                  "Lumevarde keeps running in the tray meanwhile."
                                                : "Check your internet connection, then try again. "
                                                  "Lumevarde tries again by itself once you are "
                                                  "back online.",
                 .button = "Retry",
                 .detail = error,
                 .script = "window.addEventListener('online', reload);",
             });
}

std::string recovery_page(std::string_view url, Recovery why) {
    // The ReloadNow case keeps this text, and its script calls reload() as soon as it runs. The
    // other two reasons replace the text and pass an empty script, so only the button loads the
    // page again.
    std::string_view text = "Loading it again\u2026";
    if (why == Recovery::EndedRepeatedly)
        text = "It stopped more than once in a short time. Reload it when you are ready.";
    if (why == Recovery::StoppedAnswering)
        text = "It stopped responding and was closed. Reload it when you are ready.";
    return notice_page(url, {
                                .title = "Lumevarde stopped unexpectedly",
                                .text = text,
                                .button = "Reload",
                                .detail = {},
                                .script = why == Recovery::ReloadNow ? "reload();" : "",
                            });
}

}  // namespace lv::app
