#pragma once
// Errors as values: every fallible operation returns Result<T>, and TRY unwraps or passes the
// error up in one word.

#include <expected>
#include <string>
#include <utility>

#include "core/app_error.hpp"

namespace cairnote {

template <typename T>
using Result = std::expected<T, AppError>;

using Unit = Result<void>;

inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

}  // namespace cairnote

// Evaluates a Result expression; on error returns it from the enclosing function, otherwise
// yields the value (GCC statement expression, the same trick as Ladybird's TRY).
#define TRY(expression)                                                        \
    ({                                                                         \
        auto&& cairnote_try_result_ = (expression);                            \
        if (!cairnote_try_result_) [[unlikely]]                                \
            return std::unexpected(std::move(cairnote_try_result_).error());   \
        std::move(cairnote_try_result_).value();                               \
    })
