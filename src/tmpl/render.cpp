// The environment, compiling, rendering and the two walks of a compiled template.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <set>

#include "tmpl/builtin_helpers.hpp"
#include "tmpl/state.hpp"

namespace qv::tmpl {

namespace detail {

// Splits text into one view per UTF-8 character, with the length read from the lead byte. A stray,
// cut-off or badly continued byte becomes a piece of its own, so no input is dropped. The bytes C3
// A9 21 give two pieces, of two bytes and one. The views point into `s`, which has to outlive
// them.
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // Has to come before the continuation check, which would otherwise read past the end of a
    // sequence cut off by the end of the text.
    if (i + n > s.size()) n = 1;
    // Setting `n` to 1 on a bad continuation byte also ends this loop, so only the lead byte is
    // taken and decoding resumes at the byte after it.
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

// Lists and maps that a template builds nest at most this deep: printing, comparing and
// serialising them recurse once per level.
constexpr unsigned kMaxValueDepth = 200;

using syntax::BinOp;
using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

class Renderer;
// The innermost render running on this thread, or null outside a render. Free functions such as
// charge_bytes and filter_named reach the fuel and the environment through it without having them
// passed in.
thread_local Renderer* current_renderer = nullptr;
// Every output buffer of every render has its own number, so that a formatter can tell them apart.
std::atomic<uint64_t> next_buffer_id{1};

// Covers the operators that arithmetic handles; comparisons and Concat are dealt with before they
// get there.
std::string op_text(BinOp op) {
  switch (op) {
    case BinOp::Add: return "+";
    case BinOp::Sub: return "-";
    case BinOp::Mul: return "*";
    case BinOp::Div: return "/";
    case BinOp::FloorDiv: return "//";
    case BinOp::Mod: return "%";
    case BinOp::Pow: return "**";
    default: return "?";
  }
}

[[noreturn]] void unsupported(BinOp op, const Value& a, const Value& b) {
  fail(ErrorKind::InvalidOperation, "tried to use " + op_text(op) + " operator on unsupported types " +
                                        std::string(a.kind_name()) + " and " + std::string(b.kind_name()));
}

// Takes the flag of the `__builtin_*_overflow` calls, which is true when the exact result does not
// fit. The wrapped result they store must not be used before this has run.
void overflow_check(bool overflow) {
  if (overflow) fail(ErrorKind::InvalidOperation, "integer overflow");
}

// Squares the base once per bit of the exponent and multiplies it in where the bit is set: 3 ** 5
// (binary 101) takes 3, skips 9 and multiplies by 81, giving 243. The exponent must not be
// negative; zero gives 1.
Value int_pow(int64_t base, int64_t exp) {
  int64_t result = 1;
  while (exp > 0) {
    if (exp & 1) overflow_check(__builtin_mul_overflow(result, base, &result));
    exp >>= 1;
    // Squares only while bits remain. 2 ** 62 fits, but one more squaring after its last bit would
    // compute 2 ** 64 and report an overflow that the result does not have.
    if (exp > 0) overflow_check(__builtin_mul_overflow(base, base, &base));
  }
  return Value(result);
}

// Called where evaluation yields a new list, map, filter result or operator result, so a value
// that is too deep is refused before later code recurses into it.
void check_depth(const Value& v) {
  if (v.depth() > kMaxValueDepth) fail(ErrorKind::InvalidOperation, "value nested too deeply");
}

// `"ab" * 3`, `[0] * 2`: the text or list repeated; a count below one gives an empty one.
Value repeat(const Value& seq, int64_t count) {
  if (seq.is_string()) {
    // The empty case also keeps `n` above zero for the division below.
    if (count <= 0 || seq.str().empty()) return Value("");
    const size_t n = seq.str().size();
    // Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing;
    // once it passes, `n * count` fits in size_t.
    if (static_cast<uint64_t>(count) > SIZE_MAX / 64 / n) fail(ErrorKind::OutOfFuel, "repeated text too large");
    // Charged before the reserve, so a huge count fails on fuel or the output limit instead of on
    // memory.
    charge_bytes(n * static_cast<size_t>(count));
    std::string out;
    out.reserve(n * static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out += seq.str();
    return Value(std::move(out));
  }
  if (count <= 0 || seq.items().empty()) return Value::list({});
  const size_t n = seq.items().size();
  if (static_cast<uint64_t>(count) > SIZE_MAX / 64 / n) fail(ErrorKind::OutOfFuel, "repeated list too large");
  // A list is charged at a flat 16 bytes an item, whatever the items hold. The division by 64 in
  // the check above leaves room for this factor.
  charge_bytes(n * static_cast<size_t>(count) * 16);
  std::vector<Value> out;
  out.reserve(n * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out.insert(out.end(), seq.items().begin(), seq.items().end());
  return Value::list(std::move(out));
}

// True and False count as 1 and 0 in arithmetic, as in Python.
Value numeric(const Value& v) { return v.is_bool() ? Value(v.as_bool() ? 1 : 0) : v; }

// Tries the cases from special to general: undefined operands, text formatting, repetition,
// joining, integers, then floats. The integer switch is left without a result for Div and for
// negative powers, which go on to the float code: 7 / 2 gives 3.5 and 2 ** -1 gives 0.5.
Value arithmetic(BinOp op, const Value& a_in, const Value& b_in) {
  if (a_in.is_undefined() || b_in.is_undefined()) fail(ErrorKind::UndefinedError);
  // Text on the left of `%` is a format string. The right side is passed as it came, before
  // numeric() turns a bool into 1 or 0.
  if (op == BinOp::Mod && a_in.is_string()) return Value(percent_format(a_in.str(), b_in));
  const Value a = numeric(a_in), b = numeric(b_in);
  if (op == BinOp::Mul) {
    // The count may stand on either side, and since bools are already numbers here, `"ab" * True`
    // gives "ab".
    if ((a.is_string() || a.is_list()) && b.is_int()) return repeat(a, b.as_int());
    if ((b.is_string() || b.is_list()) && a.is_int()) return repeat(b, a.as_int());
  }
  if (op == BinOp::Add) {
    if (a.is_string() && b.is_string()) {
      charge_bytes(a.str().size() + b.str().size());
      return Value(a.str() + b.str());
    }
    if (a.is_list() && b.is_list()) {
      charge_bytes((a.items().size() + b.items().size()) * 16);
      std::vector<Value> items = a.items();
      items.insert(items.end(), b.items().begin(), b.items().end());
      return Value::list(std::move(items));
    }
  }
  if (!a.is_number() || !b.is_number()) unsupported(op, a, b);
  if (a.is_int() && b.is_int()) {
    int64_t x = a.as_int(), y = b.as_int(), r = 0;
    switch (op) {
      case BinOp::Add: overflow_check(__builtin_add_overflow(x, y, &r)); return Value(r);
      case BinOp::Sub: overflow_check(__builtin_sub_overflow(x, y, &r)); return Value(r);
      case BinOp::Mul: overflow_check(__builtin_mul_overflow(x, y, &r)); return Value(r);
      case BinOp::FloorDiv:
      case BinOp::Mod: {
        if (y == 0) fail(ErrorKind::InvalidOperation, "division by zero");
        // The quotient would be one more than INT64_MAX, and C++ leaves both `/` and `%` undefined
        // for this pair. The remainder is 0 mathematically, so only the division is an overflow.
        if (x == INT64_MIN && y == -1) {
          if (op == BinOp::Mod) return Value(0);
          overflow_check(true);
        }
        // C++ rounds toward zero, while templates round down and give the remainder the sign of
        // the divisor. For -7 and 2, C++ gives -3 and -1, corrected to -4 and 1; for 7 and -2 it
        // gives -3 and 1, corrected to -4 and -1.
        int64_t q = x / y, m = x % y;
        if (m != 0 && ((m < 0) != (y < 0))) {
          --q;
          m += y;
        }
        return op == BinOp::Mod ? Value(m) : Value(q);
      }
      case BinOp::Pow:
        if (y >= 0) return int_pow(x, y);
        break;
      default: break;
    }
  }
  // Integers arrive here only for Div and negative powers; beyond 2 ** 53 the conversion can round
  // them.
  double x = a.as_number(), y = b.as_number();
  switch (op) {
    case BinOp::Add: return Value(x + y);
    case BinOp::Sub: return Value(x - y);
    case BinOp::Mul: return Value(x * y);
    case BinOp::Div:
      if (y == 0) fail(ErrorKind::InvalidOperation, "division by zero");
      return Value(x / y);
    case BinOp::FloorDiv:
      if (y == 0) fail(ErrorKind::InvalidOperation, "division by zero");
      return Value(std::floor(x / y));
    case BinOp::Mod: {
      if (y == 0) fail(ErrorKind::InvalidOperation, "division by zero");
      double m = std::fmod(x, y);
      // fmod takes the sign of the dividend, so it needs the same correction as the integers: -7.5
      // % 2 is first -1.5, then 0.5.
      if (m != 0 && ((m < 0) != (y < 0))) m += y;
      return Value(m);
    }
    case BinOp::Pow: return Value(std::pow(x, y));
    default: break;
  }
  unsupported(op, a, b);
}

// Answers `item in container`: substring for text, equality with an element for lists and
// sequences, key lookup for maps. A pairing without a meaning, such as a number in a text, leaves
// the switch and fails instead of answering false.
bool contains(const Value& container, const Value& item) {
  switch (container.kind()) {
    case Value::Kind::Undefined: fail(ErrorKind::UndefinedError);
    case Value::Kind::String:
      if (!item.is_string()) break;
      return container.str().find(item.str()) != std::string::npos;
    case Value::Kind::List:
      return std::find(container.items().begin(), container.items().end(), item) != container.items().end();
    case Value::Kind::Map: return container.entries().get(item) != nullptr;
    case Value::Kind::Object: {
      const Object& o = container.object();
      if (o.shape() == Object::Shape::Map) return o.get(item).has_value();
      if (o.shape() == Object::Shape::Sequence) {
        auto items = o.iterate();
        return std::find(items.begin(), items.end(), item) != items.end();
      }
      break;
    }
    default: break;
  }
  fail(ErrorKind::InvalidOperation, "cannot perform a containment check on this value");
}


// Slices by Python's rules. Text is cut by character, not by byte, so a multi-byte character stays
// whole. On "abcde", `[-3:]` runs from 2 up to 5 and gives "cde"; `[::-2]` runs from 4 down to -1
// and gives "eca".
Value slice(const Value& obj, const Value& start_v, const Value& stop_v, const Value& step_v) {
  // An omitted bound arrives as undefined and counts the same as an explicit none.
  auto bound = [](const Value& v) -> std::optional<int64_t> {
    if (v.is_undefined() || v.is_none()) return std::nullopt;
    if (!v.is_int()) fail(ErrorKind::InvalidOperation, "slice indexes must be integers");
    return v.as_int();
  };
  std::optional<int64_t> start = bound(start_v), stop = bound(stop_v), step_o = bound(step_v);
  int64_t step = step_o.value_or(1);
  if (step == 0) fail(ErrorKind::InvalidOperation, "slice step cannot be zero");
  if (obj.is_undefined()) fail(ErrorKind::UndefinedError);
  std::vector<Value> items;
  std::vector<std::string_view> chars;
  bool text = obj.is_string();
  if (text) {
    chars = characters(obj.str());
  } else if (obj.is_list() || (obj.is_object() && obj.object().shape() == Object::Shape::Sequence)) {
    items = iterate(obj);
  } else {
    fail(ErrorKind::InvalidOperation, "value of type " + std::string(obj.kind_name()) + " cannot be sliced");
  }
  int64_t n = static_cast<int64_t>(text ? chars.size() : items.size());
  // Negative bounds count from the end, then are cut to the positions the direction can use: 0 to
  // n going forward, -1 to n - 1 going back. The fallback is returned untouched, so a default stop
  // of -1 means before the first element, whereas a written -1 means the last one.
  auto clamp = [&](std::optional<int64_t> v, int64_t fallback) {
    if (!v) return fallback;
    int64_t x = *v < 0 ? *v + n : *v;
    if (step > 0) return std::clamp<int64_t>(x, 0, n);
    return std::clamp<int64_t>(x, -1, n - 1);
  };
  int64_t from = clamp(start, step > 0 ? 0 : n - 1);
  int64_t to = clamp(stop, step > 0 ? n : -1);
  std::string out_text;
  std::vector<Value> out_items;
  // The end is exclusive in both directions, and the clamped bounds keep the indexes used inside
  // the sequence. Empty input has equal bounds and never enters the loop.
  for (int64_t i = from; step > 0 ? i < to : i > to; i += step) {
    if (text) out_text += chars[static_cast<size_t>(i)];
    else out_items.push_back(items[static_cast<size_t>(i)]);
  }
  return text ? Value(std::move(out_text)) : Value::list(std::move(out_items));
}

// The `loop` variable of a for loop.
class LoopObject final : public Object {
 public:
  explicit LoopObject(std::shared_ptr<const std::vector<Value>> items) : items_(std::move(items)) {}
  std::string_view type_name() const override { return "loop"; }
  // Positions are worked out from index0 at the time of reading. In the first pass over three
  // items, revindex is 3 and revindex0 is 2. An unknown key gives no value, which get_item turns
  // into undefined.
  std::optional<Value> get(const Value& key) const override {
    if (!key.is_string()) return std::nullopt;
    const std::string& k = key.str();
    int64_t len = static_cast<int64_t>(items_->size()), i = static_cast<int64_t>(index0);
    if (k == "index") return Value(i + 1);
    if (k == "index0") return Value(i);
    if (k == "revindex") return Value(len - i);
    if (k == "revindex0") return Value(len - i - 1);
    if (k == "first") return Value(i == 0);
    if (k == "last") return Value(i == len - 1);
    if (k == "length") return Value(len);
    if (k == "depth") return Value(1);
    if (k == "depth0") return Value(0);
    // The first item has no predecessor and the last no successor; both give undefined instead of
    // failing.
    if (k == "previtem") return i > 0 ? (*items_)[index0 - 1] : Value();
    if (k == "nextitem") return i + 1 < len ? (*items_)[index0 + 1] : Value();
    return std::nullopt;
  }
  // `cycle` picks an argument by the current pass: with two arguments the third pass, index0 2,
  // gets the first again. The check for no arguments comes first because the modulo would divide
  // by zero.
  Result<Value> call_method(std::string_view name, const Args& args) const override {
    if (name == "cycle") {
      if (args.positional.empty()) return error(ErrorKind::MissingArgument);
      return args.positional[index0 % args.positional.size()];
    }
    return Object::call_method(name, args);
  }
  // One object serves the whole loop, and for_loop moves this on before each pass. It must stay
  // below the item count, since previtem and nextitem index with it.
  mutable size_t index0 = 0;

 private:
  std::shared_ptr<const std::vector<Value>> items_;
};

// The variables of one scope. Names are views into the syntax tree, or the literal "loop", and
// both outlive the render. set() overwrites an existing name, so a name occurs once and a linear
// search is enough.
struct Frame {
  std::vector<std::pair<std::string_view, Value>> vars;
  void set(std::string_view name, Value v) {
    for (auto& e : vars)
      if (e.first == name) {
        e.second = std::move(v);
        return;
      }
    vars.emplace_back(name, std::move(v));
  }
};

// Runs one render by walking the syntax tree directly, with no intermediate form. Statements write
// to the current buffer and expressions return values. Failures travel as TemplateError
// exceptions, which pick up their position on the way out and end the render, so state that a
// method changes for a while is put back on the normal path only.
class Renderer {
 public:
  Renderer(const Compiled& c, const Context& ctx, std::string& out)
      : c_(c), env_(*c.env), ctx_(ctx), out_(&out), buffer_id_(next_buffer_id++) {
    // The fuel is copied, so each render starts with the full allowance of its environment.
    if (env_.fuel) {
      fuel_on_ = true;
      fuel_ = *env_.fuel;
    }
    limit_ = env_.output_limit;
    // Remembering the previous renderer lets a function called by a template render another one on
    // the same thread; the destructor then puts the outer one back.
    outer_ = current_renderer;
    current_renderer = this;
    // The outermost scope. assign writes to the last frame, so there has to be one before any
    // statement runs.
    frames_.emplace_back();
  }
  ~Renderer() { current_renderer = outer_; }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void run() { body(c_.ast.body); }
  const EnvState& env() const { return env_; }

  // Comparing before subtracting keeps the unsigned counter from wrapping. Fuel may be used up
  // exactly: with 3 units, three single steps pass and the fourth fails.
  void step(uint64_t n = 1) {
    if (!fuel_on_) return;
    if (n > fuel_) fail(ErrorKind::OutOfFuel);
    fuel_ -= n;
  }

  // A text or list of `bytes` about to be built, or output grown to that size.
  void check_size(size_t bytes) const {
    // The limit holds for one size at a time, not for a sum: a captured block is measured in its
    // own buffer and a built value on its own. A size equal to the limit passes.
    if (limit_ && bytes > *limit_)
      fail(ErrorKind::OutOfFuel, "output larger than " + std::to_string(*limit_) + " bytes");
  }

 private:
  void body(const syntax::Body& stmts) {
    for (const auto& s : stmts) statement(s);
  }

  void statement(const Stmt& s) {
    try {
      statement_inner(s);
    } catch (TemplateError& err) {
      // Only a missing position is filled in. An error from an expression already has that
      // expression's span, so the innermost known place wins over the surrounding statements.
      if (!err.span) err.span = s.span;
      throw;
    }
  }

  void statement_inner(const Stmt& s) {
    // Each statement costs a unit whatever it does, so a loop whose body prints nothing still uses
    // up fuel.
    step();
    switch (s.kind) {
      case StmtKind::Data:
        // One unit for each full 64 bytes: 200 bytes cost 3, and text shorter than 64 costs
        // nothing beyond the statement's own unit.
        step(s.text.size() / 64);
        check_size(out_->size() + s.text.size());
        *out_ += s.text;
        return;
      case StmtKind::Emit: emit(eval(*s.expr), s.expr->span); return;
      case StmtKind::If:
        body(eval(*s.expr).truthy() ? s.body : s.else_body);
        return;
      case StmtKind::For: for_loop(s); return;
      case StmtKind::Set: assign(*s.target, eval(*s.expr)); return;
      case StmtKind::SetBlock:
        // Without a filter the block is text as it would have been printed, formatted once;
        // a filter gets the plain text, and printing its result formats that once.
        if (s.expr) assign(*s.target, filtered(*s.expr, capture(s.body, Capture::Plain)));
        else assign(*s.target, capture(s.body, Capture::Formatted));
        return;
      case StmtKind::With: {
        // The values are computed before the new scope opens, so in `with a=1, b=a` the second
        // value reads the outer `a`.
        std::vector<Value> values;
        for (const auto& a : s.assignments) values.push_back(eval(*a.value));
        frames_.emplace_back();
        for (size_t i = 0; i < values.size(); ++i) assign(*s.assignments[i].target, std::move(values[i]));
        body(s.body);
        frames_.pop_back();
        return;
      }
      case StmtKind::FilterBlock: emit(filtered(*s.expr, capture(s.body, Capture::Plain)), s.expr->span); return;
      case StmtKind::AutoEscape: {
        bool saved = autoescape_;
        // The expression is still evaluated under the old setting. The new one lasts for the body,
        // including blocks captured inside it.
        autoescape_ = eval(*s.expr).truthy();
        body(s.body);
        autoescape_ = saved;
        return;
      }
      case StmtKind::Do: eval(*s.expr); return;
    }
  }

  // Covers two places in this class: an undefined value prints nothing and loops zero times.
  // Reading an attribute of it, calling it or doing arithmetic with it fails in either mode.
  bool lenient() const { return env_.undefined == UndefinedBehavior::Lenient; }

  // Writes one printed value. A formatter takes precedence, except inside a plain capture;
  // otherwise formatted text is appended as it is and the rest goes through write_value, which
  // escapes where autoescaping is on.
  void emit(const Value& v, Span span) {
    if (v.is_undefined() && lenient()) return;
    if (v.is_undefined()) throw TemplateError{ErrorKind::UndefinedError, std::nullopt, {}, {}, span};
    size_t before = out_->size();
    Output o{*out_, autoescape_, buffer_id_};
    if (env_.formatter && !plain_capture_) {
      Result<void> r = env_.formatter(o, v);
      if (!r) {
        TemplateError e = template_error_of(r.error());
        // An error that is not a template error at its outermost level is reported as a failed
        // write, while a TemplateError from the formatter keeps its own kind.
        if (!r.error().outermost<TemplateError>()) e.kind = ErrorKind::WriteFailure;
        if (!e.span) e.span = span;
        throw e;
      }
    } else if (v.is_formatted()) {
      *out_ += v.str();
    } else {
      write_value(o, v);
    }
    // The length is known only after writing, so unlike literal text this is charged afterwards,
    // from the growth of the buffer: 130 new bytes cost 2 units.
    step((out_->size() - before) / 64);
    check_size(out_->size());
  }

  // How a block's output is captured: `Formatted` writes values through the formatter and
  // marks the text as formatted; `Plain` writes them in their default form, for a filter
  // whose result is formatted when it is printed. Either way a value is formatted once.
  enum class Capture { Formatted, Plain };

  // Runs a block into a local string by pointing out_ at it, with a new buffer number. Plain mode
  // is switched on but never off here, so a block set inside a filter block is also written
  // without the formatter.
  Value capture(const syntax::Body& stmts, Capture mode) {
    std::string buffer;
    std::string* saved = out_;
    uint64_t saved_id = buffer_id_;
    bool saved_plain = plain_capture_;
    out_ = &buffer;
    buffer_id_ = next_buffer_id++;
    if (mode == Capture::Plain) plain_capture_ = true;
    body(stmts);
    // out_ has to leave the local buffer before this function returns, or it would point at a
    // destroyed string.
    out_ = saved;
    buffer_id_ = saved_id;
    plain_capture_ = saved_plain;
    if (env_.formatter && !plain_capture_) return Value::formatted_text(std::move(buffer), autoescape_);
    // With autoescaping on, the values in the buffer were escaped as they were written. Returning
    // a safe_string keeps the printing step from escaping them a second time.
    return autoescape_ ? Value::safe_string(std::move(buffer)) : Value(std::move(buffer));
  }

  // A filter chain whose innermost input is `input` (filter blocks and block sets).
  Value filtered(const Expr& chain, Value input) {
    // The innermost filter of such a chain has no input expression, and its evaluation reads
    // block_input_ instead. The value must therefore be in place before eval, and the earlier one
    // comes back afterwards.
    Value saved = std::move(block_input_);
    block_input_ = std::move(input);
    Value out = eval(chain);
    block_input_ = std::move(saved);
    return out;
  }

  // Works on a list of items settled before the first pass. The iterable is evaluated outside the
  // new scope, so `for x in x` reads the outer `x`, and iterate returns its own list, so the body
  // cannot change what is looped over.
  void for_loop(const Stmt& s) {
    Value iterable = eval(*s.expr);
    auto all = iterable.is_undefined() && lenient() ? std::vector<Value>{} : iterate(iterable);
    auto items = std::make_shared<std::vector<Value>>();
    frames_.emplace_back();
    // The condition is applied to all items first, so that length, last and revindex count only
    // the kept ones: of 1, 2, 3, 4 with `x > 2`, loop.length is 2. `loop` is not set yet, so a
    // condition naming it reads that of an enclosing loop.
    if (s.cond) {
      for (auto& item : all) {
        // Rejected items cost fuel too, so a filter that drops everything is not free.
        step();
        assign(*s.target, item);
        if (eval(*s.cond).truthy()) items->push_back(std::move(item));
      }
    } else {
      *items = std::move(all);
    }
    // Also reached when the condition kept nothing. The scope closes before the else part, which
    // therefore does not see the target left over from filtering.
    if (items->empty()) {
      frames_.pop_back();
      body(s.else_body);
      return;
    }
    auto loop = std::make_shared<LoopObject>(items);
    Value loop_value = Value::object(loop);
    for (size_t i = 0; i < items->size(); ++i) {
      step();
      loop->index0 = i;
      // Set again on each pass because the body may have assigned its own `loop`. The frame is
      // shared by all passes, so other names the body sets are still there in the next one. The
      // target comes after, so a target called `loop` wins.
      frames_.back().set("loop", loop_value);
      assign(*s.target, (*items)[i]);
      body(s.body);
    }
    frames_.pop_back();
  }

  // A plain name goes into the innermost scope, so what is set inside `for` or `with` is gone
  // afterwards, while `if` opens no scope and its assignments stay. Attribute targets change an
  // object instead, which lets a loop body pass a value out.
  void assign(const Expr& target, const Value& v) {
    switch (target.kind) {
      case ExprKind::Var: frames_.back().set(target.name, v); return;
      case ExprKind::List: {
        // Unpacks whatever iterate accepts, so text gives its characters and a map its keys. The
        // count must match exactly, and nested lists of targets unpack recursively.
        auto parts = iterate(v);
        if (parts.size() != target.args.size())
          throw TemplateError{ErrorKind::CannotUnpack,
                              "expected " + std::to_string(target.args.size()) + " items, got " +
                                  std::to_string(parts.size()),
                              {}, {}, target.span};
        for (size_t i = 0; i < parts.size(); ++i) assign(*target.args[i], parts[i]);
        return;
      }
      case ExprKind::GetAttr: {
        Value obj = eval(*target.args[0]);
        Result<void> r = obj.is_object()
                             ? obj.object().set_attribute(target.name, v)
                             : Result<void>(error(ErrorKind::InvalidOperation, "can only assign to attributes of a namespace"));
        if (!r) {
          TemplateError e = template_error_of(r.error());
          e.span = target.span;
          throw e;
        }
        return;
      }
      default: fail(ErrorKind::InvalidOperation, "cannot assign to this expression");
    }
  }

  // Searches from the innermost scope outward, then the context, then the environment, where
  // registered globals come before built-in ones. A missing name gives undefined rather than an
  // error; the code using the value decides whether that is one.
  Value lookup(std::string_view name) const {
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
      for (const auto& [key, value] : f->vars)
        if (key == name) return value;
    if (const Value* v = ctx_.get(name)) return *v;
    if (const Value* g = env_.global(name)) return *g;
    return Value();
  }

  // Each expression node costs one unit of fuel. As in statement, an error keeps the span of the
  // innermost node that saw it.
  Value eval(const Expr& e) {
    try {
      step();
      return eval_inner(e);
    } catch (TemplateError& err) {
      if (!err.span) err.span = e.span;
      throw;
    }
  }

  // Evaluates left to right: positional arguments from `first` on, then keyword arguments. Slot 0
  // holds the callee or the filtered value, so callers pass 1. For `x|f(a, b=1)` the positional
  // list becomes x, a and the keywords hold b.
  Args arguments(const Expr& e, size_t first, std::optional<Value> input) {
    Args args;
    args.positional.reserve(e.args.size() - first + (input ? 1 : 0));
    if (input) args.positional.push_back(std::move(*input));
    for (size_t i = first; i < e.args.size(); ++i) args.positional.push_back(eval(*e.args[i]));
    for (const auto& [name, value] : e.kwargs) args.kwargs.emplace_back(name, eval(*value));
    return args;
  }

  // Handles `obj.name(...)` apart from other calls, because the name may be a method that is no
  // readable attribute. The object's own method comes first, then a callable stored in a map under
  // that name, then the built-in methods. Arguments are evaluated once, before these attempts.
  Value call(const Expr& e) {
    const Expr& callee = *e.args[0];
    if (callee.kind == ExprKind::GetAttr) {
      Value obj = eval(*callee.args[0]);
      if (obj.is_undefined()) fail(ErrorKind::UndefinedError);
      Args args = arguments(e, 1, std::nullopt);
      if (obj.is_object()) {
        Result<Value> answered = obj.object().call_method(callee.name, args);
        // A sequence or map object without a method of its own has those of a list or map.
        if (answered || template_error_of(answered.error()).kind != ErrorKind::UnknownMethod ||
            obj.object().shape() == Object::Shape::Plain)
          return unwrap(std::move(answered));
      }
      // A callable stored in the map hides a built-in method of the same name. A stored value that
      // is not an object is passed over.
      if (obj.is_map())
        if (const Value* member = obj.entries().get(callee.name); member && member->is_object())
          return unwrap(member->object().call(args));
      if (auto result = builtin_method(obj, callee.name, args)) return std::move(*result);
      fail(ErrorKind::UnknownMethod, std::string(obj.kind_name()) + " has no method named " + callee.name);
    }
    Value f = eval(callee);
    // A bare name that is not found is reported as an unknown function with its name; for other
    // callees the error is a plain undefined value.
    if (f.is_undefined() && callee.kind == ExprKind::Var) fail(ErrorKind::UnknownFunction, callee.name);
    if (f.is_undefined()) fail(ErrorKind::UndefinedError);
    Args args = arguments(e, 1, std::nullopt);
    if (f.is_object()) return unwrap(f.object().call(args));
    fail(ErrorKind::InvalidOperation, "value of type " + std::string(f.kind_name()) + " is not callable");
  }

  Value eval_inner(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Const: return e.value;
      case ExprKind::Var: return lookup(e.name);
      case ExprKind::GetAttr: {
        Value obj = eval(*e.args[0]);
        if (obj.is_undefined()) fail(ErrorKind::UndefinedError);
        if (obj.is_list()) return Value();
        // `m.k` is the same lookup as `m['k']`.
        return get_item(obj, Value(e.name));
      }
      case ExprKind::GetItem: {
        Value obj = eval(*e.args[0]);
        if (obj.is_undefined()) fail(ErrorKind::UndefinedError);
        return get_item(obj, eval(*e.args[1]));
      }
      case ExprKind::Slice: {
        Value obj = eval(*e.args[0]);
        Value parts[3];
        // Slots 1 to 3 hold start, stop and step. A null slot was left out in the template and
        // stays undefined, which slice reads as its default.
        for (int i = 0; i < 3; ++i)
          if (e.args[static_cast<size_t>(i) + 1]) parts[i] = eval(*e.args[static_cast<size_t>(i) + 1]);
        return slice(obj, parts[0], parts[1], parts[2]);
      }
      case ExprKind::Call: return call(e);
      case ExprKind::Filter: {
        // A null first slot marks the innermost filter of a filter block or block set; its input
        // is the captured text that filtered put in place.
        Value input = e.args[0] ? eval(*e.args[0]) : block_input_;
        const Function* f = env_.filter(e.name);
        if (!f) fail(ErrorKind::UnknownFilter, e.name);
        Value out = unwrap((*f)(arguments(e, 1, std::move(input))));
        check_depth(out);
        return out;
      }
      case ExprKind::Test: {
        Value input = eval(*e.args[0]);
        const Test* t = env_.test(e.name);
        if (!t) fail(ErrorKind::UnknownTest, e.name);
        Result<bool> r = (*t)(arguments(e, 1, std::move(input)));
        if (!r) throw template_error_of(r.error());
        // Inequality applies the `not` of `is not`: a test that holds gives false when negated,
        // and one that does not hold gives true.
        return Value(*r != e.negated);
      }
      case ExprKind::Neg:
      case ExprKind::Pos: {
        Value v = eval(*e.args[0]);
        if (v.is_undefined()) fail(ErrorKind::UndefinedError);
        if (!v.is_number())
          fail(ErrorKind::InvalidOperation,
               "tried to use unary " + std::string(e.kind == ExprKind::Neg ? "-" : "+") +
                   " operator on unsupported type " + std::string(v.kind_name()));
        if (e.kind == ExprKind::Pos) return v;
        if (v.is_float()) return Value(-v.as_float());
        // The smallest integer has no positive counterpart in 64 bits.
        if (v.as_int() == INT64_MIN) fail(ErrorKind::InvalidOperation, "integer overflow");
        return Value(-v.as_int());
      }
      case ExprKind::Not: return Value(!eval(*e.args[0]).truthy());
      // `and` and `or` return one of their operands, not a bool, and leave the right side
      // unevaluated when the left decides: `0 or 'x'` gives 'x' and `'' and y` gives the empty
      // text.
      case ExprKind::And: {
        Value a = eval(*e.args[0]);
        return a.truthy() ? eval(*e.args[1]) : a;
      }
      case ExprKind::Or: {
        Value a = eval(*e.args[0]);
        return a.truthy() ? a : eval(*e.args[1]);
      }
      case ExprKind::Binary: return binary(e);
      // A chain compares neighbours: `1 < x < 5` evaluates `x` once, keeps it as the next left
      // side, and stops at the first false pair without evaluating the rest.
      case ExprKind::Compare: {
        Value left = eval(*e.args[0]);
        for (size_t i = 0; i < e.ops.size(); ++i) {
          Value right = eval(*e.args[i + 1]);
          if (!comparison(e.ops[i], left, right).truthy()) return Value(false);
          left = std::move(right);
        }
        return Value(true);
      }
      // The slots are in source order: value, condition, else value. Only the chosen value is
      // evaluated, so the other may refer to something undefined.
      case ExprKind::Cond:
        if (eval(*e.args[1]).truthy()) return eval(*e.args[0]);
        // Without an else part the expression is empty text, so `{{ 'x' if c }}` prints
        // nothing instead of failing on an undefined value.
        return e.args[2] ? eval(*e.args[2]) : Value("");
      case ExprKind::List: {
        std::vector<Value> items;
        items.reserve(e.args.size());
        for (const auto& a : e.args) items.push_back(eval(*a));
        Value v = Value::list(std::move(items));
        check_depth(v);
        return v;
      }
      case ExprKind::MapLit: {
        Map m;
        // Keys and values alternate in one flat list, and each key is evaluated before its value.
        for (size_t i = 0; i + 1 < e.args.size(); i += 2) {
          Value key = eval(*e.args[i]);
          m.set(std::move(key), eval(*e.args[i + 1]));
        }
        Value v = Value::map(std::move(m));
        check_depth(v);
        return v;
      }
    }
    fail(ErrorKind::InvalidOperation, "unknown expression");
  }

  static Value comparison(BinOp op, const Value& a, const Value& b) {
    switch (op) {
      case BinOp::Eq: return Value(a == b);
      case BinOp::Ne: return Value(!(a == b));
      case BinOp::Lt: return Value(compare(a, b) < 0);
      case BinOp::Le: return Value(compare(a, b) <= 0);
      case BinOp::Gt: return Value(compare(a, b) > 0);
      case BinOp::Ge: return Value(compare(a, b) >= 0);
      // The operands swap places: in `a in b` the container is the right one.
      case BinOp::In: return Value(contains(b, a));
      case BinOp::NotIn: return Value(!contains(b, a));
      default: fail(ErrorKind::InvalidOperation, "not a comparison");
    }
  }

  // Evaluates both sides before looking at the operator; the short-circuiting `and` and `or` have
  // their own cases in eval_inner.
  Value binary(const Expr& e) {
    Value a = eval(*e.args[0]);
    Value b = eval(*e.args[1]);
    switch (e.op) {
      case BinOp::Eq:
      case BinOp::Ne:
      case BinOp::Lt:
      case BinOp::Le:
      case BinOp::Gt:
      case BinOp::Ge:
      case BinOp::In:
      case BinOp::NotIn: return comparison(e.op, a, b);
      case BinOp::Concat: {
        // Joining turns both sides into text first, so a number and a text can be combined where
        // `+` would refuse them. An undefined side fails.
        std::string x = text_of(a), y = text_of(b);
        charge_bytes(x.size() + y.size());
        return Value(x + y);
      }
      default: {
        Value v = arithmetic(e.op, a, b);
        check_depth(v);
        return v;
      }
    }
  }

  const Compiled& c_;
  const EnvState& env_;
  const Context& ctx_;
  // The buffer being written: the caller's string, or the local one of a running capture.
  // buffer_id_ changes together with it.
  std::string* out_;
  uint64_t buffer_id_;
  std::vector<Frame> frames_;
  bool autoescape_ = false;
  bool plain_capture_ = false;  // inside a block whose text a filter receives
  Value block_input_;
  // Kept apart from the amount, so that a fuel setting of zero means no steps at all and not an
  // unlimited render.
  bool fuel_on_ = false;
  uint64_t fuel_ = 0;
  std::optional<size_t> limit_;
  Renderer* outer_ = nullptr;
};

size_t line_of(std::string_view source, size_t offset) {
  offset = std::min(offset, source.size());
  return static_cast<size_t>(std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) + 1;
}

// Turns the thrown error into the one handed to the caller. The line is derived from the span only
// when it is not already set.
Error located(TemplateError e, const std::string& name, std::string_view source) {
  e.name = name;
  if (e.span && !e.line) e.line = line_of(source, e.span->start);
  return Error::of(std::move(e));
}

// Tells the sink of every variable reference of an expression, in source order.
template <class Sink>
void walk_expr(const Expr& e, Sink& sink) {
  if (e.kind == ExprKind::Var) {
    sink.variable(e.name, e.span);
    return;
  }
  // A path counts as a reference to its root: `user.address.city` reports `user` alone.
  if (e.kind == ExprKind::GetAttr) {
    walk_expr(*e.args[0], sink);
    return;
  }
  // Some slots may be null: an omitted slice bound, a missing else value, or the input of a
  // block's innermost filter.
  for (const auto& a : e.args)
    if (a) walk_expr(*a, sink);
  for (const auto& kw : e.kwargs) walk_expr(*kw.second, sink);
}

// The names a target binds, in order; an attribute target is a reference instead.
template <class Sink>
void walk_target(const Expr& t, Sink& sink) {
  if (t.kind == ExprKind::Var) sink.bind(t.name);
  else if (t.kind == ExprKind::List)
    for (const auto& part : t.args) walk_target(*part, sink);
  else
    walk_expr(t, sink);
}

// The direct variable of an output tag: a variable, or one through filters without arguments.
std::optional<std::string_view> printed_variable(const Expr& e) {
  // Follows the filter inputs down to their start. `x|upper|trim` gives `x`; `x|join(',')` has an
  // argument and `x.y` is not a bare variable, so neither gives a name.
  const Expr* at = &e;
  while (at->kind == ExprKind::Filter && at->args.size() == 1 && at->kwargs.empty() && at->args[0]) at = at->args[0].get();
  if (at->kind == ExprKind::Var) return at->name;
  return std::nullopt;
}

// The statements of a template in order, every expression walked completely, a value before
// the names it binds. The sink hears variables, bindings, output tags and the scopes that
// `for` and `with` open.
template <class Sink>
class StatementWalk {
 public:
  explicit StatementWalk(Sink& sink) : sink_(sink) {}
  void body(const syntax::Body& stmts) {
    for (const auto& s : stmts) statement(s);
  }

 private:
  void expr(const Expr& e) { walk_expr(e, sink_); }
  void target(const Expr& t) { walk_target(t, sink_); }
  void statement(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Data: sink_.text(s.text); return;
      case StmtKind::Emit:
        // The tag is announced before the references inside it, so a sink can tell which output
        // they belong to.
        sink_.output(OutputTag{s.span, printed_variable(*s.expr)});
        expr(*s.expr);
        return;
      case StmtKind::Do: expr(*s.expr); return;
      case StmtKind::If:
        expr(*s.expr);
        body(s.body);
        body(s.else_body);
        return;
      case StmtKind::For:
        // Follows the scoping of for_loop: the iterable is read outside the new scope, and the
        // else part after that scope is closed.
        expr(*s.expr);
        sink_.push();
        sink_.bind("loop");
        target(*s.target);
        if (s.cond) expr(*s.cond);
        body(s.body);
        sink_.pop();
        body(s.else_body);
        return;
      case StmtKind::Set:
        // An attribute target binds nothing: its object is read first, as written.
        if (s.target->kind == ExprKind::GetAttr) {
          target(*s.target);
          expr(*s.expr);
        } else {
          expr(*s.expr);
          target(*s.target);
        }
        return;
      case StmtKind::SetBlock:
        if (s.expr) expr(*s.expr);
        body(s.body);
        target(*s.target);
        return;
      case StmtKind::With:
        // As in rendering, the values are walked before the scope opens, so a value naming an
        // earlier target of the same `with` refers to the outer variable.
        for (const auto& a : s.assignments) expr(*a.value);
        sink_.push();
        for (const auto& a : s.assignments) target(*a.target);
        body(s.body);
        sink_.pop();
        return;
      case StmtKind::FilterBlock:
      case StmtKind::AutoEscape:
        expr(*s.expr);
        body(s.body);
        return;
    }
  }
  Sink& sink_;
};

// Root variables read where the template has not bound them.
struct UndeclaredSink {
  // Sorted by name, with the positions of each name in the order of the walk. The transparent
  // comparison allows lookups by string_view without building a string.
  std::map<std::string, std::vector<Span>, std::less<>> found;
  // Starts with one empty scope for the top level, so bind has a last element to write to.
  std::vector<std::set<std::string, std::less<>>> scopes{1};

