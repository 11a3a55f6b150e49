// The filters over sequences and maps that pick, group and cut items: batch, slice, map,
// select, reject, selectattr, rejectattr, groupby and random.

#include <algorithm>
#include <random>
#include <utility>

#include "tmpl/arglist.hpp"
#include "tmpl/builtin_helpers.hpp"
#include "utils/text.hpp"

namespace qv::tmpl::detail {

// Walks a dotted path one part at a time, so "user.0.name" looks up "user", then index 0, then
// "name". A part made only of digits becomes an integer key, and an empty part stays a string. A
// path that is not a string is used whole as a single key.
Value attribute_of(const Value& item, const Value& path) {
  if (!path.is_string()) return get_item(item, path);
  Value v = item;
  for (auto part : utils::split(path.str(), '.')) {
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    Value key = digits ? Value(parse_int(part).value_or(0)) : Value(part);
    // Stops at the first missing step: with no "a", the path "a.b" yields undefined instead of
    // looking up "b" on it, which lets `map` and `groupby` put their default in its place.
    if (v.is_undefined()) return v;
    v = get_item(v, key);
  }
  return v;
}

namespace {

// The groups of `groupby`: a pair that answers `grouper` and `list` as well as 0 and 1.
class GroupTuple final : public Object {
 public:
  GroupTuple(Value grouper, Value items) : grouper_(std::move(grouper)), items_(std::move(items)) {}
  Shape shape() const override { return Shape::Sequence; }
  std::string_view type_name() const override { return "sequence"; }
  // The order must agree with indexes 0 and 1 in `get`, grouper first.
  std::vector<Value> iterate() const override { return {grouper_, items_}; }
  std::optional<Value> get(const Value& key) const override {
    if (key.is_string() && key.str() == "grouper") return grouper_;
    if (key.is_string() && key.str() == "list") return items_;
    // Negative indexes count from the end of the pair, so -2 is the grouper and -1 the list.
    if (key.is_int() && (key.as_int() == 0 || key.as_int() == -2)) return grouper_;
    if (key.is_int() && (key.as_int() == 1 || key.as_int() == -1)) return items_;
    return std::nullopt;
  }

