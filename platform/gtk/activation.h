#pragma once

#include <gtk/gtk.h>

namespace lv::platform::gtk {

// Presents `window` with the activation token set last, and uses it up;
// false, with nothing done, when there is none.
bool present_with_activation_token(GtkWindow* window);

}  // namespace lv::platform::gtk
