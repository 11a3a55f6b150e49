/*
 * Compiles a template and gathers its variable references, directly printed variables and bound
 * names through a visitor called during the walk.
 */
#include "config/deprecation/template_scan.hpp"

#include "tmpl/environment.hpp"

namespace qv::config::deprecation {

namespace {

class ScanVisitor final : public tmpl::ReferenceVisitor {
 public:
  // The scan is held by reference and must outlive the visitor.
  explicit ScanVisitor(TemplateScan& scan) : scan_(scan) {}
  void variable(std::string_view name, tmpl::Span span) override {
    scan_.references.push_back(VarRef{std::string(name), span.start, span.end});
  }
  void output(const tmpl::OutputTag& tag) override {
    if (tag.variable) scan_.direct.push_back(VarRef{std::string(*tag.variable), tag.span.start, tag.span.end});
  }
  void bind(std::string_view name) override { scan_.bound.emplace(name); }

 private:
  TemplateScan& scan_;
};

}  // namespace

std::optional<TemplateScan> scan_template_vars(std::string_view text) {
  // A shared plain environment: compiling only reads it.
  static const tmpl::Environment env;
  auto compiled = env.compile("<config>", std::string(text));
  // A text that fails to compile gives nullopt, while a valid template without variables gives an
  // empty scan.
  if (!compiled) return std::nullopt;
  TemplateScan scan;
  ScanVisitor visitor(scan);
  compiled->walk_references(visitor);
  return scan;
}

}  // namespace qv::config::deprecation
