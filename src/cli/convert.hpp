#pragma once
// Reading parsed matches into record fields (internal to the command-line layer).

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/cli.hpp"

namespace qv::cli {

Error missing_argument_error(std::string_view id);
Error missing_subcommand_error();
Error unrecognized_subcommand_error(std::string_view word);
// The external word list of an external subcommand's matches.
ExternalWords external_words(const std::string& word, const ArgMatches& m);

// Reads fields in order; the first failing read is kept and later reads are skipped.
class Reader {
 public:
  explicit Reader(const ArgMatches& m) : m_(m) {}
  bool failed() const { return err_.has_value(); }
  Error error() { return std::move(*err_); }

  bool flag(std::string_view id) {
    if (failed()) return false;
    auto v = m_.get_flag(id);
    if (!v) return fail(id), false;
    return *v;
  }
  unsigned count(std::string_view id) {
    if (failed()) return 0;
    auto v = m_.get_count(id);
    if (!v) return fail(id), 0;
    return *v;
  }
  std::optional<std::string> opt_text(std::string_view id) {
    if (failed()) return std::nullopt;
    return m_.get_one(id);
  }
  std::optional<std::filesystem::path> opt_path(std::string_view id) {
    auto v = opt_text(id);
    if (!v) return std::nullopt;
    return std::filesystem::path(*v);
  }
  std::string text(std::string_view id) {
    if (failed()) return {};
    auto v = m_.get_one(id);
    if (!v) return fail(id), std::string();
    return *v;
  }
  std::vector<std::string> list(std::string_view id) {
    if (failed()) return {};
    return m_.get_many(id).value_or(std::vector<std::string>{});
  }
  template <class E>
  E choice(std::string_view id) {
    if (failed()) return E{};
    auto v = m_.get_one(id);
    if (!v) return fail(id), E{};
    return typed<E>(*v).value_or(E{});
  }
  template <class E>
  std::optional<E> opt_choice(std::string_view id) {
    if (failed()) return std::nullopt;
    auto v = m_.get_one(id);
    if (!v) return std::nullopt;
    return typed<E>(*v);
  }
  // KEY=VALUE as its key and value; the value was checked when it was parsed.
  std::pair<std::string, std::string> key_value(std::string_view id) {
    std::string raw = text(id);
    if (failed()) return {};
    auto kv = parse_key_value(raw, nullptr);
    if (!kv) {
      err_ = std::move(kv).error();
      return {};
    }
    return std::move(*kv);
  }
  // The read a record field of type T takes: flag, counter, value, optional value, list,
  // choice or key-value pair.
  template <class T>
  T field(std::string_view id) {
    if constexpr (std::is_same_v<T, bool>)
      return flag(id);
    else if constexpr (std::is_same_v<T, uint8_t>)
      return static_cast<uint8_t>(count(id));
    else if constexpr (std::is_same_v<T, std::string>)
      return text(id);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
      return opt_text(id);
    else if constexpr (std::is_same_v<T, std::optional<std::filesystem::path>>)
      return opt_path(id);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
      return list(id);
    else if constexpr (std::is_same_v<T, std::pair<std::string, std::string>>)
      return key_value(id);
    else if constexpr (std::is_enum_v<T>)
      return choice<T>(id);
    else
      return opt_choice<typename T::value_type>(id);
  }

 private:
  void fail(std::string_view id) { err_ = missing_argument_error(id); }
  template <class E>
  std::optional<E> typed(const std::string& word) {
    auto r = parse_value<E>(word, nullptr);
    if (!r) {
      err_ = std::move(r).error();
      return std::nullopt;
    }
    return *r;
  }

  const ArgMatches& m_;
  std::optional<Error> err_;
};

}  // namespace qv::cli
