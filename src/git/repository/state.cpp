#include <sys/stat.h>
#include "utils/text.hpp"

#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"

namespace qv::git {

Result<bool> Repository::commit_gpg_sign() const {
  Args args = {"config", "--type=bool", "--get", "commit.gpgSign"};
  QV_TRY(GitOutput out, run_git_output(args));
  if (out.status.code == 0) {
    return utils::trim(utils::utf8_lossy(out.stdout_bytes)) == "true";
  }
  if (out.status.code == 1) return false;
  return detail::command_error(args, out);
}

Result<void> Repository::run_git_delayed_stream(const Args& args, int64_t delay_ms, std::optional<std::string> header) const {
  return detail::to_cmd(detail::GitCommand{args, path_, {}, {}}).delayed_stream(delay_ms, std::move(header));
}

std::optional<int64_t> Repository::last_fetch_time() const {
  struct stat st {};
  if (::stat((git_common_dir_ / "FETCH_HEAD").c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace qv::git