  // A name bound in any open scope is skipped; one read before its binding is still reported. The
  // walk visits both parts of an `if`, so a binding in either counts from there on. Nothing is
  // checked against the environment, so names of globals are reported as well.
  void variable(std::string_view name, Span span) {
    for (const auto& scope : scopes)
      if (scope.count(name)) return;
    auto it = found.find(name);
    if (it == found.end()) it = found.emplace(std::string(name), std::vector<Span>{}).first;
    it->second.push_back(span);
  }
  void bind(std::string_view name) { scopes.back().emplace(name); }
  void output(const OutputTag&) {}
  void text(std::string_view) {}
  void push() { scopes.emplace_back(); }
  void pop() { scopes.pop_back(); }
};

// Passes events straight to the caller's visitor. The scope events are dropped, so a visitor sees
// the bindings as one flat sequence.
struct VisitorSink {
  ReferenceVisitor& v;
  void variable(std::string_view name, Span span) { v.variable(name, span); }
  void bind(std::string_view name) { v.bind(name); }
  void output(const OutputTag& tag) { v.output(tag); }
  void text(std::string_view text) { v.text(text); }
  void push() {}
  void pop() {}
};

}  // namespace

// Throws without a position, because helpers do not know the expression they work for; the nearest
// eval or statement adds its span.
void fail(ErrorKind kind, std::optional<std::string> detail) {
  throw TemplateError{kind, std::move(detail), {}, {}, {}};
}

// The step from functions that return errors to the exceptions used while rendering.
Value unwrap(Result<Value> result) {
  if (!result) throw template_error_of(result.error());
  return std::move(result).value();
}

// During a render this goes through the environment, so registered filters and replaced built-ins
// are found; outside one only the built-in table is searched. An unknown name gives null.
const Function* filter_named(const std::string& name) {
  if (current_renderer) return current_renderer->env().filter(name);
  const auto& builtin = builtin_filters();
  auto it = builtin.find(name);
  return it == builtin.end() ? nullptr : &it->second;
}

const Test* test_named(const std::string& name) {
  if (current_renderer) return current_renderer->env().test(name);
  const auto& builtin = builtin_tests();
  auto it = builtin.find(name);
  return it == builtin.end() ? nullptr : &it->second;
}

// Applies a filter by name in the way a template does, with the input as first positional
// argument. `rest` is copied, so the caller can use the same arguments for many inputs.
Value call_filter(const std::string& name, Value input, const Args& rest) {
  const Function* f = filter_named(name);
  if (!f) fail(ErrorKind::UnknownFilter, name);
  Args args = rest;
  args.positional.insert(args.positional.begin(), std::move(input));
  return unwrap((*f)(args));
}

bool call_test(const std::string& name, Value input, const Args& rest) {
  const Test* t = test_named(name);
  if (!t) fail(ErrorKind::UnknownTest, name);
  Args args = rest;
  args.positional.insert(args.positional.begin(), std::move(input));
  Result<bool> r = (*t)(args);
  if (!r) throw template_error_of(r.error());
  return *r;
}

// Called before a large value is built. It tests this one size against the output limit and takes
// a unit of fuel per full 64 bytes, so 640 bytes cost 10. Without a running render it does
// nothing.
void charge_bytes(size_t bytes) {
  if (!current_renderer) return;
  current_renderer->check_size(bytes);
  current_renderer->step(bytes / 64);
}

// Registered filters come first, so registering one under a built-in name replaces it. The pointer
// refers to an entry of the table and is null for an unknown name.
const Function* EnvState::filter(const std::string& name) const {
  if (auto it = filters.find(name); it != filters.end()) return &it->second;
  const auto& builtin = builtin_filters();
  auto it = builtin.find(name);
  return it == builtin.end() ? nullptr : &it->second;
}

const Test* EnvState::test(const std::string& name) const {
  if (auto it = tests.find(name); it != tests.end()) return &it->second;
  const auto& builtin = builtin_tests();
  auto it = builtin.find(name);
  return it == builtin.end() ? nullptr : &it->second;
}

const Value* EnvState::global(std::string_view name) const {
  if (auto it = globals.find(name); it != globals.end()) return &it->second;
  const auto& builtin = builtin_globals();
  auto it = builtin.find(name);
  return it == builtin.end() ? nullptr : &it->second;
}

// Returns a list of its own, so the caller may move items out of it. Maps give their keys and text
// its characters; numbers and objects of plain shape fail.
std::vector<Value> iterate(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined: fail(ErrorKind::UndefinedError);
    case Value::Kind::List: return v.items();
    case Value::Kind::Map: {
      std::vector<Value> keys;
      keys.reserve(v.entries().size());
      for (const auto& e : v.entries()) keys.push_back(e.first);
      return keys;
    }
    case Value::Kind::String: {
      std::vector<Value> out;
      for (auto c : characters(v.str())) out.emplace_back(c);
      return out;
    }
    case Value::Kind::Object:
      if (v.object().shape() != Object::Shape::Plain) return v.object().iterate();
      break;
    default: break;
  }
  fail(ErrorKind::InvalidOperation, "value of type " + std::string(v.kind_name()) + " is not iterable");
}

