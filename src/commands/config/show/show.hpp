#pragma once
// `qv config show`: where each setting comes from and what is wrong with it. The text report
// is built whole (files, approvals, shell integration, diagnostics with `--full`, the
// versions) and only then shown through the pager; a file that cannot be used turns the exit
// status into 1 after that.

#include "errors/error.hpp"

namespace qv::commands::config::show {

Result<void> handle_config_show(bool full, bool json);

}  // namespace qv::commands::config::show
