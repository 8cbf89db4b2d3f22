#pragma once

#include <memory>

#include "bridge/runtime.h"

namespace lv::bridge {

// The state of type T that commands keep with the shell, made on first use.
template <class T>
std::shared_ptr<T> command_state(Runtime& shell) {
    auto state = shell.try_state<T>();
    if (!state) {
        state = std::make_shared<T>();
        shell.manage(state);
    }
    return state;
}

}  // namespace lv::bridge
