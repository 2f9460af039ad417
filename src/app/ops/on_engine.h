// Runs one engine operation for a page call, or answers "engine not ready".
//
// Thread contract: any control thread; `f` takes the engine's lock itself.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "engine/engine.h"

namespace app {

// Runs `f` on the engine, or answers the lookup's error. A void `f` answers
// nothing: its engine's failures are not passed on.
template <class F>
auto onEngine(const base::Result<std::shared_ptr<engine::Engine>>& e, F&& f) {
  using R = std::invoke_result_t<F, engine::Engine&>;
  if constexpr (std::is_void_v<R>) {
    if (!e) return base::Result<>(e.error());
    f(**e);
    return base::Result<>();
  } else {
    if (!e) return R(e.error());
    return f(**e);
  }
}

}  // namespace app
