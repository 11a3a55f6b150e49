// The schema-2 list document and its JSON Schema, from one member table per type.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "config/schema/schema.hpp"
#include "list_json/records.hpp"
#include "utils/product.hpp"

namespace qv::list_json {
namespace {

using config::schema::Generator;
namespace schema = config::schema;

// ---- member tables -------------------------------------------------------------------

class Put;

// Writes the schema-2 documents and their JSON Schema from the same tables, so both forms agree on
// member names. A table row pairs a function that writes the value through Put with one that
// describes it to a Generator. write_record walks the table for the value, record_schema walks it
// for the definition, and both find it through shape_of. Nested types recurse through enc on the
// value side and through ref on the schema side. A new member therefore needs a field in its
// struct and a row in its table.
template <class R>
struct Member {
  std::string_view name;
  bool required;  // the writer always writes it, maybe as null
  Json (*schema)(Generator&);
  std::string_view description;
  void (*write)(const R&, Put&);
};

// The span points at the table without owning it, so a table must outlive its shape. The tables
// below are namespace-scope arrays, which last for the whole run.
template <class R>
struct Shape {
  std::string_view name;
  std::string_view description;
  std::span<const Member<R>> members;
};

// Declared without a body: QV_SHAPE supplies one specialisation per record type, and a type that
// has none fails to link instead of writing an empty object. A specialisation must be declared
// before the first use that would instantiate it, so inner types come first: JsonDiff before
// JsonChanges, and JsonChanges before JsonWorktreeV2.
template <class R>
const Shape<R>& shape_of();

// Declared early because enc for records calls it, while its own body gets back to enc through the
// member writers. Nested records are written by this cycle.
template <class R>
Json write_record(const R& record);

// The JSON values of the member kinds.
Json enc(const std::string& s) { return s; }
Json enc(bool b) { return b; }
Json enc(uint64_t n) { return n; }
// Plain values need an overload of their exact type. `schema` is a uint32_t, and without this line
// it would not widen to uint64_t: the record template below needs no conversion, would win, and
// would look for a member table.
Json enc(uint32_t n) { return n; }
// Passes through a list that a member writer has already built, such as `items`; otherwise the
// record template would take it.
Json enc(const Json& value) { return value; }
Json enc(const GitRepoInfo& info) { return config::to_json(info); }
Json enc(const TextMap& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

// The enumerator's number is the index: CherryPick is 2 and gives the third word, "cherry_pick".
// The length N is deduced and not compared with that number, so an enum and its array must keep
// the same count and order.
template <class E, size_t N>
Json word_of(E value, const std::string_view (&words)[N]) {
  return std::string(words[static_cast<size_t>(value)]);
}

// These words serve the written value, the `enum` list of the schema and wire_word alike. A new
// state needs its word at the same position, as Ahead, number 7, finds "ahead" at index 7.
constexpr std::string_view kMainStateWords[] = {"is_main",    "would_conflict", "empty", "same_commit", "integrated",
                                                "orphan",     "diverged",       "ahead", "behind"};
constexpr std::string_view kOperationWords[] = {"merge", "rebase", "cherry_pick", "revert", "bisect"};
constexpr std::string_view kReasonWords[] = {"same_commit", "ancestor",           "no_added_changes",
                                             "trees_match", "merge_adds_nothing", "patch_id_match"};
constexpr std::string_view kCheckWords[] = {"passed", "running", "failed"};

Json enc(JsonMainState v) { return word_of(v, kMainStateWords); }
Json enc(JsonOperation v) { return word_of(v, kOperationWords); }
Json enc(JsonIntegrationReason v) { return word_of(v, kReasonWords); }
Json enc(JsonCheckStatus v) { return word_of(v, kCheckWords); }
// Review states and CI sources take their words from the cache functions that schema 1 also uses.
// The schema fragments at the end spell the same words as literals, so a changed word has to be
// changed in both places.
Json enc(cache::ReviewState v) { return std::string(cache::review_state_word(v)); }
Json enc(cache::CiSource v) { return std::string(cache::ci_source_word(v)); }

// Catches the types without a closer overload. An optional fits this template too, but the one for
// optionals is more specialised and is chosen for it.
template <class R>
Json enc(const R& record) {
  return write_record(record);
}
// The overloads for strings, numbers and maps have to stand above this template.
// Argument-dependent lookup searches the namespaces of the argument's type, not this one, so for a
// std::string the inner call finds just what was declared before this point.
template <class T>
Json enc(const std::optional<T>& v) {
  return v ? enc(*v) : Json(nullptr);
}

// Where a member writer puts its member: `always` writes a missing optional as null,
// `when_set` leaves it out, `tri` follows the three states, `when_any` leaves out an empty map.
class Put {
 public:
  // Borrows the object under construction, so a Put must not outlive it; write_record makes a
  // fresh one for each member.
  Put(Json& object, std::string_view key) : object_(object), key_(key) {}
  template <class T>
  void always(const T& value) {
    // Assigning to a new key appends it, which makes the row order of the table the member order
    // of the document. An empty optional gets here as an optional, and its enc overload turns it
    // into null.
    object_[key_] = enc(value);
  }
  template <class T>
  void when_set(const std::optional<T>& value) {
    if (value) always(*value);
  }
  template <class T>
  void tri(const Tri<T>& value) {
    // An absent Tri fails both tests, so the key is not created at all. value() is dereferenced
    // just in the branch where has_value() holds, since it returns a null pointer in the other two
    // states.
    if (value.is_null()) object_[key_] = nullptr;
    else if (value.has_value()) always(*value.value());
  }
  void when_any(const TextMap& map) {
    if (!map.empty()) always(map);
  }

 private:
  Json& object_;
  std::string key_;
};

// Runs a type's rows in table order. An upstream with remote "origin", no branch, 2 ahead and 0
// behind becomes {"remote":"origin","branch":null,"ahead":2,"behind":0}.
template <class R>
Json write_record(const R& record) {
  Json out = Json::object();
  for (const auto& m : shape_of<R>().members) {
    Put put(out, m.name);
    // The row's `required` flag is not looked at here. It goes into the schema alone, so flag and
    // writer must be kept in step by hand: true goes with `always`, false with `when_set`, `tri`
    // or `when_any`.
    m.write(record, put);
  }
  return out;
}

// Builds the definition of one record type. Describing a member may call ref for a nested type,
// which in turn comes back here for that type's own table.
template <class R>
Json record_schema(Generator& g) {
  const Shape<R>& shape = shape_of<R>();
  Json out{{"type", "object"}};
  out["properties"] = Json::object();
  for (const auto& m : shape.members) {
    Json s = m.schema(g);
    // An empty description adds nothing, so the counters of JsonDiff keep whatever their member
    // schema brings. A text given in the row replaces any description already set on the member's
    // schema.
    if (!m.description.empty()) s["description"] = m.description;
    out["properties"][std::string(m.name)] = std::move(s);
    if (m.required) {
      // The array is created at the first required member. JsonRepo and JsonDisplay have none, so
      // their definitions carry no `required` key instead of an empty list.
      if (!out.contains("required")) out["required"] = Json::array();
      out["required"].push_back(m.name);
    }
  }
  out["description"] = shape.description;
  return out;
}

// ---- schemas of the member kinds -------------------------------------------------------

template <class R>
Json ref(Generator& g) {
  // The shape is a static object inside shape_of, so its address is the same on each call and
  // differs from type to type. That makes it usable as the type's identity next to its readable
  // name.
  const Shape<R>& shape = shape_of<R>();
  return g.named(&shape, shape.name, [&g] { return record_schema<R>(g); });
}

struct EnumShape {
  std::string_view name;
  std::span<const std::string_view> words;
  std::string_view description;
};

// The address of `e` is the identity here, and the lambda reads `e` by reference. Pass one of the
// namespace-scope constants, not a temporary: a copy would have another address and so count as a
// different enumeration.
Json enum_ref(Generator& g, const EnumShape& e) {
  return g.named(&e, e.name, [&e] {
    Json out{{"type", "string"}};
    out["enum"] = Json::array();
    for (auto w : e.words) out["enum"].push_back(w);
    out["description"] = e.description;
    return out;
  });
}

// A three-state member: a reference to the named nullable form of its inner schema.
template <class Inner>
Json named_nullable(Generator& g, std::string_view inner_name) {
  // Each instantiation has its own `id`, so its address tells the nullable forms apart and its
  // value does not matter. `summary` and `marker` both use StringInner and thus share
  // "Nullable_string", while the `pr` member gets "Nullable_JsonPr".
  static const char id = 0;
  return g.named(&id, "Nullable_" + std::string(inner_name), [&g] { return schema::make_nullable(Inner::get(g)); });
}

// The functions from here on have the signature that Member::schema expects, which is why the
// Generator is taken even where it goes unused. The ones that refer to named types need it to
// register them.
Json text(Generator&) { return schema::text_schema(); }
Json nullable_text(Generator&) { return schema::make_nullable(schema::text_schema()); }
Json boolean(Generator&) { return schema::boolean_schema(); }
Json nullable_boolean(Generator&) { return schema::make_nullable(schema::boolean_schema()); }
Json count(Generator&) { return schema::usize_schema(); }
Json nullable_count(Generator&) { return schema::make_nullable(schema::usize_schema()); }
// This describes a text map, whereas the function of the same name in v1.cpp writes one. Both sit
// in unnamed namespaces, so they do not clash.
Json text_map(Generator&) { return schema::map_schema(schema::text_schema()); }
template <class R>
Json record(Generator& g) {
  return ref<R>(g);
}
// Serves members that `always` writes as null when unset, such as `changes`, and also members that
// `when_set` leaves out, such as `locked`. The schema accepts null for both; whether the key may
// be missing is decided by the row's `required` flag.
template <class R>
Json nullable_record(Generator& g) {
  return schema::make_nullable(ref<R>(g));
}
// GitRepoInfo has no table here. Its definition comes from the config module's own description,
// just as enc takes its value from config::to_json.
Json forge_record(Generator& g) {
  return schema::make_nullable(g.subschema_for(config::describe::record_of<GitRepoInfo>()));
}

// Descriptions are copied into the generated schema with their line breaks, so an edit to such a
// text changes the document envelope_schema returns.
constexpr std::string_view kSourceDescription =
    "Source of CI status (PR/MR vs branch workflow)\n\nSerialized to JSON as \"pr\" or \"branch\" for "
    "programmatic consumers.";

// The addresses of these two bytes serve as identities, as the shapes do for records; the value 0
// carries no meaning. They must stay separate objects.
const char kCiSourceId = 0;
const char kReviewStateId = 0;

// Goes through the public fragment function, so the definition inside the list schema and the
// fragment handed to other callers are built by the same code.
Json ci_source_ref(Generator& g) { return g.named(&kCiSourceId, "CiSource", [] { return ci_source_schema(); }); }
Json review_state_ref(Generator& g) {
  return g.named(&kReviewStateId, "ReviewState", [] { return review_state_schema(); });
}

// ---- enumerations ----------------------------------------------------------------------

constexpr EnumShape kMainStateShape{
    "JsonMainState", kMainStateWords,
    "[`MainState`] wire values. `MainState::None` renders as no value at all,\nso it has no variant here — "
    "`display.state` is absent instead. The\n`Integrated` payload is dropped: the reason it carries is already "
    "reported\nas `default_branch.integration.reason`."};
constexpr EnumShape kOperationShape{
    "JsonOperation", kOperationWords,
    "[`InProgressOperation`] wire values. The domain enum's `operation_word` names are\nthe same strings, but going "
    "through an exhaustive match is what makes a\nsixth variant a compile error here instead of a value that "
    "appears in\npublished output with nothing to catch it."};
constexpr EnumShape kReasonShape{
    "JsonIntegrationReason", kReasonWords,
    "`IntegrationReason` wire values. Schema 2 uses snake_case throughout; the\nenum's own `reason_name` rename "
    "(kebab-case) is shared with other surfaces, so the\nmapping lives here instead of on the enum."};
constexpr EnumShape kCheckShape{
    "JsonCheckStatus", kCheckWords,
    "The pipeline outcomes that reach JSON. [`CiStatus`] carries three more\nthat never appear here, because each is "
    "reported by the shape of `checks`\nrather than by a value inside it: `Error` makes both `pr` and `checks`\n"
    "unknown, `NoCI` makes `checks` absent, and `Conflicts` leaves `status`\nnull (the conflict itself surfaces as "
    "`pr.mergeable`). See\n[`pr_and_checks`]."};

Json main_state(Generator& g) { return schema::make_nullable(enum_ref(g, kMainStateShape)); }
// Not nullable, unlike the two beside it: an undetermined integration is expressed one level up,
// by the Tri that holds the whole JsonIntegration record.
Json reason(Generator& g) { return enum_ref(g, kReasonShape); }
Json check_status(Generator& g) { return schema::make_nullable(enum_ref(g, kCheckShape)); }

// A type with a static `get` instead of a plain function, because named_nullable takes it as a
// template argument and keeps one identity per such type.
struct OperationInner {
  static Json get(Generator& g) { return enum_ref(g, kOperationShape); }
};
struct StringInner {
  static Json get(Generator&) { return schema::text_schema(); }
};
template <class R>
struct RecordInner {
  static Json get(Generator& g) { return ref<R>(g); }
};
// The definition is named after the inner record, so a JsonUpstream member refers to
// "Nullable_JsonUpstream". Its `absent` state has no place in this schema; it shows as `required`
// being false in the row.
template <class R>
Json tri_record(Generator& g) {
  return named_nullable<RecordInner<R>>(g, shape_of<R>().name);
}
Json tri_text(Generator& g) { return named_nullable<StringInner>(g, "string"); }
Json tri_operation(Generator& g) { return named_nullable<OperationInner>(g, kOperationShape.name); }

// ---- the tables ------------------------------------------------------------------------

#define QV_SHAPE(Type, Name, Description, Table)                     \
  template <>                                                        \
  const Shape<Type>& shape_of<Type>() {                              \
    static const Shape<Type> shape{Name, Description, std::span(Table)}; \
    return shape;                                                    \
  }

using P = Put;

// The lambdas capture nothing, which lets them convert to the plain function pointers in Member.
// Anything a writer needs must come from the record it is given.
const Member<JsonDiff> kDiff[] = {
    {"added", true, count, "", [](const JsonDiff& r, P& p) { p.always(r.added); }},
    {"deleted", true, count, "", [](const JsonDiff& r, P& p) { p.always(r.deleted); }},
};
// The macro takes the table as an array, so the span picks up its length and a new row needs no
// count to be adjusted. The shape is built at the first call of shape_of and kept from then on.
QV_SHAPE(JsonDiff, "JsonDiff", "Line diff statistics", kDiff)

const Member<Collected> kCollected[] = {
    {"ci", true, boolean, "Forge CI/PR data was fetched.", [](const Collected& r, P& p) { p.always(r.ci); }},
    {"summary", true, boolean, "LLM branch summaries were generated.",
     [](const Collected& r, P& p) { p.always(r.summary); }},
};
QV_SHAPE(Collected, "Collected",
         "Fact families whose collection is gated (`--full`, `[list] summary`).\nUngated families (working tree, "
         "counts, diffs) are always requested.\nSerialized as-is into the schema-2 JSON envelope's `collected` "
         "field,\ndisambiguating \"absent because not requested\".",
         kCollected)

const Member<JsonRepo> kRepo[] = {
    {"default_branch", false, nullable_text,
     "The branch every `default_branch` object measures against; absent\nwhen detection failed.",
     [](const JsonRepo& r, P& p) { p.when_set(r.default_branch); }},
    {"forge", false, forge_record,
     "Forge metadata derived from the primary remote; absent when no\nremote URL parses.",
     [](const JsonRepo& r, P& p) { p.when_set(r.forge); }},
};
// Neither member is required, so a repository with no known default branch and no forge is written
// as {}. The envelope still carries the `repo` key.
QV_SHAPE(JsonRepo, "JsonRepo", "Repo-wide facts.", kRepo)

const Member<JsonHead> kHead[] = {
    {"sha", true, text, "Full commit SHA.", [](const JsonHead& r, P& p) { p.always(r.sha); }},
    {"short_sha", true, text, "Abbreviated per `core.abbrev`, auto-extended for ambiguous prefixes.",
     [](const JsonHead& r, P& p) { p.always(r.short_sha); }},
    {"subject", true, nullable_text, "Commit subject (first line); null when not loaded (e.g. prunable\nworktrees).",
     [](const JsonHead& r, P& p) { p.always(r.subject); }},
    {"committed_at", true, nullable_text, "Committer time, RFC 3339 UTC; null when not loaded.",
     [](const JsonHead& r, P& p) { p.always(r.committed_at); }},
};
QV_SHAPE(JsonHead, "JsonHead", "HEAD commit facts.", kHead)

const Member<JsonDisplay> kDisplay[] = {
    {"state", false, main_state,
     "The table's collapsed default-branch state (one value per row,\nhighest priority wins); absent when none "
     "applies or unresolved.",
     [](const JsonDisplay& r, P& p) { p.when_set(r.state); }},
    {"symbols", false, nullable_text, "Raw status glyphs without ANSI (e.g. `\"+!⊂\"`).",
     [](const JsonDisplay& r, P& p) { p.when_set(r.symbols); }},
    {"statusline", false, nullable_text, "Pre-formatted one-line status with ANSI colors, for prompt tools.",
     [](const JsonDisplay& r, P& p) { p.when_set(r.statusline); }},
    {"columns", false, text_map, "Rendered `[list.custom-columns]` cells keyed by header; empty cells\nomitted.",
     [](const JsonDisplay& r, P& p) { p.when_any(r.columns); }},
};
// An item holds this record by value and writes it with `always`, so a row with nothing to show
// has "display":{}.
QV_SHAPE(JsonDisplay, "JsonDisplay",
         "Presentation strings. Everything here is a rendering of facts that\nappear elsewhere in the item.", kDisplay)

const Member<JsonReason> kReason[] = {
    {"reason", true, nullable_text, "Reason git records; null when none was given.",
     [](const JsonReason& r, P& p) { p.always(r.reason); }},
};
// A record of its own keeps two facts apart. A worktree locked without a reason gives
// "locked":{"reason":null}, and one that is not locked has no `locked` key.
QV_SHAPE(JsonReason, "JsonReason", "Reason payload for `locked` / `prunable`.", kReason)

const Member<JsonChanges> kChanges[] = {
    {"staged", true, boolean, "Has staged files.", [](const JsonChanges& r, P& p) { p.always(r.staged); }},
    {"modified", true, boolean, "Has modified (unstaged) files.",
     [](const JsonChanges& r, P& p) { p.always(r.modified); }},
    {"untracked", true, boolean, "Has untracked files.", [](const JsonChanges& r, P& p) { p.always(r.untracked); }},
    {"renamed", true, boolean, "Has renamed files.", [](const JsonChanges& r, P& p) { p.always(r.renamed); }},
    {"deleted", true, boolean, "Has deleted files.", [](const JsonChanges& r, P& p) { p.always(r.deleted); }},
    {"conflicted", true, nullable_boolean, "Tracked files carry merge conflicts; null while unresolved.",
     [](const JsonChanges& r, P& p) { p.always(r.conflicted); }},
    {"diff", true, nullable_record<JsonDiff>, "Lines added/deleted vs HEAD; null while unresolved.",
     [](const JsonChanges& r, P& p) { p.always(r.diff); }},
};
// The five flags have no unknown state, so this record should be filled in once they are known.
// Until then the worktree leaves its optional empty and writes "changes":null. `conflicted` and
// `diff` can still be null on their own when the rest is settled.
QV_SHAPE(JsonChanges, "JsonChanges", "Working-tree change facts.", kChanges)

const Member<JsonWorktreeV2> kWorktree[] = {
    {"path", true, text, "Filesystem path.", [](const JsonWorktreeV2& r, P& p) { p.always(r.path); }},
    {"main", true, boolean, "This is the main worktree.", [](const JsonWorktreeV2& r, P& p) { p.always(r.main); }},
    {"current", true, boolean, "This is the worktree the command ran from.",
     [](const JsonWorktreeV2& r, P& p) { p.always(r.current); }},
    {"previous", true, boolean, "This was the previous worktree (`qv switch -`).",
     [](const JsonWorktreeV2& r, P& p) { p.always(r.previous); }},
    {"detached", true, boolean, "HEAD is detached.", [](const JsonWorktreeV2& r, P& p) { p.always(r.detached); }},
    {"locked", false, nullable_record<JsonReason>, "Present when the worktree is locked.",
     [](const JsonWorktreeV2& r, P& p) { p.when_set(r.locked); }},
    {"prunable", false, nullable_record<JsonReason>, "Present when git considers the worktree prunable.",
     [](const JsonWorktreeV2& r, P& p) { p.when_set(r.prunable); }},
    {"branch_mismatch", true, boolean,
     "The checked-out branch doesn't match the branch this worktree was\ncreated for.",
     [](const JsonWorktreeV2& r, P& p) { p.always(r.branch_mismatch); }},
    {"duplicate_branch", true, boolean, "Another worktree has the same branch checked out.",
     [](const JsonWorktreeV2& r, P& p) { p.always(r.duplicate_branch); }},
    {"operation", false, tri_operation, "In-progress operation; absent when none, null while unresolved.",
     [](const JsonWorktreeV2& r, P& p) { p.tri(r.operation); }},
    {"changes", true, nullable_record<JsonChanges>, "Working-tree state; null while unresolved.",
     [](const JsonWorktreeV2& r, P& p) { p.always(r.changes); }},
};
// `operation` shows the three states side by side: a running rebase gives "rebase", an unresolved
// check gives null, and no operation leaves the key out. `path` holds raw bytes, so one that is
// not UTF-8 fails the whole document under json::write's default mode.
QV_SHAPE(JsonWorktreeV2, "JsonWorktreeV2",
         "Worktree facts. Location attributes (`locked`, `prunable`,\n`branch_mismatch`, `duplicate_branch`) are "
         "independent fields — unlike\nschema 1's single `state`, they can co-occur.",
         kWorktree)

const Member<JsonIntegration> kIntegration[] = {
    {"reason", true, reason, "Which check matched.", [](const JsonIntegration& r, P& p) { p.always(r.reason); }},
};
QV_SHAPE(JsonIntegration, "JsonIntegration", "Why committed content counts as integrated.", kIntegration)

const Member<JsonDefaultBranch> kDefaultBranch[] = {
    {"ahead", true, nullable_count, "Commits ahead; null while unresolved (and for orphans).",
     [](const JsonDefaultBranch& r, P& p) { p.always(r.ahead); }},
    {"behind", true, nullable_count, "Commits behind; null while unresolved (and for orphans).",
     [](const JsonDefaultBranch& r, P& p) { p.always(r.behind); }},
    {"diff", true, nullable_record<JsonDiff>, "Lines added/deleted vs the default branch; null while unresolved.",
     [](const JsonDefaultBranch& r, P& p) { p.always(r.diff); }},
    {"orphan", true, nullable_boolean, "No merge-base with the default branch; null while unresolved.",
     [](const JsonDefaultBranch& r, P& p) { p.always(r.orphan); }},
    {"integration", false, tri_record<JsonIntegration>,
     "How committed content is integrated; absent when determined\nnot-integrated, null when undetermined (a "
     "check timed out or was\nskipped).",
     [](const JsonDefaultBranch& r, P& p) { p.tri(r.integration); }},
    {"merge_conflicts", true, nullable_boolean,
     "A merge into the default branch would conflict based on committed\ncontent and tracked worktree changes "
     "(local `merge-tree` simulation);\nnull while unresolved.",
     [](const JsonDefaultBranch& r, P& p) { p.always(r.merge_conflicts); }},
};
// A default-constructed record writes null for ahead, behind, diff, orphan and merge_conflicts,
// but leaves `integration` out, which readers take as "not integrated". A builder that does not
// know the answer has to set Tri::null() explicitly.
QV_SHAPE(JsonDefaultBranch, "JsonDefaultBranch",
         "Relation to the default branch — independent facts, not the table's\npriority-collapsed symbol (that "
         "lives in `display.state`).",
         kDefaultBranch)

const Member<JsonUpstream> kUpstream[] = {
    {"remote", true, text, "Remote name.", [](const JsonUpstream& r, P& p) { p.always(r.remote); }},
    {"branch", true, nullable_text, "Branch name on the remote; null when only the remote is known.",
     [](const JsonUpstream& r, P& p) { p.always(r.branch); }},
    {"ahead", true, count, "Commits ahead of the upstream.", [](const JsonUpstream& r, P& p) { p.always(r.ahead); }},
    {"behind", true, count, "Commits behind the upstream.", [](const JsonUpstream& r, P& p) { p.always(r.behind); }},
};
// `ahead` and `behind` are plain numbers that start at 0, so an unknown count cannot be expressed
// here. An unresolved relation is shown by the item instead, which writes "upstream":null.
QV_SHAPE(JsonUpstream, "JsonUpstream", "Tracking-branch relation.", kUpstream)

Json nullable_u64(Generator&) { return schema::make_nullable(schema::uint64_schema()); }
Json nullable_review(Generator& g) { return schema::make_nullable(review_state_ref(g)); }

const Member<JsonPr> kPr[] = {
    {"number", true, nullable_u64, "Forge number; null when the forge reported none.",
     [](const JsonPr& r, P& p) { p.always(r.number); }},
    {"url", true, nullable_text, "URL to the PR/MR page; null when the forge reported none.",
     [](const JsonPr& r, P& p) { p.always(r.url); }},
    {"review", false, nullable_review, "Review state; absent when the forge reports no review signal.",
     [](const JsonPr& r, P& p) { p.when_set(r.review); }},
    {"mergeable", true, nullable_boolean,
     "Whether the PR merges cleanly into its target: false when the forge\nreports conflicts, null otherwise (the "
     "fetch records only the\nconflicted case).",
     [](const JsonPr& r, P& p) { p.always(r.mergeable); }},
    {"repo", false, forge_record,
     "The repository the PR/MR targets (the upstream for fork PRs);\nabsent when the URL doesn't parse.",
     [](const JsonPr& r, P& p) { p.when_set(r.repo); }},
};
// The row writes whatever `mergeable` holds, so keeping to false or null is up to the code that
// fills the record. A conflicts report gives "mergeable":false here and a null `status` in
// `checks`.
QV_SHAPE(JsonPr, "JsonPr", "Open PR/MR facts.", kPr)

const Member<JsonChecks> kChecks[] = {
    {"status", true, check_status, "Pipeline outcome; null when a conflicts report masked it.",
     [](const JsonChecks& r, P& p) { p.always(r.status); }},
    {"source", true, ci_source_ref, "`\"pr\"` or `\"branch\"` (branch workflow).",
     [](const JsonChecks& r, P& p) { p.always(r.source); }},
    {"stale", true, boolean, "Local HEAD is not what CI ran against.",
     [](const JsonChecks& r, P& p) { p.always(r.stale); }},
};
// `source` starts as Branch and is written in any case, so a builder must set it for results that
// come from a pull request.
QV_SHAPE(JsonChecks, "JsonChecks", "CI pipeline facts.", kChecks)

const Member<JsonDevServer> kDevServer[] = {
    {"url", true, text, "URL from the project's `list.url` template.",
     [](const JsonDevServer& r, P& p) { p.always(r.url); }},
    {"listening", true, nullable_boolean, "The URL's port is listening; null while unresolved.",
     [](const JsonDevServer& r, P& p) { p.always(r.listening); }},
};
QV_SHAPE(JsonDevServer, "JsonDevServer", "Dev server facts.", kDevServer)

const Member<JsonItemV2> kItem[] = {
    {"branch", true, nullable_text,
     "Branch name; null for a detached-HEAD worktree. Remote rows carry\nthe bare branch name, with the remote in "
     "`remote`.",
     [](const JsonItemV2& r, P& p) { p.always(r.branch); }},
    {"remote", false, nullable_text, "Remote name for remote-only branch rows; absent on local rows.",
     [](const JsonItemV2& r, P& p) { p.when_set(r.remote); }},
    {"head", true, nullable_record<JsonHead>, "HEAD commit; null for unborn branches.",
     [](const JsonItemV2& r, P& p) { p.always(r.head); }},
    {"worktree", false, nullable_record<JsonWorktreeV2>, "Worktree facts; absent on branch-only rows.",
     [](const JsonItemV2& r, P& p) { p.when_set(r.worktree); }},
    {"default_branch", false, tri_record<JsonDefaultBranch>,
     "Relation to the default branch; absent on the default branch itself.",
     [](const JsonItemV2& r, P& p) { p.tri(r.default_branch); }},
    {"upstream", false, tri_record<JsonUpstream>,
     "Tracking-branch relation; absent when no upstream is configured,\nnull while unresolved.",
     [](const JsonItemV2& r, P& p) { p.tri(r.upstream); }},
    {"pr", false, tri_record<JsonPr>,
     "Open PR/MR; absent when none exists (or CI wasn't collected), null\nwhen the forge fetch failed.",
     [](const JsonItemV2& r, P& p) { p.tri(r.pr); }},
    {"checks", false, tri_record<JsonChecks>,
     "CI pipeline state; absent when no CI exists (or CI wasn't\ncollected), null when the forge fetch failed.",
     [](const JsonItemV2& r, P& p) { p.tri(r.checks); }},
    {"dev_server", false, nullable_record<JsonDevServer>,
     "Dev server from the project's `list.url` template; absent when not\nconfigured.",
     [](const JsonItemV2& r, P& p) { p.when_set(r.dev_server); }},
    {"summary", false, tri_text,
     "LLM-generated branch summary; absent when summaries are off or none\nwas produced, null while pending.",
     [](const JsonItemV2& r, P& p) { p.tri(r.summary); }},
    {"marker", false, tri_text,
     "Branch marker stored via `qv config state marker`; absent when none\nis set, null while the lookup is "
     "unresolved. The same string is the\nlast glyph in `display.symbols`.",
     [](const JsonItemV2& r, P& p) { p.tri(r.marker); }},
    {"vars", false, text_map, "Custom variables stored via `qv config state vars`.",
     [](const JsonItemV2& r, P& p) { p.when_any(r.vars); }},
    {"display", true, record<JsonDisplay>, "Presentation: rendered strings for humans and prompt tools.",
     [](const JsonItemV2& r, P& p) { p.always(r.display); }},
};
// An item with nothing filled in gives {"branch":null,"head":null,"display":{}}: the three
// required members stay, the rest drop out. For `pr` and `checks` a missing key can mean "none" or
// "not requested", and the envelope's `collected.ci` tells which.
QV_SHAPE(JsonItemV2, "JsonItemV2", "One list row: a worktree, a local branch, or a remote-only branch.", kItem)

Json items(Generator& g) { return schema::list_schema(ref<JsonItemV2>(g)); }
// Describes the type of the version number. The value written comes from the `schema` field of
// each root record, which starts at 2.
Json version(Generator&) { return schema::uint32_schema(); }

const Member<JsonEnvelope> kEnvelope[] = {
    {"schema", true, version, "Output schema version. The unversioned bare-array format is 1.",
     [](const JsonEnvelope& r, P& p) { p.always(r.schema); }},
    {"repo", true, record<JsonRepo>, "Repo-wide facts, hoisted out of the items.",
     [](const JsonEnvelope& r, P& p) { p.always(r.repo); }},
    {"collected", true, record<Collected>, "Which gated fact families this run requested.",
     [](const JsonEnvelope& r, P& p) { p.always(r.collected); }},
    {"items", true, items, "One entry per row, in table order.",
     [](const JsonEnvelope& r, P& p) {
       // enc has no overload for vectors, so the list is built here and handed over as finished
       // Json. Starting from an array keeps an envelope without rows at "items":[] instead of
       // null.
       Json list = Json::array();
       for (const auto& item : r.items) list.push_back(enc(item));
       p.always(list);
     }},
};
QV_SHAPE(JsonEnvelope, "JsonEnvelope", "Root envelope.", kEnvelope)

const Member<JsonRepositoryItems> kRepositoryItems[] = {
    {"path", true, text, "The repository: its main worktree, or the git directory of a bare repository.",
     [](const JsonRepositoryItems& r, P& p) { p.always(r.path); }},
    {"items", true, items, "One entry per row of the repository's list, in table order.",
     [](const JsonRepositoryItems& r, P& p) {
       // The list is written even when `error` is set, so an unreadable repository gives
       // "items":[] next to its error. Emptying the items is left to the code that fills the
       // record.
       Json list = Json::array();
       for (const auto& item : r.items) list.push_back(enc(item));
       p.always(list);
     }},
    {"error", false, text,
     "`--watch`: why the repository can no longer be read (deleted or\nmoved); its items are then empty. Absent "
     "while it is read.",
     [](const JsonRepositoryItems& r, P& p) { p.when_set(r.error); }},
};
QV_SHAPE(JsonRepositoryItems, "JsonRepositoryItems", "One repository of `qv list --all-repos`.", kRepositoryItems)

Json repositories(Generator& g) { return schema::list_schema(ref<JsonRepositoryItems>(g)); }

// The version stands once at the root; the repository entries carry none of their own.
const Member<JsonAllRepos> kAllRepos[] = {
    {"schema", true, version, "Output schema version.", [](const JsonAllRepos& r, P& p) { p.always(r.schema); }},
    {"repositories", true, repositories, "One entry per repository, in display order.",
     [](const JsonAllRepos& r, P& p) {
       Json list = Json::array();
       for (const auto& repository : r.repositories) list.push_back(enc(repository));
       p.always(list);
     }},
};
QV_SHAPE(JsonAllRepos, "JsonAllRepos", "Every recorded repository (`qv list --all-repos`).", kAllRepos)

const Member<JsonUnreadable> kUnreadable[] = {
    {"schema", true, version, "Output schema version.", [](const JsonUnreadable& r, P& p) { p.always(r.schema); }},
    {"path", true, text, "The repository: its main worktree, or the git directory of a bare repository.",
     [](const JsonUnreadable& r, P& p) { p.always(r.path); }},
    {"error", true, text, "Why it can no longer be read.", [](const JsonUnreadable& r, P& p) { p.always(r.error); }},
};
// Here `error` is required, while in JsonRepositoryItems it is optional. In a stream of lines, a
// root object with `error` but no `items` is therefore this record.
QV_SHAPE(JsonUnreadable, "JsonUnreadable",
         "A watched repository that can no longer be read (`qv list --watch`): it was deleted or moved.", kUnreadable)

#undef QV_SHAPE

// Every object's keys in byte order, at every depth; arrays keep their order.
Json sort_keys(const Json& value) {
  // Elements are sorted inside, but their positions stay, so `required` and `enum` lists keep
  // table order. Scalars are returned as they are.
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sort_keys(v));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  // The ordered object keeps insertion order, so adding members by sorted key is what sorts it:
  // "title", "$id", "oneOf" come out as "$id", "oneOf", "title". Reading a const value by key
  // requires the key to exist, which holds because the keys were collected from the same value.
  for (const auto& k : keys) out[k] = sort_keys(value[k]);
  return out;
}

// Builds a string schema with one further keyword: word("const", "pr") gives
// {"type":"string","const":"pr"}. The value may also be an array, as with "enum".
Json word(std::string_view key, Json value) {
  Json j = Json::object();
  j["type"] = "string";
  j[std::string(key)] = std::move(value);
  return j;
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run. The index is not
// checked; the state must be one of the declared enumerators.
std::string_view wire_word(JsonMainState state) { return kMainStateWords[static_cast<size_t>(state)]; }
std::string_view wire_word(JsonOperation operation) { return kOperationWords[static_cast<size_t>(operation)]; }

Json to_json(const JsonEnvelope& envelope) { return write_record(envelope); }
Json to_json(const JsonAllRepos& document) { return write_record(document); }
Json to_json(const JsonUnreadable& line) { return write_record(line); }

// Describes the three root documents that the to_json overloads above produce. A further root type
// needs its own entry in `oneOf`.
Json envelope_schema() {
  Generator g(schema::Contract::Writing);
  Json root = Json::object();
  // One Generator serves the three roots, so types they share, such as JsonItemV2 under both list
  // forms, are named with the same identity each time.
  root["oneOf"] = Json::array({ref<JsonEnvelope>(g), ref<JsonAllRepos>(g), ref<JsonUnreadable>(g)});
  root["description"] =
      "The list of one repository, or of every recorded repository (`--all-repos`), or the line of a watched "
      "repository that can no longer be read (`--watch`).";
  // Finishing comes after the three references have been made, since those calls register the
  // definitions. `$id` and `title` are then set on the finished document.
  root = g.finish(std::move(root), "JsonEnvelope");
  root["$id"] = std::string(utils::kDocsSite) + "/schema/list-v2.json";
  root["title"] = "qv list --format=json (schema 2)";
  // Sorting has to come last, because a key added afterwards would land at the end of the object.
  return sort_keys(root);
}


// Each word is an alternative of its own so that it can carry its own description. The two consts
// must match what cache::ci_source_word returns for the written value.
Json ci_source_schema() {
  Json pr = word("const", "pr");
  pr["description"] = "Pull request or merge request";
  Json branch = word("const", "branch");
  branch["description"] = "Branch workflow/pipeline (no PR/MR)";
  Json j = Json::object();
  j["oneOf"] = Json::array({pr, branch});
  j["description"] = kSourceDescription;
  return j;
}

Json review_state_schema() {
  Json pending = word("const", "pending");
  pending["description"] = "Review is required before merge (e.g. branch protection) but not given yet";
  Json j = Json::object();
  // Three words share one `enum` alternative without a description, while "pending" stands apart
  // because it has one. A state added to cache::ReviewState needs its word here too, or the schema
  // would not cover the written value.
  j["oneOf"] = Json::array({word("enum", Json::array({"approved", "changes_requested", "draft"})), pending});
  j["description"] =
      "Review state of a PR/MR.\n\nThe vocabulary matches Claude Code's statusline `pr.review_state` field so\nthe "
      "two surfaces never disagree on names. A PR with no review signal at all\n(e.g. GitHub's `reviewDecision` is "
      "empty on repos without required\nreviewers and no reviews) carries `None` on [`PrStatus`], not `Pending`,\nso "
      "unreviewed branches keep their plain CI colors.";
  return j;
}

}  // namespace qv::list_json
