#pragma once

#include <memory>

#include "platform/menu.h"

namespace lv::platform::menu_hub {

// Tells every MenuChangeSubscription of a change to `item`.
void announce(const MenuItem& item, MenuChange change);
// Hands an activation of `item` to the handler set with
// set_menu_activation_handler(), on the main thread.
void deliver_activation(std::shared_ptr<MenuItem> item);

}  // namespace lv::platform::menu_hub
