/*
 * Checks the order in which ShellBuilder lists registered extensions and what a second
 * registration under the same name does to that list.
 */
#include "runtime/shell_builder.h"

#include <gtest/gtest.h>

namespace lv::runtime {
namespace {

class Named final : public bridge::Extension {
  public:
    Named(std::string name, int tag) : m_name(std::move(name)), m_tag(tag) {}
    std::string name() const override { return m_name; }
    // Tells apart two extensions of the same name, which name() alone could not.
    int tag() const { return m_tag; }

  private:
    std::string m_name;
    int m_tag;
};

std::vector<std::pair<std::string, int>> listed(const ShellBuilder& b) {
    std::vector<std::pair<std::string, int>> out;
    // The cast to Named is unchecked and holds because the tests here register nothing else.
    for (const auto& e : b.extensions())
        out.emplace_back(e->name(), static_cast<Named&>(*e).tag());
    return out;
}

TEST(ExtensionList, KeepsRegistrationOrder) {
    ShellBuilder b;
    for (const char* name : {"single-instance", "process", "updater", "deep-link"}) {
        b.extension(std::make_unique<Named>(name, 0));
    }
    EXPECT_EQ(listed(b),
              (std::vector<std::pair<std::string, int>>{
                  {"single-instance", 0}, {"process", 0}, {"updater", 0}, {"deep-link", 0}}));
}

TEST(ExtensionList, ARepeatedNameReplacesTheEarlierEntryAndIsAppended) {
    ShellBuilder b;
    b.extension(std::make_unique<Named>("a", 1));
    b.extension(std::make_unique<Named>("b", 2));
    b.extension(std::make_unique<Named>("c", 3));
    b.extension(std::make_unique<Named>("a", 4));
    // The 4 shows that the later object was kept, and its place at the end that it did not take
    // over the slot of the first a.
    EXPECT_EQ(listed(b), (std::vector<std::pair<std::string, int>>{{"b", 2}, {"c", 3}, {"a", 4}}));
}

}  // namespace
}  // namespace lv::runtime
