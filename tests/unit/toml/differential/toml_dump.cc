// Reads a TOML file and prints its value tree as tagged JSON (tables as ordered key/value
// pairs), or the parse error and exit status 1. The differential test compares this output
// with Python's tomllib; `--roundtrip` checks instead that the document's text is the input.
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toml/document.hpp"

using qv::toml::Value;
using json = nlohmann::ordered_json;

namespace {
json dump(const Value& v);

json dump_table(const qv::toml::Table& t) {
  json out = json::array();
  for (const auto& e : t) out.push_back(json::array({e.key, dump(e.value)}));
  return out;
}

std::string two(int v) { return fmt::format("{:02}", v); }

json dump(const Value& v) {
  switch (v.kind()) {
    case qv::toml::Kind::String: return {{"type", "string"}, {"value", *v.as_string()}};
    case qv::toml::Kind::Integer: return {{"type", "integer"}, {"value", v.as_integer()->decimal()}};
    case qv::toml::Kind::Float: {
      double d = v.as_float()->value;
      std::string s = std::isnan(d) ? "nan" : std::isinf(d) ? (d < 0 ? "-inf" : "inf") : fmt::format("{:.17g}", d);
      return {{"type", "float"}, {"value", s}};
    }
    case qv::toml::Kind::Boolean: return {{"type", "bool"}, {"value", *v.as_bool() ? "true" : "false"}};
    case qv::toml::Kind::DateTime: {
      const auto& d = *v.as_datetime();
      std::string s;
      if (d.has_date()) s = fmt::format("{:04}-{}-{}", d.year, two(d.month), two(d.day));
      if (d.has_date() && d.has_time()) s += "T";
      if (d.has_time()) s += fmt::format("{}:{}:{}.{:06}", two(d.hour), two(d.minute), two(d.second), d.nanosecond / 1000);
      if (d.has_offset()) s += fmt::format("{:+}", d.offset_minutes);
      static const char* kinds[] = {"datetime", "datetime-local", "date-local", "time-local"};
      return {{"type", kinds[static_cast<int>(d.kind)]}, {"value", s}};
    }
    case qv::toml::Kind::Array: {
      json out = json::array();
      for (const auto& item : *v.as_array()) out.push_back(dump(item));
      return out;
    }
    case qv::toml::Kind::Table: return {{"table", dump_table(*v.as_table())}};
  }
  return nullptr;
}
}  // namespace

int main(int argc, char** argv) {
  bool roundtrip = argc > 2 && std::string(argv[1]) == "--roundtrip";
  std::ifstream in(argv[argc - 1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto doc = qv::toml::parse(text);
  if (!doc) {
    std::cout << doc.error().find<qv::toml::ParseError>()->render();
    return 1;
  }
  if (roundtrip) return doc->text() == text ? 0 : 2;
  std::cout << json{{"table", dump_table(doc->root())}}.dump(1) << "\n";
  return 0;
}
