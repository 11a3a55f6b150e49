// The engine's built-in filters, tests and global functions.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "tmpl/arglist.hpp"
#include "tmpl/builtin_helpers.hpp"
#include "tmpl/json.hpp"
#include "tmpl/state.hpp"
#include "utils/numbers.hpp"
#include "utils/text.hpp"

namespace qv::tmpl::detail {

namespace {

// Ranges hold at most this many numbers.
constexpr int64_t kMaxRange = 100000;

}  // namespace

// Shared with the other built-in tables (builtin_helpers.hpp).

std::string upper(std::string_view s) {
  // The callback maps one code point to one code point, so an uppercase form that needs several
  // letters cannot come out of this.
  return utils::map_code_points(s, [](int32_t c) { return utf8proc_toupper(c); });
}
std::string lower(std::string_view s) {
  return utils::unicode_lower(s);
}

// Letters and numbers of every script count. The two range checks rely on the order of the
// utf8proc category constants, where the five letter categories are adjacent, the three number
// categories are adjacent, and the combining marks sit between them and stay out.
bool is_word_char(utf8proc_int32_t c) {
  auto cat = utf8proc_category(c);
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) || (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

std::string title(std::string_view s) {
  // True at the start and after each character that is not a word character. For "it's" the
  // apostrophe sets it again, so the result is "It'S"; a digit counts as a word character, so
  // "3rd" stays "3rd".
  bool start = true;
  return utils::map_code_points(s, [&](int32_t c) {
    utf8proc_int32_t r = start ? utf8proc_totitle(c) : utf8proc_tolower(c);
    // Decided on the source character, after it has been mapped, so that the flag describes the
    // character before the next one.
    start = !is_word_char(c);
    return r;
  });
}

std::string capitalize(std::string_view s) {
  // Used up by the first character whatever it is: "hELLO" becomes "Hello", while "1abc" stays
  // "1abc" because the digit takes the title-case step.
  bool first = true;
  return utils::map_code_points(s, [&](int32_t c) {
    utf8proc_int32_t r = first ? utf8proc_totitle(c) : utf8proc_tolower(c);
    first = false;
    return r;
  });
}

// Strict decimal parsing: the whole trimmed text has to be a number that fits 64 bits, otherwise
// the result is empty and the caller chooses the fallback. "1.5" is refused here, which is what
// sends to_int on to parse_float.
std::optional<int64_t> parse_int(std::string_view text) {
  text = utils::trim_unicode(text);
  // std::from_chars accepts a minus sign but no plus sign, so the plus has to go first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::string clean;
  // Underscores are dropped only between the first and last character, so "1_000" reads as 1000,
  // while "_1" and "1_" keep theirs and are refused by the parse below.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '_' && i > 0 && i + 1 < text.size())) clean += text[i];
  int64_t v = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  // The end pointer check refuses trailing text: "12a" parses as 12 but stops before the "a". A
  // number beyond 64 bits sets the error code instead.
  if (r.ec != std::errc() || r.ptr != clean.data() + clean.size() || clean.empty()) return std::nullopt;
  return v;
}

std::optional<double> parse_float(std::string_view text) {
  text = utils::trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto parsed = utils::parse_double(text);
  // A number too large or too small for a double counts as unparsable, so to_float and to_int take
  // their default or fail and do not go on with the value.
  if (!parsed || parsed->out_of_range) return std::nullopt;
  return parsed->value;
}

std::string repr_of(const Value& v) {
  std::string out;
  v.repr(out);
  return out;
}

Value sort_key(const Value& v, bool case_sensitive) {
  // Only strings are folded; other kinds compare as they are. The folded copy serves as a key, and
  // the callers keep the item itself for their output.
  return !case_sensitive && v.is_string() ? Value(lower(v.str())) : v;
}

bool is_sequence(const Value& v) {
  // Strings do not count as sequences here. The "sequence" and "iterable" tests add them on their
  // own.
  return v.is_list() || (v.is_object() && v.object().shape() == Object::Shape::Sequence);
}
bool is_mapping(const Value& v) { return v.is_map() || (v.is_object() && v.object().shape() == Object::Shape::Map); }

namespace {

// Converts by kind. Text goes through an explicit base first, then parse_int, then parse_float
// followed by truncation. A failed conversion gives the default if there is one and an error
// otherwise, but undefined input, a bad base and bad arguments are errors even with a default.
Value to_int(const Args& args) {
  ArgList a(args, 3, {"default", "base"});
  const Value& v = a.input();
  // Read with get and not given, so a default of none that was passed explicitly counts as a
  // default and is returned.
  const Value* fallback = a.get(1, "default");
  // Shared by the failure paths below; the order matters, since the error is raised only when no
  // default was passed.
  auto failed = [&]() -> Value {
    if (fallback) return *fallback;
    fail(ErrorKind::InvalidOperation, "cannot convert " + repr_of(v) + " to an integer");
  };
  switch (v.kind()) {
    case Value::Kind::Undefined: fail(ErrorKind::UndefinedError);
    case Value::Kind::Int: return v;
    case Value::Kind::Bool: return Value(v.as_bool() ? 1 : 0);
    case Value::Kind::Float: {
      // Rounds toward zero, so 3.9 gives 3 and -3.9 gives -3.
      double f = std::trunc(v.as_float());
      // Casting a double outside the range of int64_t is undefined behaviour, so the range is
      // checked first. The lower bound is -2^63, which fits and is allowed; the upper bound is
      // 2^63, which does not fit, hence >=. NaN and the infinities are caught by isfinite.
      if (!std::isfinite(f) || f < -9.2233720368547758e18 || f >= 9.2233720368547758e18) return failed();
      return Value(static_cast<int64_t>(f));
    }
    case Value::Kind::String: {
      // The base matters for text only. Base 10 skips this branch and takes the more lenient path
      // below, which also accepts underscores, a leading plus and decimal fractions.
      if (auto base = a.integer(2, "base"); base && *base != 10) {
        // std::from_chars requires a base from 2 to 36, so this check has to come before the call.
        if (*base < 2 || *base > 36) fail(ErrorKind::InvalidOperation, "int base must be between 2 and 36");
        std::string_view t = utils::trim_unicode(v.str());
        int64_t out = 0;
        // With base 16, "ff" gives 255. from_chars knows no prefix, so "0xff" stops after the "0",
        // the end pointer check notices the rest and the conversion counts as failed.
        auto r = std::from_chars(t.data(), t.data() + t.size(), out, static_cast<int>(*base));
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || t.empty()) return failed();
        return Value(out);
      }
      if (auto i = parse_int(v.str())) return Value(*i);
      // Text such as "3.9" is read as a float and sent through this function again, which
      // truncates it to 3 and applies the range check above. The second call has float input, so
      // the recursion ends there. The default goes along as the second positional argument.
      if (auto f = parse_float(v.str())) {
        Args again;
        again.positional.push_back(Value(*f));
        if (fallback) again.positional.push_back(*fallback);
        return to_int(again);
      }
      return failed();
    }
    // None, lists, maps and objects have no integer form.
    default: return failed();
  }
}

// Accepts numbers, booleans and text that parse_float can read; everything else takes the default
// or fails. As in to_int, undefined input is an error even when a default was passed.
Value to_float(const Args& args) {
  ArgList a(args, 2, {"default"});
  const Value& v = a.input();
  const Value* fallback = a.get(1, "default");
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  if (v.is_number()) return Value(v.as_number());
  if (v.is_bool()) return Value(v.as_bool() ? 1.0 : 0.0);
  if (v.is_string())
    if (auto f = parse_float(v.str())) return Value(*f);
  if (fallback) return *fallback;
  fail(ErrorKind::InvalidOperation, "cannot convert " + repr_of(v) + " to a float");
}

// The JSON form of a value: sequences and map-shaped objects as arrays and objects, map keys
// as their printed text. Undefined values are undefined-value errors; what JSON cannot hold
// (functions, plain objects, infinities, NaN) is "cannot serialize to JSON".
nlohmann::ordered_json json_of(const Value& v) {
  // The cases either return or fail, except for an object that is neither a sequence nor a map,
  // which breaks out to the error at the end.
  switch (v.kind()) {
    case Value::Kind::Undefined: fail(ErrorKind::UndefinedError);
    case Value::Kind::None: return nullptr;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int();
    case Value::Kind::Float:
      // Checked here because the JSON library would write a non-finite number as null without any
      // error.
      if (!std::isfinite(v.as_float())) fail(ErrorKind::BadSerialization, "cannot serialize to JSON");
      return v.as_float();
    case Value::Kind::String: return v.str();
    case Value::Kind::List: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : v.items()) out.push_back(json_of(item));
      return out;
    }
    case Value::Kind::Map: {
      auto out = nlohmann::ordered_json::object();
      // JSON keys are text, so two keys with the same printed form share one entry and the later
      // value wins. ordered_json keeps the order of insertion.
      for (const auto& [key, value] : v.entries()) out[key.to_string()] = json_of(value);
      return out;
    }
    case Value::Kind::Object: {
      const Object& o = v.object();
      if (o.shape() == Object::Shape::Sequence) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : o.iterate()) out.push_back(json_of(item));
        return out;
      }
      if (o.shape() == Object::Shape::Map) {
        auto out = nlohmann::ordered_json::object();
        // A key that the object lists but has no value for becomes null.
        for (const auto& key : o.iterate()) out[key.to_string()] = json_of(o.get(key).value_or(Value::none()));
        return out;
      }
      break;
    }
  }
  fail(ErrorKind::BadSerialization, "cannot serialize to JSON");
}

