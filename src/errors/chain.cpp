/*
 * Flattens an error into one list by a depth-first walk: each link is appended before its own
 * causes, which land ahead of the chain's next link.
 */
#include "errors/chain.hpp"

namespace qv::errors {

namespace {

class Expander final : public CauseVisitor {
 public:
  explicit Expander(std::vector<ChainLink>& out) : out_(out) {}

  void error(const Error& e) override {
    for (size_t i = 0; i < e.depth(); ++i) push(ChainLink{&e, i, e.link_record(i)});
  }

 protected:
  void record_ref(const RecordRef& cause) override { push(ChainLink{nullptr, 0, cause}); }

 private:
  void push(ChainLink link) {
    out_.push_back(link);
    // Re-enters this visitor, so causes nest to any depth; `link` is a copy, unaffected when out_
    // reallocates.
    if (link.record.causes) link.record.causes(link.record.payload, *this);
  }
  std::vector<ChainLink>& out_;
};

}  // namespace

std::string ChainLink::text() const { return owner ? owner->link_text(index) : record.text(); }

// The links point into `error`, which must outlive them.
std::vector<ChainLink> chain_links(const Error& error) {
  std::vector<ChainLink> out;
  Expander expander(out);
  expander.error(error);
  return out;
}

}  // namespace qv::errors
