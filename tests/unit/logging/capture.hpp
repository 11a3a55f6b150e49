#pragma once
// A subscriber that keeps every event it admits, for tests that look at log output.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "logging/logging.hpp"

namespace qvtest {

class CaptureSubscriber : public qv::logging::Subscriber {
 public:
  // Admits events up to `max` of the given targets (all targets when empty).
  explicit CaptureSubscriber(std::set<std::string> targets = {},
                             qv::logging::Level max = qv::logging::Level::Debug)
      : targets_(std::move(targets)), max_(max) {}

  qv::logging::Level max_level() const override { return max_; }
  bool enabled(qv::logging::Level level, std::string_view target) const override {
    return level <= max_ && (targets_.empty() || targets_.count(std::string(target)) > 0);
  }
  void event(const qv::logging::Event& e) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Stored{e.level, std::string(e.target), e.message, e.fields});
  }

  struct Stored {
    qv::logging::Level level;
    std::string target;
    std::string message;
    std::vector<qv::logging::Field> fields;  // names point at literals of the emitting site
    const qv::logging::FieldValue* field(std::string_view name) const {
      for (const auto& f : fields)
        if (f.name == name) return &f.value;
      return nullptr;
    }
  };
  std::vector<Stored> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Stored> of(std::string_view target) const {
    std::vector<Stored> out;
    for (auto& e : events())
      if (e.target == target) out.push_back(e);
    return out;
  }
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (auto& e : of(target)) out.push_back(e.message);
    return out;
  }

 private:
  std::set<std::string> targets_;
  qv::logging::Level max_;
  mutable std::mutex mutex_;
  std::vector<Stored> events_;
};

// Installs a capture subscriber for the scope and removes it afterwards.
struct ScopedCapture {
  std::shared_ptr<CaptureSubscriber> sub;
  explicit ScopedCapture(std::set<std::string> targets = {}, qv::logging::Level max = qv::logging::Level::Debug)
      : sub(std::make_shared<CaptureSubscriber>(std::move(targets), max)) {
    qv::logging::set_subscriber(sub);
  }
  ~ScopedCapture() { qv::logging::set_subscriber(nullptr); }
  CaptureSubscriber* operator->() const { return sub.get(); }
};

}  // namespace qvtest
