/*
 * Simulated process ends with chosen times check when a page is reloaded without asking, and text
 * searches check what the recovery and offline pages say and contain. The times are passed in, so
 * no test has to wait.
 */
#include "app/recovery.h"

#include <gtest/gtest.h>

#include "app/offline_page.h"

namespace lv::app {
namespace {

using namespace std::chrono_literals;
using runtime::WebProcessEnd;

TEST(CrashRecovery, ReloadsByItselfUnlessTheProcessEndedWithinAMinuteOrHung) {
    struct Step {
        std::chrono::seconds at;
        WebProcessEnd why;
        Recovery expected;
    };
    // Each time is compared with the previous end, not with the first. 30 - 0 = 30 s and 89 - 30 =
    // 59 s are within the minute; 149 - 89 = 60 s is just outside, so the limit itself already
    // allows a reload. After the hang, 510 - 500 = 10 s is too soon and 600 - 510 = 90 s is not.
    const Step steps[] = {
        {0s, WebProcessEnd::Crashed, Recovery::ReloadNow},
        {30s, WebProcessEnd::Crashed, Recovery::EndedRepeatedly},
        // Each end starts the minute anew.
        {89s, WebProcessEnd::OutOfMemory, Recovery::EndedRepeatedly},
        {149s, WebProcessEnd::OutOfMemory, Recovery::ReloadNow},
        // A hung page is never reloaded by itself, but counts as an end.
        {500s, WebProcessEnd::Unresponsive, Recovery::StoppedAnswering},
        {510s, WebProcessEnd::Crashed, Recovery::EndedRepeatedly},
        {600s, WebProcessEnd::Crashed, Recovery::ReloadNow},
    };
    // One object for all steps, because each result depends on the end before it; the rows cannot
    // be reordered.
    CrashRecovery recovery;
    // Starts far from the clock's zero point, so the first end does not fall within a minute of a
    // default-constructed time.
    const auto start = CrashRecovery::Clock::time_point{} + 1000h;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(recovery.on_end(step.why, start + step.at), step.expected);
    }
}

TEST(RecoveryPage, SaysWhatHappenedOffersReloadAndReloadsByItselfOnlyWhenAsked) {
    const std::string url = "https://app.lumevarde.com/projects/42";
    for (auto why : {Recovery::ReloadNow, Recovery::EndedRepeatedly, Recovery::StoppedAnswering}) {
        const auto page = recovery_page(url, why);
        EXPECT_NE(page.find("<h1>Lumevarde stopped unexpectedly</h1>"), std::string::npos);
        EXPECT_NE(page.find(">Reload</button>"), std::string::npos);
        EXPECT_NE(page.find("const target = \"" + url + "\";"), std::string::npos);
        // Comparing two booleans checks both directions: the indented call must be there for
        // ReloadNow and absent for the other two. The button alone does not satisfy the search.
        EXPECT_EQ(page.find("    reload();") != std::string::npos, why == Recovery::ReloadNow);
    }
}

// An HTML parser ends a script at the first closing tag, even inside a JavaScript string. Writing
// "</" as "<\/" hides the tag from the parser while the string keeps its value, and the double
// quote is escaped so that it does not end the literal; the single quote can stay.
TEST(RecoveryPage, TheUrlCannotBreakOutOfTheScript) {
    const auto page =
        recovery_page("https://x.test/</script><script>alert(1)//\"'", Recovery::ReloadNow);
    EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
    EXPECT_NE(page.find(R"("https://x.test/<\/script><script>alert(1)//\"'")"), std::string::npos);
}

}  // namespace
}  // namespace lv::app

namespace lv::app {
namespace {

// Only where a tray shows the program may the page say it keeps running
// there (stock GNOME has none).
TEST(OfflinePage, MentionsTheTrayOnlyWhereOneShowsTheProgram) {
    const std::string url = "https://app.lumevarde.com/projects/42";
    const auto with_tray = offline_page(url, "Could not resolve host", TrayShown::Yes);
    const auto without = offline_page(url, "Could not resolve host", TrayShown::No);
    EXPECT_NE(with_tray.find("keeps running in the tray"), std::string::npos);
    // Searches the whole page for the bare word, so a mention in markup or script would fail as
    // well.
    EXPECT_EQ(without.find("tray"), std::string::npos);
    EXPECT_NE(without.find("tries again by itself"), std::string::npos);
    // The error text and the address must appear whether or not there is a tray.
    for (const auto& page : {with_tray, without}) {
        EXPECT_NE(page.find("Could not resolve host"), std::string::npos);
        EXPECT_NE(page.find("https://app.lumevarde.com/projects/42"), std::string::npos);
    }
}

}  // namespace
}  // namespace lv::app