// JSON text safe to embed in HTML and in single-quoted strings: < > & ' as \u escapes
// (they only occur inside JSON strings).
Value tojson(const Args& args) {
  // The limit of 2 includes the filtered value, which is positional argument 0; the filter's own
  // arguments start at 1. The other filters count in the same way.
  ArgList a(args, 2, {"indent"});
  auto indent = a.integer(1, "indent");
  std::string text;
  try {
    // Without an indent, dump gets -1 and writes everything on one line; an indent of 0 still
    // breaks lines. The clamp to 0..64 also makes the cast to int lossless. dump throws on text
    // that is not valid UTF-8, and the handler below turns that into a template error.
    text = json_of(a.input()).dump(indent ? static_cast<int>(std::clamp<int64_t>(*indent, 0, 64)) : -1);
  } catch (const nlohmann::json::exception&) {
    fail(ErrorKind::BadSerialization, "cannot serialize to JSON");
  }
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\'': out += "\\u0027"; break;
      default: out += c;
    }
  }
  charge_bytes(out.size());
  // Marked as safe so that the "escape" filter returns it unchanged and does not escape the quotes
  // of the JSON.
  return Value::safe_string(std::move(out));
}

// Works in two passes: the first collects the offsets of the matches, the second copies the text
// around them. This way the size of the result is known and charged before it is built.
Value replace(const Args& args) {
  ArgList a(args, 4, {"old", "new", "count"});
  std::string s = text_of(a.input()), from = a.text(1, "old"), to = a.text(2, "new");
  auto count = a.integer(3, "count");
  // A missing or negative count means no limit, and 0 replaces nothing.
  int64_t limit = count && *count >= 0 ? *count : INT64_MAX;
  std::vector<size_t> hits;
  // An empty search text matches before each character and at the end: "abc" with "-" gives
  // offsets 0, 1, 2, 3 and "-a-b-c-". With a count of 2 the offsets are 0 and 1, giving "-a-bc".
  // Stepping by whole characters keeps multi-byte ones in one piece.
  if (from.empty()) {
    size_t at = 0;
    for (auto c : iterate(Value(s))) {
      if (static_cast<int64_t>(hits.size()) >= limit) break;
      hits.push_back(at);
      at += c.str().size();
    }
    if (static_cast<int64_t>(hits.size()) < limit) hits.push_back(s.size());
  } else {
    // The search goes on behind the last match, so matches do not overlap: "aa" is found once in
    // "aaa".
    for (size_t at = s.find(from); at != std::string::npos && static_cast<int64_t>(hits.size()) < limit;
         at = s.find(from, at + from.size()))
      hits.push_back(at);
  }
  // An upper bound, since the replaced text is not subtracted.
  charge_bytes(s.size() + hits.size() * to.size());
  std::string out;
  size_t last = 0;
  for (size_t at : hits) {
    out.append(s, last, at - last);
    out += to;
    // Skips the matched text; for an empty search text this adds nothing, so no character is lost.
    last = at + from.size();
  }
  if (last < s.size()) out.append(s, last);
  return Value(std::move(out));
}

// The argument is a set of characters and not a prefix or suffix: "xxhixy" trimmed by "xy" gives
// "hi". Without it, or with none or undefined, whitespace is trimmed.
Value trim(const Args& args) {
  ArgList a(args, 2, {"chars"});
  std::string s = text_of(a.input());
  const Value* chars = a.get(1, "chars");
  if (!chars || chars->is_none() || chars->is_undefined()) return Value(utils::trim_unicode(s));
  // Both texts are taken apart into characters, so a multi-byte character is compared and removed
  // as a whole.
  auto set = iterate(Value(text_of(*chars)));
  auto pieces = iterate(Value(s));
  auto in_set = [&](const Value& c) { return std::find(set.begin(), set.end(), c) != set.end(); };
  // The half-open range of pieces to keep. If every character is in the set, both ends meet and
  // the result is empty.
  size_t from = 0, to = pieces.size();
  while (from < to && in_set(pieces[from])) ++from;
  while (to > from && in_set(pieces[to - 1])) --to;
  std::string out;
  for (size_t i = from; i < to; ++i) out += pieces[i].str();
  return Value(std::move(out));
}

