#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "bridge/args.h"
#include "bridge/command.h"
#include "bridge/resources.h"
#include "platform/menu.h"

namespace lv::bridge {

// A menu, submenu or menu item kept for a page in its resource table.
class MenuResource final : public Resource {
  public:
    explicit MenuResource(std::shared_ptr<platform::MenuItem> item) : m_item(std::move(item)) {}
    const std::shared_ptr<platform::MenuItem>& item() const { return m_item; }

  private:
    std::shared_ptr<platform::MenuItem> m_item;
};

// An existing item named by the page: [resource id, menu item kind].
struct MenuItemRef {
    uint32_t rid = 0;
    platform::MenuItemKind kind = platform::MenuItemKind::MenuItem;
};

template <>
struct ArgReader<platform::MenuItemKind> {
    static Result<platform::MenuItemKind> read(const Json& v);
};
template <>
struct ArgReader<MenuItemRef> {
    static Result<MenuItemRef> read(const Json& v);
};

// The item under `rid` when it is of `kind`; otherwise "The resource id {} is
// invalid.".
Result<std::shared_ptr<platform::MenuItem>> menu_item(const ResourceTable& table, uint32_t rid,
                                                      platform::MenuItemKind kind);
// The resource id of `item` in `table`, added when it is not there yet.
uint32_t menu_item_rid(ResourceTable& table, const std::shared_ptr<platform::MenuItem>& item);
// [resource id, item id] and [resource id, item id, kind] of `item`.
Json menu_item_pair(ResourceTable& table, const std::shared_ptr<platform::MenuItem>& item);
Json menu_item_triple(ResourceTable& table, const std::shared_ptr<platform::MenuItem>& item);

// The text of a failure of the menu model: "unexpected menu item kind" as it
// is, any other as "menu error: " + its message.
Error menu_error(const Error& error);

// A new item of `kind` from new-item options (a record, or null for none).
// Shape errors are argument errors of `argument`.
Result<std::shared_ptr<platform::MenuItem>> new_menu_item(const Invocation& call,
                                                          std::string_view argument,
                                                          platform::MenuItemKind kind,
                                                          const Json& options);
// An item from an item payload: a record (its kind follows from its members:
// `item` a predefined item, `checked` a check item, `items` a submenu, `icon`
// an icon item, otherwise a plain item) or an existing [resource id, kind].
Result<std::shared_ptr<platform::MenuItem>> menu_item_from_payload(const Invocation& call,
                                                                   std::string_view argument,
                                                                   const Json& payload);

}  // namespace lv::bridge
