#pragma once
// A value or an error, returned by every fallible call that crosses a layer.
// Shaped like std::expected (which g++ 12 lacks at C++20) so call sites read
// the same: `if (!r) return r.error();`, `*r`, `r->field`.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace torvane {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Shorthand at return sites: `return fail(CoreError::...)`.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
             (!std::is_same_v<std::remove_cvref_t<U>, Result>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}
  template <class... Args>
  explicit Result(std::in_place_t, Args&&... args)
      : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G> failure) : error_(std::move(failure).error()) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {}

  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace torvane

#define TORVANE_CONCAT_INNER(a, b) a##b
#define TORVANE_CONCAT(a, b) TORVANE_CONCAT_INNER(a, b)

// TORVANE_TRY(auto x, expr): evaluates a Result; on error returns it (converted
// to the caller's error type), otherwise moves the value into the declaration.
#define TORVANE_TRY(decl, expr) TORVANE_TRY_IMPL(decl, expr, TORVANE_CONCAT(try_result_, __LINE__), return)
// TORVANE_TRY_VOID(expr): the same for a Result whose value is not needed.
#define TORVANE_TRY_VOID(expr) TORVANE_TRY_VOID_IMPL(expr, TORVANE_CONCAT(try_result_, __LINE__), return)
// The coroutine forms, which end with co_return.
#define TORVANE_CO_TRY(decl, expr) TORVANE_TRY_IMPL(decl, expr, TORVANE_CONCAT(try_result_, __LINE__), co_return)
#define TORVANE_CO_TRY_VOID(expr) TORVANE_TRY_VOID_IMPL(expr, TORVANE_CONCAT(try_result_, __LINE__), co_return)

// The context forms: a failure gains `context` as its outermost line
// (error.with_context(context)); `context` is evaluated only on failure.
#define TORVANE_TRY_CONTEXT(decl, expr, context) \
  TORVANE_TRY_CONTEXT_IMPL(decl, expr, context, TORVANE_CONCAT(try_result_, __LINE__), return)
#define TORVANE_TRY_VOID_CONTEXT(expr, context) \
  TORVANE_TRY_VOID_CONTEXT_IMPL(expr, context, TORVANE_CONCAT(try_result_, __LINE__), return)
#define TORVANE_CO_TRY_CONTEXT(decl, expr, context) \
  TORVANE_TRY_CONTEXT_IMPL(decl, expr, context, TORVANE_CONCAT(try_result_, __LINE__), co_return)
#define TORVANE_CO_TRY_VOID_CONTEXT(expr, context) \
  TORVANE_TRY_VOID_CONTEXT_IMPL(expr, context, TORVANE_CONCAT(try_result_, __LINE__), co_return)

#define TORVANE_TRY_IMPL(decl, expr, tmp, ret)              \
  auto tmp = (expr);                                        \
  if (!tmp) ret ::torvane::Unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()

#define TORVANE_TRY_VOID_IMPL(expr, tmp, ret) \
  if (auto tmp = (expr); !tmp) ret ::torvane::Unexpected(std::move(tmp).error())

#define TORVANE_TRY_CONTEXT_IMPL(decl, expr, context, tmp, ret)                        \
  auto tmp = (expr);                                                                    \
  if (!tmp) ret ::torvane::Unexpected(std::move(tmp).error().with_context(context));    \
  decl = std::move(tmp).value()

#define TORVANE_TRY_VOID_CONTEXT_IMPL(expr, context, tmp, ret) \
  if (auto tmp = (expr); !tmp) ret ::torvane::Unexpected(std::move(tmp).error().with_context(context))