Value join(const Args& args) {
  ArgList a(args, 3, {"d", "attribute"});
  std::string sep = a.get(1, "d") ? a.text(1, "d") : std::string();
  // An attribute of none or undefined means that the items themselves are joined.
  const Value* attribute = a.given(2, "attribute");
  std::vector<std::string> parts;
  size_t total = 0;
  for (const auto& item : iterate(a.input())) {
    parts.push_back(text_of(attribute ? attribute_of(item, *attribute) : item));
    // Counts a separator for each item, one more than is written: three items of 2 bytes joined by
    // ", " are charged as 12 bytes and take 10.
    total += parts.back().size() + sep.size();
  }
  charge_bytes(total);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return Value(std::move(out));
}

// Has two modes. Without a separator it splits at runs of whitespace and yields no empty pieces;
// with one it splits at each occurrence and keeps the empty pieces, so "a,,b" gives "a", "" and
// "b". Empty text gives an empty list in the first mode and one empty piece in the second.
Value split(const Args& args) {
  ArgList a(args, 3, {"split", "maxsplits"});
  std::string s = text_of(a.input());
  const Value* sep_v = a.get(1, "split");
  auto max = a.integer(2, "maxsplits");
  // The limit counts splits, so a list can have one piece more than that; a negative or missing
  // value means no limit.
  int64_t limit = max && *max >= 0 ? *max : INT64_MAX;
  std::vector<Value> out;
  if (!sep_v || sep_v->is_none() || sep_v->is_undefined()) {
    std::string_view rest = utils::trim_unicode(s);
    while (!rest.empty()) {
      // Once the limit is reached the rest stays in one piece: "a b c" with a limit of 1 gives "a"
      // and "b c".
      if (static_cast<int64_t>(out.size()) >= limit) {
        out.emplace_back(rest);
        break;
      }
      size_t end = 0;
      while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
      out.emplace_back(rest.substr(0, end));
      // Removes the whole run of whitespace before the next word, so several blanks in a row leave
      // no empty piece.
      rest = utils::trim_unicode(rest.substr(end));
    }
    return Value::list(std::move(out));
  }
  std::string sep = text_of(*sep_v);
  // An empty separator would be found again at the same offset without moving on, and the loop
  // below would not end by itself.
  if (sep.empty()) fail(ErrorKind::InvalidOperation, "empty separator");
  size_t last = 0;
  for (size_t at = s.find(sep); at != std::string::npos && static_cast<int64_t>(out.size()) < limit;
       at = s.find(sep, last)) {
    out.emplace_back(s.substr(last, at - last));
    last = at + sep.size();
  }
  // Whatever follows the last separator is a piece too, even when it is empty: "a," gives "a" and
  // "".
  out.emplace_back(s.substr(last));
  return Value::list(std::move(out));
}

// A newline ends a line and does not start another, so "a\nb\n" gives two lines and empty text
// gives none. Blank lines in between are kept.
Value lines(const Args& args) {
  ArgList a(args, 1, {});
  std::string s = text_of(a.input());
  std::vector<Value> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    size_t stop = end == std::string::npos ? s.size() : end;
    std::string_view line(s.data() + start, stop - start);
    // A carriage return is dropped only as part of "\r\n"; one at the end of the text without a
    // newline stays.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return Value::list(std::move(out));
}

Value indent(const Args& args) {
  ArgList a(args, 4, {"width", "first", "blank"});
  std::string s = text_of(a.input());
  std::string pad;
  // A string as width is itself the padding; otherwise the width is a number of blanks, 4 by
  // default.
  if (const Value* w = a.get(1, "width"); w && w->is_string()) {
    pad = w->str();
  } else {
    int64_t width = a.integer(1, "width").value_or(4);
    if (width < 0) width = 0;
    // The number of newlines plus one is the number of lines, so this covers padding on each of
    // them. It is charged before the padding is made.
    charge_bytes(static_cast<size_t>(width) * (static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1));
    if (width > 100000) fail(ErrorKind::InvalidOperation, "indent width too large");
    pad.assign(static_cast<size_t>(width), ' ');
  }
  bool first = a.flag(2, "first", false), blank = a.flag(3, "blank", false);
  std::string out;
  auto parts = utils::split(s, '\n');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    // A line of nothing but whitespace counts as blank; it is still copied as it is.
    bool empty = utils::trim_unicode(parts[i]).empty();
    // By default the first line and blank lines get no padding: "a\n\nb" with a width of 2 becomes
    // "a\n\n  b".
    if ((i > 0 || first) && (blank || !empty)) out += pad;
    out += parts[i];
  }
  return Value(std::move(out));
}

Value first_or_last(const Args& args, bool first) {
  ArgList a(args, 1, {});
  auto items = iterate(a.input());
  // Empty input is no error; it gives a default-constructed value.
  if (items.empty()) return Value();
  return first ? items.front() : items.back();
}

Value reverse(const Args& args) {
  ArgList a(args, 1, {});
  const Value& v = a.input();
  auto items = iterate(v);
  std::reverse(items.begin(), items.end());
  // Text comes back as text, reversed by characters and not by bytes, so multi-byte characters
  // survive. Other input comes back as a list.
  if (v.is_string()) {
    std::string out;
    for (const auto& c : items) out += c.str();
    return Value(std::move(out));
  }
  return Value::list(std::move(items));
}


// The key an item is ordered, kept unique or compared by: the item, or its attribute (for
// sort, several attributes separated by commas, compared in turn); strings lower-cased
// unless case matters.
Value item_key(const Value& item, const Value* attribute, bool case_sensitive, bool several = false) {
  if (!attribute) return sort_key(item, case_sensitive);
  // Only sort passes `several`; for unique, min and max a comma is simply part of the attribute
  // path. A name without a comma gives a plain key and not a list of one.
  if (several && attribute->is_string() && attribute->str().find(',') != std::string::npos) {
    std::vector<Value> keys;
    for (auto part : utils::split(attribute->str(), ','))
      keys.push_back(sort_key(attribute_of(item, Value(utils::trim(part))), case_sensitive));
    return Value::list(std::move(keys));
  }
  return sort_key(attribute_of(item, *attribute), case_sensitive);
}

// Computes the key of each item once, sorts the pairs by key and then drops the keys, so attribute
// lookups and lower-casing are not repeated for each comparison.
Value sort(const Args& args) {
  ArgList a(args, 4, {"reverse", "case_sensitive", "attribute"});
  auto items = iterate(a.input());
  bool rev = a.flag(1, "reverse", false), cs = a.flag(2, "case_sensitive", false);
  const Value* attribute = a.given(3, "attribute");
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  // The key is complete before the item is moved: std::move is only a cast, and the move itself
  // happens inside emplace_back.
  for (auto& item : items) keyed.emplace_back(item_key(item, attribute, cs, true), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    int c = compare(x.first, y.first);
    // Reversing flips the comparison and not the finished list, so items with equal keys stay in
    // input order in both directions: "b", "B", "a" sorted in reverse without regard to case stays
    // as it is.
    return rev ? c > 0 : c < 0;
  });
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (auto& [key, item] : keyed) out.push_back(std::move(item));
  return Value::list(std::move(out));
}