 private:
  Value grouper_;
  Value items_;
};

// Checks undefined first, so a missing variable is reported as such and not as a wrong type. The
// result is at least 1, which `slice_filter` relies on when it divides by it.
size_t positive_count(const Value& v, const char* what) {
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  if (!v.is_int()) fail(ErrorKind::InvalidOperation, std::string(what) + " must be an integer");
  if (v.as_int() <= 0) fail(ErrorKind::InvalidOperation, std::string(what) + " must be positive");
  return static_cast<size_t>(v.as_int());
}

// Fills rows of `per` items in input order. Seven items with a linecount of 3 give rows of 3, 3
// and 1; with a fill value the last row is padded to 3. Argument positions count the input as 0,
// so linecount is 1.
Value batch(const Args& args) {
  ArgList a(args, 3, {"linecount", "fill_with"});
  auto items = iterate(a.input());
  size_t per = positive_count(a.required(1, "linecount"), "linecount");
  const Value* fill = a.given(2, "fill_with");
  std::vector<Value> out, current;
  for (auto& item : items) {
    current.push_back(std::move(item));
    // The exchange hands over the full row and leaves `current` empty for the next one.
    if (current.size() == per) out.push_back(Value::list(std::exchange(current, {})));
  }
  // Six items by 3 leave nothing here, so no empty or all-fill row is added.
  if (!current.empty()) {
    if (fill) {
      charge_bytes((per - current.size()) * 16);
      current.resize(per, *fill);
    }
    out.push_back(Value::list(std::move(current)));
  }
  return Value::list(std::move(out));
}

// Deals the items into exactly `slices` consecutive runs, the first `extra` of them one item
// longer. Ten items in 3 slices give per 3 and extra 1, hence the ranges 0-4, 4-7 and 7-10, ends
// exclusive. With fewer items than slices the later ones are empty.
Value slice_filter(const Args& args) {
  ArgList a(args, 3, {"slices", "fill_with"});
  auto items = iterate(a.input());
  size_t slices = positive_count(a.required(1, "slices"), "slices");
  charge_bytes(slices * 16);
  const Value* fill = a.given(2, "fill_with");
  size_t per = items.size() / slices, extra = items.size() % slices, offset = 0;
  std::vector<Value> out;
  for (size_t n = 0; n < slices; ++n) {
    size_t start = offset + n * per;
    // Must stay between `start` and `end`: the bump lengthens this slice by one and shifts the
    // start of those after it.
    if (n < extra) ++offset;
    size_t end = offset + (n + 1) * per;
    std::vector<Value> part(items.begin() + static_cast<std::ptrdiff_t>(start), items.begin() + static_cast<std::ptrdiff_t>(end));
    // Only slices without an extra item get the fill value. When the items divide evenly `extra`
    // is 0, so each slice gets one.
    if (fill && n >= extra) part.push_back(*fill);
    out.push_back(Value::list(std::move(part)));
  }
  return Value::list(std::move(out));
}

// The arguments after the filter's own ones (`select('divisibleby', 3)`: 3).
Args rest_of(const Args& args, size_t from) {
  Args rest;
  for (size_t i = from; i < args.positional.size(); ++i) rest.positional.push_back(args.positional[i]);
  // Keywords are passed on whole, whatever `from` is.
  rest.kwargs = args.kwargs;
  return rest;
}

Value map_filter(const Args& args) {
  if (args.positional.empty()) fail(ErrorKind::MissingArgument);
  const Value& input = args.positional[0];
  if (input.is_undefined()) return Value::list({});
  auto items = iterate(input);
  std::vector<Value> out;
  out.reserve(items.size());
  // The attribute form applies only when the input is the sole positional argument. In `map('f',
  // attribute='x')` the keyword goes to filter `f` instead.
  if (args.positional.size() == 1 && args.kwarg("attribute")) {
    const Value* fallback = args.kwarg("default");
    for (const auto& [name, value] : args.kwargs)
      if (name != "attribute" && name != "default") fail(ErrorKind::TooManyArguments, "unknown keyword argument " + name);
    for (const auto& item : items) {
      Value v = attribute_of(item, *args.kwarg("attribute"));
      // The default replaces undefined values only; a none value is kept.
      out.push_back(v.is_undefined() && fallback ? *fallback : v);
    }
    return Value::list(std::move(out));
  }
  if (args.positional.size() < 2) fail(ErrorKind::MissingArgument, "map requires a filter name or an attribute");
  std::string name = text_of(args.positional[1]);
  Args rest = rest_of(args, 2);
  // The filter is called by name per item, so an unknown name goes unnoticed when the input is
  // empty.
  for (auto& item : items) out.push_back(call_filter(name, std::move(item), rest));
  return Value::list(std::move(out));
}

// select, reject, selectattr, rejectattr: the items whose value (the item, or its attribute)
// passes the named test, or is true without one, kept (select) or dropped (reject).
Value choose(const Args& args, bool by_attribute, bool keep) {
  if (args.positional.empty()) fail(ErrorKind::MissingArgument);
  const Value& input = args.positional[0];
  if (input.is_undefined()) return Value::list({});
  // Index of the next unread positional argument. For `selectattr('age', 'divisibleby', 3)` the
  // attribute is taken from 1, the test from 2, and 3 is left for `rest`.
  size_t next = 1;
  Value attribute;
  if (by_attribute) {
    if (args.positional.size() < 2) fail(ErrorKind::MissingArgument, "missing attribute");
    attribute = args.positional[next++];
  }
  std::optional<std::string> test;
  if (args.positional.size() > next) test = text_of(args.positional[next++]);
  Args rest = rest_of(args, next);
  std::vector<Value> out;
  for (auto& item : iterate(input)) {
    Value subject = by_attribute ? attribute_of(item, attribute) : item;
    bool passed = test ? call_test(*test, subject, rest) : subject.truthy();
    // The whole item is kept, even when an attribute of it was tested.
    if (passed == keep) out.push_back(std::move(item));
  }
  return Value::list(std::move(out));
}

// Sorts the items by key, then cuts the sorted run wherever the key changes. Ignoring case,
// "Oslo", "bergen", "oslo" give the group bergen, then Oslo with two items.
Value groupby(const Args& args) {
  ArgList a(args, 4, {"attribute", "default", "case_sensitive"});
  auto items = iterate(a.input());
  const Value& attribute = a.required(1, "attribute");
  const Value* fallback = a.given(2, "default");
  bool cs = a.flag(3, "case_sensitive", false);
  auto raw_key = [&](const Value& item) {
    Value v = attribute_of(item, attribute);
    return v.is_undefined() && fallback ? *fallback : v;
  };
  std::vector<std::pair<Value, Value>> keyed;  // (key for ordering, item)
  keyed.reserve(items.size());
  for (auto& item : items) {
    Value k = raw_key(item);
    // Reached when the attribute is missing and no usable default was given.
    if (k.is_undefined()) fail(ErrorKind::UndefinedError);
    keyed.emplace_back(sort_key(k, cs), std::move(item));
  }
  // Stability keeps input order inside a group, which also decides whose spelling becomes the
  // grouper.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return compare(x.first, y.first) < 0; });
  std::vector<Value> out;
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i;
    std::vector<Value> group;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) group.push_back(keyed[j++].second);
    // The grouper as the first item of the group has it, not its lower-case form.
    Value grouper = raw_key(group.front());
    // `grouper` has to be read before this line, since `group` is moved away here.
    out.push_back(Value::object(std::make_shared<GroupTuple>(std::move(grouper), Value::list(std::move(group)))));
    i = j;
  }
  return Value::list(std::move(out));
}

Value random_filter(const Args& args) {
  ArgList a(args, 1, {});
  auto items = iterate(a.input());
  // Without this check `items.size() - 1` below would wrap round to a huge upper bound.
  if (items.empty()) fail(ErrorKind::InvalidOperation, "No random item, sequence was empty.");
  // Each thread seeds its own engine once, on first use, so no lock is needed.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(engine)];
}

}  // namespace

void add_collection_filters(FilterTable& m) {
  m["batch"] = filter_of(batch);
  m["slice"] = filter_of(slice_filter);
  m["map"] = filter_of(map_filter);
  // The flags are `by_attribute`, then `keep`.
  m["select"] = filter_of([](const Args& args) { return choose(args, false, true); });
  m["reject"] = filter_of([](const Args& args) { return choose(args, false, false); });
  m["selectattr"] = filter_of([](const Args& args) { return choose(args, true, true); });
  m["rejectattr"] = filter_of([](const Args& args) { return choose(args, true, false); });
  m["groupby"] = filter_of(groupby);
  m["random"] = filter_of(random_filter);
}

}  // namespace qv::tmpl::detail
