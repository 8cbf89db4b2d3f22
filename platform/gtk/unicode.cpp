/*
 * Answers from GLib's Unicode tables, so the locale plays no part.
 */
#include "platform/unicode.h"

#include <glib.h>

namespace lv::platform {

bool is_alphanumeric(char32_t c) {
    return g_unichar_isalnum(static_cast<gunichar>(c));
}

}  // namespace lv::platform