Value dictsort(const Args& args) {
  ArgList a(args, 4, {"case_sensitive", "by", "reverse"});
  auto pairs = iterate(a.input());  // the keys
  const Value& m = a.input();
  std::vector<Value> out;
  // Each entry is a two-item list of key and value, which is also the form of the result.
  for (const auto& key : pairs) out.push_back(Value::list({key, get_item(m, key)}));
  bool cs = a.flag(1, "case_sensitive", false), rev = a.flag(3, "reverse", false);
  // The index into the pair: 0 sorts by key, 1 by value. An argument that is not a string leaves
  // it at 0, while an unknown string is an error.
  size_t by = 0;
  if (const Value* b = a.get(2, "by"); b && b->is_string()) {
    if (b->str() == "value") by = 1;
    else if (b->str() != "key") fail(ErrorKind::InvalidOperation, "by must be 'key' or 'value'");
  }
  std::stable_sort(out.begin(), out.end(), [&](const Value& x, const Value& y) {
    // Lower-cases only the chosen half for the comparison; the pairs in the result keep their
    // original case.
    int c = compare(sort_key(x.items()[by], cs), sort_key(y.items()[by], cs));
    return rev ? c > 0 : c < 0;
  });
  return Value::list(std::move(out));
}

Value items(const Args& args) {
  ArgList a(args, 1, {});
  const Value& m = a.input();
  // Objects shaped like a map, such as a namespace, are accepted besides real maps. Undefined
  // input gets its own error kind, so that it can be told apart from a value of the wrong type.
  if (!m.is_map() && !(m.is_object() && m.object().shape() == Object::Shape::Map)) {
    if (m.is_undefined()) fail(ErrorKind::UndefinedError);
    fail(ErrorKind::InvalidOperation, "cannot convert value into pair list");
  }
  std::vector<Value> out;
  for (const auto& key : iterate(m)) out.push_back(Value::list({key, get_item(m, key)}));
  return Value::list(std::move(out));
}

// Keeps the first item for each key, in input order and original case: "a", "A", "b" gives "a" and
// "b" unless case matters.
Value unique(const Args& args) {
  ArgList a(args, 3, {"case_sensitive", "attribute"});
  bool cs = a.flag(1, "case_sensitive", false);
  const Value* attribute = a.given(2, "attribute");
  std::vector<Value> out, keys;
  for (auto& item : iterate(a.input())) {
    Value key = item_key(item, attribute, cs);
    // A linear search that needs only equality, so items of any kind work without hashing or
    // ordering. The cost grows with the square of the number of distinct keys.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    out.push_back(std::move(item));
  }
  return Value::list(std::move(out));
}

Value min_or_max(const Args& args, bool want_max) {
  ArgList a(args, 3, {"case_sensitive", "attribute"});
  bool cs = a.flag(1, "case_sensitive", false);
  const Value* attribute = a.given(2, "attribute");
  auto items = iterate(a.input());
  if (items.empty()) return Value();
  size_t best = 0;
  Value best_key = item_key(items[0], attribute, cs);
  for (size_t i = 1; i < items.size(); ++i) {
    Value key = item_key(items[i], attribute, cs);
    int c = compare(key, best_key);
    // The comparison is strict for both directions, so the first of several equal items wins, for
    // min as well as for max.
    if (want_max ? c > 0 : c < 0) {
      best = i;
      best_key = std::move(key);
    }
  }
  return items[best];
}

// sum(iterable, attribute=None, start=0).
Value sum(const Args& args) {
  ArgList a(args, 3, {"attribute", "start"});
  const Value* attribute = a.given(1, "attribute");
  const Value* start = a.get(2, "start");
  // The start value also sets the kind of the sum: with a list as start, lists are joined. For
  // empty input it is returned unchanged.
  Value total = start ? *start : Value(0);
  for (const auto& raw : iterate(a.input())) {
    Value item = attribute ? attribute_of(raw, *attribute) : raw;
    // Booleans count as 1 and 0, so summing a list of them counts the true ones.
    if (item.is_bool()) item = Value(item.as_bool() ? 1 : 0);
    if (total.is_list() && item.is_list()) {
      std::vector<Value> joined = total.items();
      joined.insert(joined.end(), item.items().begin(), item.items().end());
      // Charged for the whole joined list at each step, because each step copies everything
      // gathered so far.
      charge_bytes(joined.size() * 16);
      total = Value::list(std::move(joined));
      continue;
    }
    if (!item.is_number() || !total.is_number()) fail(ErrorKind::InvalidOperation, "can only sum numbers");
    if (total.is_int() && item.is_int()) {
      int64_t r = 0;
      // Integer sums are exact or an error; they do not wrap around and do not turn into floats.
      if (__builtin_add_overflow(total.as_int(), item.as_int(), &r)) fail(ErrorKind::InvalidOperation, "integer overflow");
      total = Value(r);
    } else {
      // Once a float takes part the sum stays a float: 1, 2.5, 1 goes 1, 3.5, 4.5.
      total = Value(total.as_number() + item.as_number());
    }
  }
  return total;
}

Value round_filter(const Args& args) {
  ArgList a(args, 3, {"precision", "method"});
  const Value& v = a.input();
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  if (!v.is_number()) fail(ErrorKind::InvalidOperation, "round expects a number");
  // The limit of 300 digits either way keeps the power of ten below within the range of a double,
  // neither infinite nor zero.
  int64_t precision = std::clamp<int64_t>(a.integer(1, "precision").value_or(0), -300, 300);
  std::string method = a.get(2, "method") ? a.text(2, "method") : "common";
  double scale = std::pow(10.0, static_cast<double>(precision));
  // Shifts the wanted digit to the units place, rounds there and shifts back below. With a
  // precision of -2, 1234 becomes 12.34, then 12, then 1200.
  double x = v.as_number() * scale;
  if (method == "common") x = std::nearbyint(x);  // halves to even, as Python's round
  else if (method == "ceil") x = std::ceil(x);
  else if (method == "floor") x = std::floor(x);
  else fail(ErrorKind::InvalidOperation, "method must be 'common', 'ceil' or 'floor'");
  // The result is a float even for integer input and a precision of 0.
  return Value(x / scale);
}

