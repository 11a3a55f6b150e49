#pragma once
// A OnceCell that holds a setting or fact for the whole run of the process (filled once by
// the program); a test binary starts each case with an empty one (`utils::Renewable`), and a
// pointer taken before stays valid.

#include <utility>

#include "sync/once_cell.hpp"
#include "utils/test_reset.hpp"

namespace qv::sync {

template <class T>
class ProcessCell {
 public:
  const T* get() const { return cell_->get(); }
  bool is_set() const { return cell_->is_set(); }
  T* get_mut() { return cell_->get_mut(); }
  template <class F>
  Result<const T*> get_or_try_init(F&& init) {
    return cell_->get_or_try_init(std::forward<F>(init));
  }
  template <class F>
  const T& get_or_init(F&& init) {
    return cell_->get_or_init(std::forward<F>(init));
  }
  bool set(T value) { return cell_->set(std::move(value)); }

 private:
  utils::Renewable<OnceCell<T>> cell_;
};

}  // namespace qv::sync
