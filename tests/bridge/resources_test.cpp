/*
 * Checks the table that hands out numeric ids for shared objects of differing types. An id is
 * looked up together with the expected type, and closing or clearing drops the table's hold on the
 * object.
 */
#include "bridge/resources.h"

#include <gtest/gtest.h>

#include <set>

namespace lv::bridge {
namespace {

// Two unrelated types, so that a valid id can be asked for as the wrong one.
struct Apple : Resource {};
struct Pear : Resource {};

TEST(ResourceTable, LooksUpByIdAndTypeAndForgetsClosedIds) {
    ResourceTable table;
    const uint32_t apple = table.add(std::make_shared<Apple>());
    const uint32_t pear = table.add(std::make_shared<Pear>());
    EXPECT_TRUE(table.get<Apple>(apple));
    // A wrong type gives the same error as an unknown or closed id, so callers cannot tell these
    // apart.
    EXPECT_EQ(table.get<Apple>(pear).error().message,
              "The resource id " + std::to_string(pear) + " is invalid.");
    EXPECT_EQ(
        table.find([](const Resource& r) { return dynamic_cast<const Pear*>(&r) != nullptr; }),
        pear);
    ASSERT_TRUE(table.close(apple));
    EXPECT_EQ(table.get<Apple>(apple).error().message,
              "The resource id " + std::to_string(apple) + " is invalid.");
    EXPECT_EQ(table.close(apple).error().message,
              "The resource id " + std::to_string(apple) + " is invalid.");
    EXPECT_EQ(table.size(), 1u);
}

TEST(ResourceTable, IdsAreDistinctAndObjectsGoWhenTheTableIsCleared) {
    ResourceTable table;
    std::set<uint32_t> ids;
    std::vector<std::weak_ptr<Apple>> objects;
    for (int i = 0; i < 2000; ++i) {
        auto apple = std::make_shared<Apple>();
        objects.push_back(apple);
        // Moving the pointer in leaves the table as sole owner; a copy kept here would stop the
        // weak pointers from expiring after clear().
        ids.insert(table.add(std::move(apple)));
    }
    EXPECT_EQ(ids.size(), 2000u);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    for (const auto& o : objects)
        EXPECT_TRUE(o.expired());
}

}  // namespace
}  // namespace lv::bridge