Value abs_filter(const Args& args) {
  ArgList a(args, 1, {});
  const Value& v = a.input();
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  if (v.is_float()) return Value(std::fabs(v.as_float()));
  if (v.is_int()) {
    // The smallest 64-bit integer has no positive counterpart, and negating it would be undefined
    // behaviour.
    if (v.as_int() == INT64_MIN) fail(ErrorKind::InvalidOperation, "integer overflow");
    return Value(v.as_int() < 0 ? -v.as_int() : v.as_int());
  }
  fail(ErrorKind::InvalidOperation, "abs expects a number");
}

// Counts runs of letters, numbers and underscores by looking for the places where one begins.
// "it's a_b" has three: "it", "s" and "a_b".
Value wordcount(const Args& args) {
  ArgList a(args, 1, {});
  std::string s = text_of(a.input());
  int64_t n = 0;
  bool in_word = false;
  for (const auto& c : iterate(Value(s))) {
    utf8proc_int32_t cp = 0;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(c.str().data()),
                     static_cast<utf8proc_ssize_t>(c.str().size()), &cp);
    // Bytes that are not valid UTF-8 give a code point of -1, so the check for a positive value
    // makes them word boundaries and keeps them away from the category lookup.
    bool word = cp > 0 && (is_word_char(cp) || cp == '_');
    if (word && !in_word) ++n;
    in_word = word;
  }
  return Value(n);
}

// The numbers are computed up front and returned as a list, which is why their count is limited.
Value range(const Args& args) {
  ArgList a(args, 3, {});
  auto number = [&](size_t i) {
    const Value& v = a.required(i);
    if (!v.is_int()) fail(ErrorKind::InvalidOperation, "range expects integers");
    return v.as_int();
  };
  int64_t start = 0, stop = 0, step = 1;
  // With one argument it is the stop and the start is 0; otherwise start comes first. Without any,
  // the first lookup fails as a missing argument.
  if (args.positional.size() == 1) {
    stop = number(0);
  } else {
    start = number(0);
    stop = number(1);
    if (args.positional.size() == 3) step = number(2);
  }
  if (step == 0) fail(ErrorKind::InvalidOperation, "range step cannot be zero");
  // Done in long double because stop - start can overflow 64-bit integers. Rounding up counts the
  // last partial step: 0 to 10 by 3 is 3.33, so 4 numbers (0, 3, 6, 9); 5 to 0 by -2 is 2.5, so 3
  // numbers (5, 3, 1).
  long double count = step > 0 ? std::ceil(static_cast<long double>(stop - static_cast<long double>(start)) / step)
                               : std::ceil(static_cast<long double>(start - static_cast<long double>(stop)) / -static_cast<long double>(step));
  // Has to come before the cast to an integer and before the list is filled.
  if (count > kMaxRange) fail(ErrorKind::InvalidOperation, "range has too many elements");
  // The count is negative when the step leads away from stop; nothing is charged then, and the
  // loop below does not run.
  charge_bytes(count > 0 ? static_cast<size_t>(count) * 16 : 0);
  std::vector<Value> out;
  for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) out.emplace_back(start + i * step);
  return Value::list(std::move(out));
}

// `namespace()`: a map whose attributes `{% set ns.key = … %}` may assign.
class Namespace final : public Object {
 public:
  // The map shape is what lets the "items" and "tojson" filters and the "mapping" test accept a
  // namespace.
  Shape shape() const override { return Shape::Map; }
  std::string_view type_name() const override { return "namespace"; }
  std::optional<Value> get(const Value& key) const override {
    if (const Value* v = entries_.get(key)) return *v;
    return std::nullopt;
  }
  std::vector<Value> iterate() const override {
    std::vector<Value> keys;
    for (const auto& e : entries_) keys.push_back(e.first);
    return keys;
  }
  Result<void> set_attribute(std::string_view name, Value value) const override {
    // Limits how deep values can grow through repeated assignment, such as a list that wraps the
    // previous one in a loop.
    if (value.depth() > 200) return error(ErrorKind::InvalidOperation, "value nested too deeply");
    if (holds_container(value)) return error(ErrorKind::InvalidOperation, "cannot store a namespace or loop in a namespace");
    entries_.set(Value(name), std::move(value));
    return {};
  }
  // Mutable because set_attribute is const in the Object interface, though it changes the entries.
  // It is public so that make_namespace can fill it directly.
  mutable Map entries_;

 private:
  // A namespace that held itself (directly, or through a loop over it) would never be
  // freed, so namespaces and loops are not stored in one.
  static bool holds_container(const Value& v) {
    // Goes by the type name, so the check depends on the exact strings that the two classes
    // return. Lists and maps are searched all the way down, because a namespace hidden inside one
    // would close the same cycle.
    if (v.is_object()) return v.object().type_name() == "namespace" || v.object().type_name() == "loop";
    if (v.is_list())
      return std::any_of(v.items().begin(), v.items().end(), [](const Value& i) { return holds_container(i); });
    if (v.is_map())
      for (const auto& [key, value] : v.entries())
        if (holds_container(key) || holds_container(value)) return true;
    return false;
  }
};

Value make_namespace(const Args& args) {
  // Checked by hand and not by ArgList, because here any keyword is allowed and becomes an entry.
  if (args.positional.size() > 1) fail(ErrorKind::TooManyArguments);
  auto ns = std::make_shared<Namespace>();
  if (!args.positional.empty()) {
    const Value& init = args.positional[0];
    if (!init.is_map()) fail(ErrorKind::InvalidOperation, "namespace expects a map");
    for (const auto& [k, v] : init.entries()) ns->entries_.set(k, v);
  }
  // Applied after the map, so a keyword replaces an entry of the same name: a map with a = 1 and
  // the keyword a=2 gives 2.
  for (const auto& [k, v] : args.kwargs) ns->entries_.set(Value(k), v);
  return Value::object(ns);
}

// `cycler(a, b, …)`: `next()` gives the items in turn, `current` the one `next()` gives
// next, `reset()` goes back to the first.
class Cycler final : public Object {
 public:
  // The list must not be empty, since "current" reads an item and "next" divides by the number of
  // items. make_cycler checks this.
  explicit Cycler(std::vector<Value> items) : items_(std::move(items)) {}
  std::string_view type_name() const override { return "cycler"; }
  std::optional<Value> get(const Value& key) const override {
    // Reading the current item does not move on; only "next" does.
    if (key.is_string() && key.str() == "current") return items_[at_];
    return std::nullopt;
  }
  Result<Value> call_method(std::string_view name, const Args& args) const override {
    if (!args.positional.empty() || !args.kwargs.empty()) return error(ErrorKind::TooManyArguments);
    if (name == "next") {
      Value v = items_[at_];
      // Wraps around at the end: with three items the position goes 0, 1, 2, 0. The item was
      // copied before the step, so the caller gets the one that was current.
      at_ = (at_ + 1) % items_.size();
      return v;
    }
    if (name == "reset") {
      at_ = 0;
      return Value::none();
    }
    return Object::call_method(name, args);
  }

