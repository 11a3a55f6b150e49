#pragma once
// The parsed form of a template (internal to the engine): expressions and statements with
// the byte spans of their source.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/error.hpp"
#include "tmpl/value.hpp"

namespace qv::tmpl::syntax {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprKind {
  Const,     // value
  Var,       // name
  GetAttr,   // a[0].name
  GetItem,   // a[0][a[1]]
  Slice,     // a[0][a[1]:a[2]:a[3]], absent bounds null
  Call,      // a[0](a[1..], kwargs)
  Filter,    // a[0] | name(a[1..], kwargs); a[0] null in a filter block or block set
  Test,      // a[0] is [not] name(a[1..]); negated
  Neg,       // -a[0]
  Pos,       // +a[0]
  Not,       // not a[0]
  And,       // a[0] and a[1]
  Or,        // a[0] or a[1]
  Binary,    // a[0] op a[1]
  Compare,   // a[0] ops[0] a[1] ops[1] a[2] …: a chain of two or more comparisons
  Cond,      // a[0] if a[1] else a[2] (a[2] may be null)
  List,      // [a...] and tuples
  MapLit,    // {a[0]: a[1], a[2]: a[3], …}
};

enum class BinOp { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Expr {
  ExprKind kind;
  Span span;
  std::string name;  // variable, attribute, filter or test name (the last two may be dotted)
  Value value;       // constant
  BinOp op = BinOp::Add;
  std::vector<BinOp> ops;  // Compare
  bool negated = false;
  unsigned height = 1;  // longest path to a leaf, counting this node
  std::vector<ExprPtr> args;
  std::vector<std::pair<std::string, ExprPtr>> kwargs;
};

struct Stmt;
using Body = std::vector<Stmt>;

enum class StmtKind {
  Data,        // text
  Emit,        // {{ expr }}; span is the whole tag
  If,          // expr; body; else_body (elif nests an If in else_body)
  For,         // target in expr [if cond]; body; else_body
  Set,         // target = expr
  SetBlock,    // target [| filter]; body
  With,        // assignments; body
  FilterBlock, // filter chain (innermost input null); body
  AutoEscape,  // expr; body
  Do,          // expr
};

struct Assignment {
  ExprPtr target;  // a Var, a List of targets, or an attribute
  ExprPtr value;
};

struct Stmt {
  StmtKind kind;
  Span span;
  std::string_view text;  // Data
  ExprPtr expr;
  ExprPtr target;
  ExprPtr cond;
  std::vector<Assignment> assignments;
  Body body;
  Body else_body;
};

struct Ast {
  Body body;
};

// The template source as the parser sees it: without the final line break unless kept.
std::string_view effective_source(std::string_view source, bool keep_trailing_newline);
// Parses `source` (which the Ast's text views point into). Throws TemplateError.
Ast parse(std::string_view source);

}  // namespace qv::tmpl::syntax
