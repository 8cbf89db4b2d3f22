/*
 * Supplies permission tables that hold no manifests and no grants.
 */
#include "config/permissions.h"

namespace lv::config {

PermissionTables built_in_permissions() { return {}; }

}  // namespace lv::config