 private:
  std::vector<Value> items_;
  // The position changes in call_method, which is const in the Object interface, hence mutable.
  mutable size_t at_ = 0;
};

Value make_cycler(const Args& args) {
  if (!args.kwargs.empty()) fail(ErrorKind::TooManyArguments);
  if (args.positional.empty()) fail(ErrorKind::InvalidOperation, "at least one item has to be provided");
  return Value::object(std::make_shared<Cycler>(args.positional));
}

// `joiner(sep=", ")`: a function that gives "" the first time it is called, then `sep`.
Value make_joiner(const Args& args) {
  // A global function has no filtered value in front, so its own arguments start at position 0.
  ArgList a(args, 1, {"sep"});
  std::string sep = a.get(0, "sep") ? a.text(0, "sep") : std::string(", ");
  // The flag lives behind a shared pointer because the closure is copied into the wrappers and is
  // const inside them. All copies of one joiner see the same flag, while each call of make_joiner
  // starts a new one.
  auto used = std::make_shared<bool>(false);
  return function_value("joiner", filter_of([sep, used](const Args& call) {
                          ArgList none(call, 0, {});
                          if (!*used) {
                            *used = true;
                            return Value("");
                          }
                          return Value(sep);
                        }));
}

// `lipsum(n=5, html=True, min=20, max=100)`: n paragraphs of random placeholder words.
Value lipsum(const Args& args) {
  ArgList a(args, 4, {"n", "html", "min", "max"});
  // Limits the number of paragraphs to 0..1000; with 0 the result is empty text.
  int64_t n = std::clamp<int64_t>(a.integer(0, "n").value_or(5), 0, 1000);
  bool html = a.flag(1, "html", true);
  int64_t low = std::max<int64_t>(a.integer(2, "min").value_or(20), 1);
  int64_t high = std::clamp<int64_t>(a.integer(3, "max").value_or(100), low + 1, 10000);
  // An estimate of 8 bytes per word at the largest paragraph length, made before any text is
  // built: the defaults 5 and 100 give 4000 bytes.
  charge_bytes(static_cast<size_t>(n * high * 8));
  // The word list is split once, on the first call. Each line of the literal but the last has to
  // end in a blank, otherwise its last word and the first of the next line would merge.
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> out;
    for (auto w : utils::split("a ac accumsan ad adipiscing aenean aliquam aliquet amet ante aptent arcu at auctor augue "
                               "bibendum blandit class commodo condimentum congue consectetuer consequat conubia "
                               "convallis cras cubilia cum curabitur curae cursus dapibus diam dictum dictumst dignissim "
                               "dis dolor donec dui duis egestas eget eleifend elementum elit enim erat eros est et etiam "
                               "eu euismod facilisi facilisis fames faucibus felis fermentum feugiat fringilla fusce "
                               "gravida habitant habitasse hac hendrerit hymenaeos iaculis id imperdiet in inceptos "
                               "integer interdum ipsum justo lacinia lacus laoreet lectus leo libero ligula litora lobortis "
                               "lorem luctus maecenas magna magnis malesuada massa mattis mauris metus mi molestie mollis "
                               "montes morbi mus nam nascetur natoque nec neque netus nibh nisi nisl non nonummy nostra "
                               "nulla nullam nunc odio orci ornare parturient pede pellentesque penatibus per pharetra "
                               "phasellus placerat platea porta porttitor posuere potenti praesent pretium primis proin "
                               "pulvinar purus quam quis quisque rhoncus ridiculus risus rutrum sagittis sapien scelerisque "
                               "sed sem semper senectus sit sociis sociosqu sodales sollicitudin suscipit suspendisse taciti "
                               "tellus tempor tempus tincidunt torquent tortor tristique turpis ullamcorper ultrices "
                               "ultricies urna ut varius vehicula vel velit venenatis vestibulum vitae vivamus viverra "
                               "volutpat vulputate",
                               ' '))
      out.push_back(w);
    return out;
  }();
  // One generator per thread, so that concurrent renders share no state and need no lock. The seed
  // is random, so the output differs from run to run.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  // The upper end is excluded, so between(3, 8) gives 3 to 7. The lower end has to be less than
  // the upper one.
  auto between = [&](int64_t from, int64_t to) { return std::uniform_int_distribution<int64_t>(from, to - 1)(engine); };
  std::vector<std::string> paragraphs;
  for (int64_t k = 0; k < n; ++k) {
    bool capital = true;
    int64_t last_comma = 0, last_stop = 0;
    std::string_view last;
    std::string p;
    const int64_t count = between(low, high);
    for (int64_t idx = 0; idx < count; ++idx) {
      // Drawn again until it differs from the previous word, so no word comes twice in a row. This
      // needs at least two different words in the list.
      std::string_view pick;
      do pick = words[static_cast<size_t>(between(0, static_cast<int64_t>(words.size())))];
      while (pick == last);
      last = pick;
      std::string word = capital ? capitalize(pick) : std::string(pick);
      capital = false;
      // The random distance of 3 to 7 must be exceeded, so the first comma can come at index 4 at
      // the earliest, and by index 8 there has been one unless a sentence ended before.
      if (idx - between(3, 8) > last_comma) {
        last_comma = idx;
        // Puts off the end of the sentence by two words for each comma, so sentences with commas
        // tend to be longer.
        last_stop += 2;
        word += ',';
      }
      if (idx - between(10, 20) > last_stop) {
        // A full stop also restarts the distance to the next comma, and the next word begins with
        // a capital.
        last_comma = last_stop = idx;
        word += '.';
        capital = true;
      }
      p += (p.empty() ? "" : " ") + word;
    }
    // Makes each paragraph end in a full stop: a trailing comma is replaced, an existing stop is
    // kept, and otherwise one is added.
    if (!p.empty() && p.back() == ',') p.back() = '.';
    else if (p.empty() || p.back() != '.') p += '.';
    paragraphs.push_back(std::move(p));
  }
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (html) out += (i ? "\n" : "") + ("<p>" + html_escape(paragraphs[i]) + "</p>");
    else out += (i ? "\n\n" : "") + paragraphs[i];
  }
  // The HTML form is marked as safe, since its tags are meant as markup and its text was escaped
  // above; the plain form is ordinary text.
  return html ? Value::safe_string(std::move(out)) : Value(std::move(out));
}

Value make_dict(const Args& args) {
  // As in make_namespace, the keywords are free names, so ArgList is not used. They are applied
  // after the map and replace entries of the same name.
  if (args.positional.size() > 1) fail(ErrorKind::TooManyArguments);
  Map m;
  if (!args.positional.empty()) {
    const Value& init = args.positional[0];
    if (!init.is_map()) fail(ErrorKind::InvalidOperation, "dict expects a map");
    m = init.entries();
  }
  for (const auto& [k, v] : args.kwargs) m.set(Value(k), v);
  return Value::map(std::move(m));
}


