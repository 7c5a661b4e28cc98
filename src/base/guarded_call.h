// Calling work so that an exception escaping it becomes an Error value: no throw
// leaves a pool's job or a command's body. Each caller words that Error itself.
#pragma once

#include <exception>
#include <type_traits>

#include "base/result.h"

namespace mv {

namespace guarded_detail {
template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};
template <>
struct AsResult<void> {
  using type = Status;
};
}  // namespace guarded_detail

// What guarded_call answers for work: the Result work returns as it is, any other
// value in a Result, Ok when it returns nothing.
template <class Work>
using GuardedResult = typename guarded_detail::AsResult<std::invoke_result_t<Work&>>::type;

// work()'s answer; describe(the exception) (an Error) when one escapes it.
template <class Work, class Describe>
GuardedResult<Work> guarded_call(Work& work, const Describe& describe) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      return Ok{};
    } else {
      return work();
    }
  } catch (...) {
    return describe(std::current_exception());
  }
}

}  // namespace mv
