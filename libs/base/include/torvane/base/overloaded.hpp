#pragma once
// One visitor made of several lambdas, for std::visit over an error's kinds:
// std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, kind).

namespace torvane {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace torvane
