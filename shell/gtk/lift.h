#pragma once

#include <expected>
#include <string>
#include <type_traits>

#include "shell/types.h"

namespace shell::gtk {

template <class T>
struct Lifted {
    using type = Result<T>;
};
template <>
struct Lifted<void> {
    using type = Status;
};
template <class T, class E>
struct Lifted<std::expected<T, E>> {
    using type = std::expected<T, E>;
};

// Runs `action` on the object that a lookup found and gives its outcome as a result: success
// for an action that gives nothing, the value for one that gives a value, or the lookup's error.
template <class T, class Action>
auto with_found(const Result<T*>& found, Action action) ->
    typename Lifted<std::invoke_result_t<Action&, T&>>::type {
    using R = std::invoke_result_t<Action&, T&>;
    if (!found) {
        return std::unexpected(found.error());
    }
    if constexpr (std::is_void_v<R>) {
        action(**found);
        return {};
    } else {
        return action(**found);
    }
}

}  // namespace shell::gtk
