#pragma once
// `std::visit(overloaded{[](const A&) {…}, [](const B&) {…}}, v)`.

namespace qv::errors {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace qv::errors
