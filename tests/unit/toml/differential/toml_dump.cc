// Reads a TOML file and prints its value tree as tagged JSON (tables as ordered key/value
// pairs), or the parse error and exit status 1. The differential test compares this output
// with Python's tomllib; `--roundtrip` checks instead that the document's text is the input;
// `--edit JSON` applies one edit ({"op", "table", "key", "to", "new_key", "value"}) and prints
// the new text (status 3 when the edit fails).
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toml/document.hpp"
#include "toml/error.hpp"

using qv::toml::Value;
using json = nlohmann::ordered_json;

namespace {
// Declared early because dump_table and dump call each other to walk nested values.
json dump(const Value& v);

json dump_table(const qv::toml::Table& t) {
  // Starts as an array so that an empty table prints as `[]` and not as null.
  json out = json::array();
  for (const auto& e : t) out.push_back(json::array({e.key, dump(e.value)}));
  return out;
}

std::string two(int v) { return fmt::format("{:02}", v); }

json dump(const Value& v) {
  switch (v.kind()) {
    case qv::toml::Kind::String: return {{"type", "string"}, {"value", *v.as_string()}};
    // Written as decimal text, so the size of the integer does not depend on the number type of
    // the JSON reader.
    case qv::toml::Kind::Integer: return {{"type", "integer"}, {"value", v.as_integer()->decimal()}};
    case qv::toml::Kind::Float: {
      double d = v.as_float()->value;
      // NaN and the infinities have no JSON number form, so they are spelled out as text.
      // Seventeen significant digits are enough to recover any double exactly: 0.1 becomes
      // 0.10000000000000001 and reads back as the same value.
      std::string s = std::isnan(d) ? "nan" : std::isinf(d) ? (d < 0 ? "-inf" : "inf") : fmt::format("{:.17g}", d);
      return {{"type", "float"}, {"value", s}};
    }
    case qv::toml::Kind::Boolean: return {{"type", "bool"}, {"value", *v.as_bool() ? "true" : "false"}};
    case qv::toml::Kind::DateTime: {
      const auto& d = *v.as_datetime();
      std::string s;
      if (d.has_date()) s = fmt::format("{:04}-{}-{}", d.year, two(d.month), two(d.day));
      if (d.has_date() && d.has_time()) s += "T";
      // Division cuts nanoseconds to microseconds without rounding: 123456789 prints as 123456.
      // That is the finest step Python's datetime holds.
      if (d.has_time()) s += fmt::format("{}:{}:{}.{:06}", two(d.hour), two(d.minute), two(d.second), d.nanosecond / 1000);
      // The offset is a signed count of minutes, so +02:00 prints as +120.
      if (d.kind == qv::toml::DateTimeKind::OffsetDateTime) s += fmt::format("{:+}", d.offset_minutes);
      // Indexed by the enum's numeric value, so the order here must match the order of
      // DateTimeKind.
      static const char* kinds[] = {"datetime", "datetime-local", "date-local", "time-local"};
      return {{"type", kinds[static_cast<int>(d.kind)]}, {"value", s}};
    }
    case qv::toml::Kind::Array: {
      json out = json::array();
      for (const auto& item : *v.as_array()) out.push_back(dump(item));
      return out;
    }
    // The `table` key separates a table from an array, which is printed as a bare JSON array.
    case qv::toml::Kind::Table: return {{"table", dump_table(*v.as_table())}};
  }
  return nullptr;
}
}  // namespace

int edit(const std::string& spec_text, qv::toml::Document doc) {
  json spec = json::parse(spec_text);
  // A null or absent path becomes the empty path, which means the top-level table.
  auto path = [](const json& j) { return j.is_null() ? qv::toml::Path{} : j.get<qv::toml::Path>(); };
  qv::toml::Path table = path(spec.value("table", json()));
  std::string key = spec.value("key", "");
  std::string op = spec.at("op");
  qv::Result<void> r = qv::ok();
  if (op == "set") {
    const json& v = spec.at("value");
    // Accepts a boolean, an integer or a string; the last branch asks for a string, and the JSON
    // library throws on other types.
    Value value = v.is_boolean() ? Value(v.get<bool>()) : v.is_number_integer() ? Value(v.get<int64_t>()) : Value(v.get<std::string>());
    r = doc.set(table, key, value);
  } else if (op == "remove") {
    auto removed = doc.remove(table, key);
    // Only an error is carried over. A key that was not found counts as success, and the text is
    // then printed as it was.
    if (!removed) r = std::move(removed).error();
  } else if (op == "rename") {
    r = doc.rename(table, key, spec.at("new_key").get<std::string>());
  } else if (op == "move") {
    r = doc.move(table, key, path(spec.at("to")), spec.at("new_key").get<std::string>());
  } else if (op == "to_standard") {
    r = doc.to_standard_table(table);
  }
  if (!r) {
    std::cout << r.error().full_message() << "\n";
    return 3;
  }
  std::cout << doc.text();
  return 0;
}

int main(int argc, char** argv) {
  bool roundtrip = argc > 2 && std::string(argv[1]) == "--roundtrip";
  bool editing = argc > 3 && std::string(argv[1]) == "--edit";
  // Binary mode keeps CRLF line ends, which the byte comparison with doc->text() relies on.
  std::ifstream in(argv[argc - 1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto doc = qv::toml::parse(text);
  if (!doc) {
    const auto* e = doc.error().find<qv::toml::ParseError>();
    std::cout << qv::toml::render_error(text, e->span, e->text_message);
    return 1;
  }
  if (roundtrip) return doc->text() == text ? 0 : 2;
  if (editing) return edit(argv[2], std::move(doc).value());
  std::cout << json{{"table", dump_table(doc->root())}}.dump(1) << "\n";
  // A plain dump checks the round trip too: the JSON is printed either way, but status 2 reports a
  // text that differs.
  return doc->text() == text ? 0 : 2;
}
