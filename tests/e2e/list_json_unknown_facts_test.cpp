// `qv list --format=json` when a fact cannot be computed: the document writes it as not known
// (null), as it writes every unresolved value, and never as a definite answer.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/git_wrapper.hpp"
#include "support/list_schema.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

class ListJsonUnknownFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
    repo = fs::canonical(sb.make_repo());
    sb.commit_file(repo, "shared.txt", "base\n", "Add shared");
    // Two branches that left main before it moved on: the probes have something to merge.
    for (const std::string name : {"clean", "dirty"}) {
      fs::path dir = sb.root() / ("repo." + name);
      sb.git({"worktree", "add", "-q", "-b", name, dir.string()}, repo);
      sb.commit_file(dir, name + ".txt", name + "\n", "Work on " + name);
    }
    sb.commit_file(repo, "main.txt", "main\n", "Move main on");
    // Tracked changes: the worktree's own check answers for this row.
    qvtest::write_file(sb.root() / "repo.dirty" / "shared.txt", "edited\n");
  }

  Json list(std::string& err) {
    auto r = sb.qv({"list", "--format=json"}, repo);
    err = r.err;
    EXPECT_FALSE(r.out.empty()) << r.err;
    documents.push_back(r.out);
    return Json::parse(r.out);
  }
  static Json merge_conflicts(const Json& doc, const std::string& branch) {
    for (const auto& i : doc["items"])
      if (i["branch"] == branch) {
        const Json& d = i.value("default_branch", Json());
        return d.is_object() ? d.value("merge_conflicts", Json("(left out)")) : Json("(no default_branch record)");
      }
    ADD_FAILURE() << "no item " << branch;
    return nullptr;
  }

  qvtest::Sandbox sb;
  fs::path repo;
  std::vector<std::string> documents;
};

TEST_F(ListJsonUnknownFacts, AFailedMergeProbeIsWrittenAsNotKnown) {
  // The probe fails as it did when its scratch objects were taken away (git exit 128). This
  // runs first: an answer computed earlier would be taken from the cache.
  qvtest::install_git_wrapper(sb, "failing-bin",
                              "for a in \"$@\"; do [ \"$a\" = merge-tree ] && "
                              "{ echo 'fatal: unable to read tree (probe)' >&2; exit 128; }; done\n");
  std::string err;
  Json failed = list(err);
  EXPECT_NE(err.find("dirty: working-tree conflict check (git merge-tree --write-tree "), std::string::npos) << err;
  EXPECT_NE(err.find("failed (exit code 128)"), std::string::npos) << err;
  EXPECT_EQ(merge_conflicts(failed, "clean"), Json(nullptr)) << failed.dump(2);
  EXPECT_EQ(merge_conflicts(failed, "dirty"), Json(nullptr)) << failed.dump(2);

  // With a working probe the same rows get definite answers.
  sb.set_env("PATH", sb.env()["PATH"].substr(sb.env()["PATH"].find(':') + 1));
  Json answered = list(err);
  EXPECT_EQ(merge_conflicts(answered, "clean"), Json(false)) << err << answered.dump(2);
  EXPECT_EQ(merge_conflicts(answered, "dirty"), Json(false)) << err << answered.dump(2);

  qvtest::validate_list_documents(sb, repo, documents);
}

}  // namespace