size_t length_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined: fail(ErrorKind::UndefinedError);
    // Counts characters rather than bytes, in line with iterate, get_item and slice.
    case Value::Kind::String: return characters(v.str()).size();
    case Value::Kind::List: return v.items().size();
    case Value::Kind::Map: return v.entries().size();
    case Value::Kind::Object:
      if (v.object().shape() != Object::Shape::Plain) return v.object().length();
      break;
    default: break;
  }
  fail(ErrorKind::InvalidOperation, "value of type " + std::string(v.kind_name()) + " has no length");
}

// Gives a negative, zero or positive number. Kinds without a common order fail, as do undefined
// values, so sorting or `<` on mixed data raises an error instead of choosing an arbitrary order.
int compare(const Value& a, const Value& b) {
  if (a.is_undefined() || b.is_undefined()) fail(ErrorKind::UndefinedError);
  if (a.is_number() && b.is_number()) {
    // Two integers are compared as such, because converting them to double could make neighbours
    // above 2 ** 53 look equal.
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int();
    double x = a.as_number(), y = b.as_number();
    return x < y ? -1 : x > y;
  }
  if (a.is_string() && b.is_string()) {
    int c = a.str().compare(b.str());
    return c < 0 ? -1 : c > 0;
  }
  if (a.is_bool() && b.is_bool()) return static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
  if (a.is_list() && b.is_list()) {
    // The first differing pair decides, and if there is none the shorter list comes first: [1, 2]
    // < [1, 2, 0] < [1, 3].
    const auto &x = a.items(), &y = b.items();
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
      if (int c = compare(x[i], y[i])) return c;
    return x.size() < y.size() ? -1 : x.size() > y.size();
  }
  fail(ErrorKind::InvalidOperation,
       "tried to compare " + std::string(a.kind_name()) + " with " + std::string(b.kind_name()));
}

