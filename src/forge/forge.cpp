/*
 * Finds forges in the kForges table and lists them for messages. Lookups return the first row that
 * fits, so table order settles ties, and the lists follow the same order.
 */
#include "forge/forge.hpp"

namespace qv::forge {

namespace {

template <class Each>
std::string joined(std::string_view between, std::string_view before_last, Each each) {
  std::string out;
  for (size_t i = 0; i < kForges.size(); ++i) {
    if (i > 0) out += i + 1 == kForges.size() ? before_last : between;
    out += each(kForges[i]);
  }
  return out;
}

}  // namespace

std::optional<Kind> from_word(std::string_view word) {
  // Without the empty check, an empty word would match the first forge that has no alias.
  for (const Forge& f : kForges)
    if (word == f.word || (!f.alias.empty() && word == f.alias)) return f.kind;
  return std::nullopt;
}

bool host_in_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The dot keeps "notvisualstudio.com" out of "visualstudio.com".
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::optional<Kind> from_host(std::string_view host) {
  for (const Forge& f : kForges)
    for (std::string_view domain : f.domains)
      if (host_in_domain(host, domain)) return f.kind;
  // A separate pass, so a domain beats a word: "github.visualstudio.com" is AzureDevOps.
  for (const Forge& f : kForges)
    if (!f.host_word.empty() && host.find(f.host_word) != std::string_view::npos) return f.kind;
  return std::nullopt;
}

Kind merge_request_forge() {
  for (const Forge& f : kForges)
    if (f.merge_requests) return f.kind;
  return Kind::GitLab;
}

std::string names_in_prose() {
  return joined(", ", ", or ", [](const Forge& f) { return std::string(f.name); });
}

std::string quoted_words_in_prose() {
  return joined(", ", ", or ", [](const Forge& f) { return "'" + std::string(f.word) + "'"; });
}

std::string words_listed() {
  return joined(", ", ", ", [](const Forge& f) { return std::string(f.word); });
}

}  // namespace qv::forge
