#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <string>

#include "base/text_format.h"

namespace lv {
namespace {

// Puts the process under a locale for the life of the object and restores
// the previous one afterwards.
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* name) {
        m_previous = std::setlocale(LC_ALL, nullptr);
        m_ok = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    bool ok() const { return m_ok; }

  private:
    std::string m_previous;
    bool m_ok = false;
};

// Generated scripts and CSS carry numbers; under a locale with a decimal comma
// printf writes "0,5", which a script reads as two values and CSS refuses.
TEST(NumberText, WritesNumbersAsScriptsReadThemUnderADecimalCommaLocale) {
    ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok()) << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh "
                                "generates it";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%g", 0.5);
    ASSERT_STREQ(printed, "0,5") << "the locale does not write a decimal comma";

    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},
        {1440, "1440"},
        {-12.25, "-12.25"},
        {0, "0"},
        {1.0 / 3, "0.3333333333333333"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text(c.value), c.text) << c.text;
    }
    EXPECT_EQ(format("clientX: {}, detail: {}, alpha: {}", 10.5, 2, 3 / 8.0),
              "clientX: 10.5, detail: 2, alpha: 0.375");
}

}  // namespace
}  // namespace lv