// A missing key, an index out of range or a key of the wrong kind gives undefined; only an
// undefined container fails.
Value get_item(const Value& obj, const Value& key) {
  switch (obj.kind()) {
    case Value::Kind::Undefined: fail(ErrorKind::UndefinedError);
    case Value::Kind::Map:
      if (const Value* v = obj.entries().get(key)) return *v;
      return Value();
    case Value::Kind::List: {
      if (!key.is_int()) return Value();
      int64_t n = static_cast<int64_t>(obj.items().size()), i = key.as_int();
      // Negative indexes count from the end: with three items -1 becomes 2, while -4 becomes -1
      // and is out of range.
      if (i < 0) i += n;
      return i >= 0 && i < n ? obj.items()[static_cast<size_t>(i)] : Value();
    }
    case Value::Kind::String: {
      if (!key.is_int()) return Value();
      auto chars = characters(obj.str());
      int64_t n = static_cast<int64_t>(chars.size()), i = key.as_int();
      if (i < 0) i += n;
      return i >= 0 && i < n ? Value(chars[static_cast<size_t>(i)]) : Value();
    }
    case Value::Kind::Object: return obj.object().get(key).value_or(Value());
    default: return Value();
  }
}

std::string text_of(const Value& v) {
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  return v.to_string();
}

}  // namespace detail