// The input check that "odd", "even" and "divisibleby" share: undefined input gets its own error
// kind, and anything else that is not an integer is refused without conversion.
int64_t int_input(const ArgList& a) {
  const Value& v = a.input();
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  if (!v.is_int()) fail(ErrorKind::InvalidOperation, "expected an integer, got " + std::string(v.kind_name()));
  return v.as_int();
}

Value value_of(const nlohmann::ordered_json& j, unsigned depth) {
  // The function calls itself once per level of nesting, so the limit bounds the use of the call
  // stack. The outermost value has depth 0.
  if (depth > 200) fail(ErrorKind::InvalidOperation, "value nested too deeply");
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Value::none();
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<int64_t>());
    // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 arrives here and
    // becomes an integer. Numbers above INT64_MAX become floats and lose their lowest digits.
    case nlohmann::json::value_t::number_unsigned: {
      auto u = j.get<uint64_t>();
      return u <= static_cast<uint64_t>(INT64_MAX) ? Value(static_cast<int64_t>(u)) : Value(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> items;
      items.reserve(j.size());
      for (const auto& item : j) items.push_back(value_of(item, depth + 1));
      return Value::list(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      Map m;
      // The entries are set in the order of the JSON text, which ordered_json preserves.
      for (const auto& [key, value] : j.items()) m.set(Value(key), value_of(value, depth + 1));
      return Value::map(std::move(m));
    }
    // Reached by the library's binary and discarded values, which have no counterpart here.
    default: fail(ErrorKind::InvalidOperation, "unsupported JSON value");
  }
}

}  // namespace

Value function_value(std::string name, Function f) {
  class FunctionObject final : public Object {
   public:
    FunctionObject(std::string name, Function f) : name_(std::move(name)), f_(std::move(f)) {}
    // The "callable" test looks for exactly this name.
    std::string_view type_name() const override { return "function"; }
    void display(std::string& out) const override { out += "<function " + name_ + ">"; }
    // Passes on the Result as it is. Functions made with filter_of have already turned a thrown
    // TemplateError into an error value.
    Result<Value> call(const Args& args) const override { return f_(args); }

   private:
    std::string name_;
    Function f_;
  };
  return Value::object(std::make_shared<FunctionObject>(std::move(name), std::move(f)));
}

// The table is built on the first call and shared from then on. It is allocated and deliberately
// not freed, so code that runs while the program's static objects are destroyed can still use it.
const std::unordered_map<std::string, Function>& builtin_filters() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, Function>();
    auto& m = *t;
    // Wraps a plain text function as a filter without arguments. The pointer is captured by value
    // because the filter outlives this helper.
    auto text_filter = [](std::string (*f)(std::string_view)) {
      return filter_of([f](const Args& args) {
        ArgList a(args, 1, {});
        return Value(f(text_of(a.input())));
      });
    };
    m["default"] = filter_of([](const Args& args) {
      ArgList a(args, 3, {"default_value", "boolean"});
      const Value& v = a.input();
      bool boolean = a.flag(2, "boolean", false);
      // Undefined input is what this filter is for, so it is no error here. With the boolean flag,
      // other false values such as an empty string are replaced too.
      if (v.is_undefined() || (boolean && !v.truthy())) {
        const Value* d = a.get(1, "default_value");
        return d ? *d : Value("");
      }
      return v;
    });
    // An alias is a copy of the entry, so the name it copies has to be filled in first.
    m["d"] = m["default"];
    m["length"] = filter_of([](const Args& args) {
      ArgList a(args, 1, {});
      return Value(static_cast<int64_t>(length_of(a.input())));
    });
    m["count"] = m["length"];
    m["int"] = filter_of(to_int);
    m["float"] = filter_of(to_float);
    m["string"] = filter_of([](const Args& args) {
      ArgList a(args, 1, {});
      const Value& v = a.input();
      // A string is returned as it is and so keeps its mark as safe, which a new value made from
      // its text would not carry over.
      return v.is_string() ? v : Value(text_of(v));
    });
    m["bool"] = filter_of([](const Args& args) {
      ArgList a(args, 1, {});
      return Value(a.input().truthy());
    });
    m["list"] = filter_of([](const Args& args) {
      ArgList a(args, 1, {});
      return Value::list(iterate(a.input()));
    });
    m["lines"] = filter_of(lines);
    m["first"] = filter_of([](const Args& args) { return first_or_last(args, true); });
    m["last"] = filter_of([](const Args& args) { return first_or_last(args, false); });
    m["tojson"] = filter_of(tojson);
    m["upper"] = text_filter(upper);
    m["lower"] = text_filter(lower);
    m["title"] = text_filter(title);
    m["capitalize"] = text_filter(capitalize);
    m["replace"] = filter_of(replace);
    m["trim"] = filter_of(trim);
    m["join"] = filter_of(join);
    m["split"] = filter_of(split);
    m["indent"] = filter_of(indent);
    m["reverse"] = filter_of(reverse);
    m["sort"] = filter_of(sort);
    m["dictsort"] = filter_of(dictsort);
    m["items"] = filter_of(items);
    m["unique"] = filter_of(unique);
    m["min"] = filter_of([](const Args& args) { return min_or_max(args, false); });
    m["max"] = filter_of([](const Args& args) { return min_or_max(args, true); });
    m["sum"] = filter_of(sum);
    m["round"] = filter_of(round_filter);
    m["abs"] = filter_of(abs_filter);
    m["wordcount"] = filter_of(wordcount);
    m["attr"] = filter_of([](const Args& args) {
      ArgList a(args, 2, {});
      const Value& v = a.input();
      if (v.is_undefined()) fail(ErrorKind::UndefinedError);
      // The name is turned into text first, so a number given as the name is looked up as a string
      // key and not as an index.
      return get_item(v, Value(a.text(1)));
    });
    m["escape"] = filter_of([](const Args& args) {
      ArgList a(args, 1, {});
      const Value& v = a.input();
      // Text already marked as safe passes through, so applying the filter twice does not escape
      // twice.
      return v.is_safe() ? v : Value::safe_string(html_escape(text_of(v)));
    });
    m["e"] = m["escape"];
    m["safe"] = filter_of([](const Args& args) {
      ArgList a(args, 1, {});
      // Only sets the mark and escapes nothing: the template vouches for the text.
      return Value::safe_string(text_of(a.input()));
    });
    add_collection_filters(m);
    add_text_filters(m);
    return t;
  }();
  return *table;
}

