#pragma once
// The product's addresses: its documentation site (help pages link into it by path) and
// the repository that serves as the agents' plug-in marketplace.

#include <string_view>

namespace qv::utils {

// Without a trailing slash; pages are addressed as kDocsSite + "/hook/".
inline constexpr std::string_view kDocsSite = "https://quorvel.dev";

// The project's repository; its issue tracker is kRepositoryUrl + "/issues".
inline constexpr std::string_view kRepositoryUrl = "https://github.com/quorvel/qv";

// Owner and repository on GitHub, as `claude plugin marketplace add` takes it.
inline constexpr std::string_view kMarketplaceSlug = "quorvel/qv";

}  // namespace qv::utils