void write_value(Output& out, const Value& value) {
  // Escaping is skipped for values marked as safe and for objects that declare themselves
  // preformatted; the rest is turned into text first and then escaped, whatever its kind.
  if (out.autoescape && !value.is_safe() && !(value.is_object() && value.object().preformatted())) {
    out.text += html_escape(value.to_string());
    return;
  }
  if (value.is_string()) {
    out.text += value.str();
    return;
  }
  value.display(out.text);
}

// Replaces in a single pass, so the ampersands it inserts are not escaped again. Both kinds of
// quote are covered, which lets the result stand inside a quoted attribute. Other bytes, those of
// multi-byte characters included, are copied unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}


Result<std::string> Template::render(const Context& context) const {
  std::string out;
  try {
    // Lives inside the try block, so by the time an error is handled its destructor has already
    // restored the thread's previous renderer. On failure the text written so far is discarded.
    detail::Renderer r(*compiled_, context, out);
    r.run();
  } catch (TemplateError& e) {
    return detail::located(std::move(e), compiled_->name, compiled_->source);
  }
  return out;
}

std::vector<UndeclaredVar> Template::undeclared_variables() const {
  detail::UndeclaredSink sink;
  detail::StatementWalk walk(sink);
  walk.body(compiled_->ast.body);
  std::vector<UndeclaredVar> out;
  for (auto& [name, spans] : sink.found) out.push_back(UndeclaredVar{name, std::move(spans)});
  return out;
}