// Built once and kept for the life of the program, like the filter table. The two helpers below
// cover tests of the input alone and tests against one further argument, which is required.
const std::unordered_map<std::string, Test>& builtin_tests() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, Test>();
    auto& m = *t;
    auto kind_test = [](bool (*f)(const Value&)) {
      return test_of([f](const Args& args) {
        ArgList a(args, 1, {});
        return f(a.input());
      });
    };
    auto compare_test = [](bool (*f)(const Value&, const Value&)) {
      return test_of([f](const Args& args) {
        ArgList a(args, 2, {});
        return f(a.input(), a.required(1));
      });
    };
    m["defined"] = kind_test([](const Value& v) { return !v.is_undefined(); });
    m["undefined"] = kind_test([](const Value& v) { return v.is_undefined(); });
    m["none"] = kind_test([](const Value& v) { return v.is_none(); });
    m["true"] = kind_test([](const Value& v) { return v.is_bool() && v.as_bool(); });
    m["false"] = kind_test([](const Value& v) { return v.is_bool() && !v.as_bool(); });
    m["boolean"] = kind_test([](const Value& v) { return v.is_bool(); });
    m["number"] = kind_test([](const Value& v) { return v.is_number(); });
    m["integer"] = kind_test([](const Value& v) { return v.is_int(); });
    m["float"] = kind_test([](const Value& v) { return v.is_float(); });
    m["string"] = kind_test([](const Value& v) { return v.is_string(); });
    m["sequence"] = kind_test([](const Value& v) { return is_sequence(v) || v.is_string(); });
    m["mapping"] = kind_test(is_mapping);
    m["iterable"] = kind_test([](const Value& v) { return is_sequence(v) || is_mapping(v) || v.is_string(); });
    // Only function values pass. A cycler has another type name and does not, although it has
    // methods.
    m["callable"] = kind_test([](const Value& v) { return v.is_object() && v.object().type_name() == "function"; });
    m["safe"] = kind_test([](const Value& v) { return v.is_safe(); });
    m["escaped"] = m["safe"];
    // Text without any letters, including the empty string, passes this test and "upper" alike,
    // because changing its case changes nothing.
    m["lower"] = kind_test([](const Value& v) { return v.is_string() && lower(v.str()) == v.str(); });
    m["upper"] = kind_test([](const Value& v) { return v.is_string() && upper(v.str()) == v.str(); });
    m["odd"] = test_of([](const Args& args) {
      ArgList a(args, 1, {});
      // Compared with 0 and not with 1, because the remainder of a negative number is negative: -3
      // % 2 is -1.
      return int_input(a) % 2 != 0;
    });
    m["even"] = test_of([](const Args& args) {
      ArgList a(args, 1, {});
      return int_input(a) % 2 == 0;
    });
    m["divisibleby"] = test_of([](const Args& args) {
      ArgList a(args, 2, {});
      int64_t x = int_input(a);
      const Value& d = a.required(1);
      if (!d.is_int()) fail(ErrorKind::InvalidOperation, "divisibleby expects an integer");
      if (d.as_int() == 0) fail(ErrorKind::InvalidOperation, "division by zero");
      // Every integer is divisible by -1, and answering that first avoids INT64_MIN % -1, which
      // overflows.
      return d.as_int() == -1 || x % d.as_int() == 0;
    });
    m["eq"] = compare_test([](const Value& a, const Value& b) { return a == b; });
    m["equalto"] = m["eq"];
    // Compares by value and not by identity.
    m["sameas"] = m["eq"];
    m["ne"] = compare_test([](const Value& a, const Value& b) { return !(a == b); });
    m["lt"] = compare_test([](const Value& a, const Value& b) { return compare(a, b) < 0; });
    m["lessthan"] = m["lt"];
    m["le"] = compare_test([](const Value& a, const Value& b) { return compare(a, b) <= 0; });
    m["gt"] = compare_test([](const Value& a, const Value& b) { return compare(a, b) > 0; });
    m["greaterthan"] = m["gt"];
    m["ge"] = compare_test([](const Value& a, const Value& b) { return compare(a, b) >= 0; });
    m["in"] = test_of([](const Args& args) {
      ArgList a(args, 2, {});
      const Value& container = a.required(1);
      // A string container is swapped for an empty list, so the loop does nothing and the
      // substring search below decides. Other containers are searched item by item; for a map the
      // items are its keys.
      for (const auto& item : iterate(container.is_string() ? Value::list({}) : container))
        if (item == a.input()) return true;
      // A value that is not a string is not found in a string, and this is no error. The empty
      // string is found in any string.
      return container.is_string() && a.input().is_string() && container.str().find(a.input().str()) != std::string::npos;
    });
    m["startingwith"] = test_of([](const Args& args) {
      ArgList a(args, 2, {});
      std::string s = text_of(a.input()), p = a.text(1);
      // compare cuts the length down to what the text has, so a prefix longer than the text is
      // unequal and raises no error.
      return s.compare(0, p.size(), p) == 0;
    });
    m["endingwith"] = test_of([](const Args& args) {
      ArgList a(args, 2, {});
      std::string s = text_of(a.input()), p = a.text(1);
      // The length check has to come first: the sizes are unsigned, and the subtraction would wrap
      // around for a suffix longer than the text.
      return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
    });
    // The comparison tests also go by their operators (`select('>', 2)`).
    for (auto [op, name] : {std::pair{"==", "eq"}, {"!=", "ne"}, {"<", "lt"}, {"<=", "le"}, {">", "gt"}, {">=", "ge"}})
      m[op] = m[name];
    // Whether a filter or a test of that name exists where the template renders.
    m["filter"] = test_of([](const Args& args) {
      ArgList a(args, 1, {});
      // Input that is not a string gives false and not an error, so a template can ask before it
      // uses a filter.
      return a.input().is_string() && filter_named(a.input().str()) != nullptr;
    });
    m["test"] = test_of([](const Args& args) {
      ArgList a(args, 1, {});
      return a.input().is_string() && test_named(a.input().str()) != nullptr;
    });
    return t;
  }();
  return *table;
}

// The function values are shared by all users of the table. State arises only in what they return:
// each call of cycler, joiner or namespace makes a new object. The transparent std::less<> allows
// lookups by string_view without building a string.
const std::map<std::string, Value, std::less<>>& builtin_globals() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, Value, std::less<>>();
    (*t)["range"] = function_value("range", filter_of(range));
    (*t)["dict"] = function_value("dict", filter_of(make_dict));
    (*t)["namespace"] = function_value("namespace", filter_of(make_namespace));
    (*t)["cycler"] = function_value("cycler", filter_of(make_cycler));
    (*t)["joiner"] = function_value("joiner", filter_of(make_joiner));
    (*t)["lipsum"] = function_value("lipsum", filter_of(lipsum));
    return t;
  }();
  return *table;
}

}  // namespace qv::tmpl::detail

namespace qv::tmpl {

Result<Value> from_json(const nlohmann::ordered_json& json) {
  try {
    // The conversion reports trouble by throwing, since it calls itself at each level; here, at
    // the border of the engine, the exception becomes an error value. Counting starts at depth 0.
    return detail::value_of(json, 0);
  } catch (TemplateError& e) {
    return Error::of(std::move(e));
  }
}

}  // namespace qv::tmpl