void Template::walk_references(ReferenceVisitor& visitor) const {
  detail::VisitorSink sink{visitor};
  detail::StatementWalk walk(sink);
  walk.body(compiled_->ast.body);
}

Environment::Environment() : state_(std::make_shared<detail::EnvState>()) {}

// The template keeps a share of the environment's state instead of a copy. The name and source are
// moved in first, so the error path has to read them from `compiled`.
Result<Template> Environment::compile(std::string name, std::string source) const {
  auto compiled = std::make_shared<detail::Compiled>();
  compiled->name = std::move(name);
  compiled->source = std::move(source);
  compiled->env = state_;
  try {
    compiled->ast = syntax::parse(syntax::effective_source(compiled->source, state_->keep_trailing_newline));
  } catch (TemplateError& e) {
    return detail::located(std::move(e), compiled->name, compiled->source);
  }
  return Template(std::move(compiled));
}

// Copy on write. Compiled templates share the state, so each setter calls this before changing it:
// while others hold the state, the environment continues on a copy and they keep the settings they
// had. A setter that skipped it would change templates already compiled, even during a render.
void Environment::own() {
  if (state_.use_count() > 1) state_ = std::make_shared<detail::EnvState>(*state_);
}

void Environment::add_filter(std::string name, Function filter) {
  own();
  state_->filters.insert_or_assign(std::move(name), std::move(filter));
}
void Environment::add_function(std::string name, Function function) {
  // The function object takes a copy of the name, so this has to be built before the name is moved
  // into add_global, which also makes the call to own.
  Value v = detail::function_value(name, std::move(function));
  add_global(std::move(name), std::move(v));
}
void Environment::add_global(std::string name, Value value) {
  own();
  state_->globals.insert_or_assign(std::move(name), std::move(value));
}
// Read when a source is parsed, so it affects only templates compiled afterwards.
void Environment::set_keep_trailing_newline(bool keep) {
  own();
  state_->keep_trailing_newline = keep;
}
void Environment::set_undefined_behavior(UndefinedBehavior behavior) {
  own();
  state_->undefined = behavior;
}
void Environment::set_formatter(Formatter formatter) {
  own();
  state_->formatter = std::move(formatter);
}
void Environment::set_fuel(std::optional<uint64_t> fuel) {
  own();
  state_->fuel = fuel;
}
void Environment::set_output_limit(std::optional<size_t> bytes) {
  own();
  state_->output_limit = bytes;
}

std::vector<std::string> Environment::global_names() const {
  // The set merges names that are both built in and registered, and returns them sorted.
  std::set<std::string> names;
  for (const auto& [name, value] : detail::builtin_globals()) names.insert(name);
  for (const auto& [name, value] : state_->globals) names.insert(name);
  return {names.begin(), names.end()};
}

}  // namespace qv::tmpl
