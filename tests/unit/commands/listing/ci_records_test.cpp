// The forge tools' JSON records, read by one table-driven reader: accepted and rejected
// documents per record, missing against null per field, integer widths, the array form,
// and the picker's pull-request listing read in two stages with the results of direct
// reading.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/listing/ci_status/azure.hpp"
#include "commands/listing/ci_status/gitea.hpp"
#include "commands/listing/ci_status/github_records.hpp"
#include "commands/listing/ci_status/gitlab_records.hpp"

namespace qv::commands::listing::ci_status {
namespace {

// One document and whether it should be accepted. An empty `error` means that the wording of a
// refusal is not checked.
struct Row {
  std::string text;
  bool reads;
  std::string error = {};  // a part of the error text, when it is checked
};

// T appears in no parameter, so callers must name it. The checks are EXPECTs, so one failing row
// does not hide those after it.
template <class T>
void expect_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = json::read_document<T>(row.text);
    // The error text is asked for only when reading failed; on an unexpected success there is no
    // error to print.
    EXPECT_EQ(r.ok(), row.reads) << (r ? std::string() : r.error().full_message());
    if (!r && !row.error.empty()) {
      EXPECT_NE(r.error().full_message().find(row.error), std::string::npos) << r.error().full_message();
    }
  }
}

using PrList = std::vector<GitHubPrInfo>;

// A missing field and a null one are separate questions, answered per field: `comments` may be
// missing but not null, whereas `number`, `author` and `isDraft` may be either.
TEST(GitHubRecords, PullRequestList) {
  // Whitespace around the document is accepted, but other text after it is not. Unknown keys are
  // skipped with whatever is nested in them, while a known key given twice is an error.
  expect_rows<PrList>({
      {"[]", true},
      {" [ {} ] \n", true},
      {"[{}] x", false},
      {"{}", false, "invalid type: a map, expected a sequence"},
      {R"([{"number":3035,"title":"t","unknown":{"deep":[1,2]}}])", true},
      {R"([{"number":1,"number":2}])", false, "duplicate field `number`"},
      {R"([{"number":-1}])", false},
      {R"([{"number":1.5}])", false},
      {R"([{"number":null}])", true},
      {R"([{"comments":null}])", false, "invalid type: null"},
      {R"([{"comments":[]}])", true},
      {R"([{"statusCheckRollup":null}])", true},
      {R"([{"author":null}])", true},
      {R"([{"comments":[{"author":null}]}])", false},
      {R"([{"comments":[{}]}])", true},
      {R"([{"headRepositoryOwner":{}}])", false, "missing field `login`"},
      {R"([{"headRepositoryOwner":null}])", true},
      {R"([{"isDraft":null}])", true},
      {R"([{"isDraft":"yes"}])", false},
      {R"([{}, {"title":3}])", false},  // one bad element rejects the list
      {R"([{"Title":3}])", true},       // keys are matched with their case
  });
  // An object without keys must equal a default-constructed record, so reading adds no values of
  // its own.
  auto prs = json::read_document<PrList>(R"([{}])");
  ASSERT_TRUE(prs);
  EXPECT_EQ(prs->front(), GitHubPrInfo{});

  // Goes beyond acceptance and looks at the values: an empty comment becomes a default one, and a
  // null isDraft reads as false.
  auto comment = json::read_document<PrList>(R"([{"comments":[{}],"isDraft":null}])");
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->front().comments.front(), GitHubComment{});
  EXPECT_FALSE(comment->front().is_draft);
  // The nested author becomes a plain login string in the cache entry, with body and time carried
  // over unchanged.
  EXPECT_EQ(to_comment_entry({{"me"}, "hi", "2024-01-02T03:04:05Z"}), (cache::CommentEntry{"me", "hi", "2024-01-02T03:04:05Z"}));
}

// A record may also be written as an array, with its fields identified by position. The length
// then matters, which the object form has no counterpart for.
TEST(GitHubRecords, ChecksAndTheArrayForm) {
  // GitHubCheck has three places. Nulls can fill the optional ones, but two or four elements are
  // refused, and the error names the length found.
  expect_rows<std::vector<GitHubCheck>>({
      {R"([{"status":"COMPLETED","conclusion":"SUCCESS"},{"state":"PENDING"}])", true},
      {R"([["IN_PROGRESS",null,null]])", true},
      {R"([["IN_PROGRESS",null]])", false, "invalid length 2"},  // optional values are not left off
      {R"([["a","b","c","d"]])", false, "invalid length 4"},
      {R"([{"status":7}])", false},
  });
  // Fields with a default may be left off the end of the array form.
  expect_rows<GitHubComment>({{R"([["me"]])", true}, {"[]", true}, {R"([["me"],"b","c","d"])", false}});
  // With a single field, the array form is a list of one string.
  auto author = json::read_document<GitHubAuthor>(R"(["me"])");
  ASSERT_TRUE(author);
  EXPECT_EQ(author->login, "me");
  // The owner's login is required, so an empty array is refused here, although the same array is a
  // valid GitHubComment.
  expect_rows<HeadRepositoryOwner>({{R"(["org"])", true}, {"[]", false}});
}

// In these wrapper objects the list may be missing, which reads as empty, but an explicit null is
// refused.
TEST(GitHubRecords, PickerDocuments) {
  expect_rows<GhCommitsResponse>({
      {R"({"commits":[{"oid":"abc","messageHeadline":"Fix"}]})", true},
      {R"({})", true},
      {R"({"commits":null})", false},
      {R"({"commits":[{"oid":null}]})", false},
  });
  expect_rows<GhCommentsResponse>({
      {R"({"comments":[{"author":{"login":"a"},"body":"b","createdAt":"c"}]})", true},
      {R"({"comments":null})", false},
  });
  // The missing oid becomes an empty string and does not make the commit invalid.
  auto commits = json::read_document<GhCommitsResponse>(R"({"commits":[{"messageHeadline":"Fix"}]})");
  ASSERT_TRUE(commits);
  EXPECT_EQ(commits->commits.front(), (GhCommit{"", "Fix"}));
}

// Every key of a GhPr that is not its own, read as a GitHubPrInfo directly.
GitHubPrInfo direct(const std::string& object_without_own_keys) {
  auto info = json::read_document<GitHubPrInfo>(object_without_own_keys);
  // An EXPECT, because gtest's ASSERT returns without a value and so cannot be used in a function
  // that returns one. On failure the caller gets a default record.
  EXPECT_TRUE(info) << object_without_own_keys;
  return info ? *info : GitHubPrInfo{};
}

// A GhPr holds its own keys beside an embedded GitHubPrInfo. The result must match what a direct
// read of the remaining keys gives, for values as well as for errors.
TEST(GitHubRecords, PickerListingReadInTwoStages) {
  // Has neither braces nor the GhPr's own keys, so the same text can be joined to them for the
  // listing and wrapped alone for direct(). It mixes object and array forms so that both pass
  // through the second stage.
  const std::string rest =
      R"("number":12,"title":"Fix","author":{"login":"me"},"isDraft":true,"url":"u","body":"b",)"
      R"("statusCheckRollup":[{"status":"COMPLETED","conclusion":"FAILURE"},["QUEUED",null,null]],)"
      R"("reviewDecision":"APPROVED","mergeStateStatus":"CLEAN","updatedAt":"2024","comments":[[["x"],"y","z"]])";
  auto listing = read_gh_pr_listing(R"([{"headRefName":"fix","headRefOid":"abc",)" + rest + "}]");
  ASSERT_TRUE(listing) << listing.error().full_message();
  // Must stop here on a wrong size, since front() on an empty list is undefined.
  ASSERT_EQ(listing->size(), 1u);
  const GhPr& pr = listing->front();
  EXPECT_EQ(pr.head_ref_name, "fix");
  EXPECT_EQ(pr.head_ref_oid, "abc");
  EXPECT_FALSE(pr.info.head_ref_oid);  // the GhPr's own key never reaches the embedded record
  // Compares the whole record, including the nested checks and comments, so a field lost between
  // the stages shows up without being named here.
  EXPECT_EQ(pr.info, direct("{" + rest + "}"));
  EXPECT_EQ(pr.info.comments.front(), (GitHubComment{{"x"}, "y", "z"}));

  // Own keys may come anywhere; an unknown key is as if it were not there.
  auto shuffled = read_gh_pr_listing(R"([{"title":"T","zzz":[{}],"headRefName":"b"}])");
  ASSERT_TRUE(shuffled);
  // headRefOid may be missing and then reads as empty; headRefName may not, as the rejected cases
  // below show.
  EXPECT_EQ(shuffled->front().head_ref_oid, "");
  EXPECT_EQ(shuffled->front().info, direct(R"({"title":"T","zzz":[{}]})"));

  // Errors from either stage must come out with their usual wording: duplicates and nulls among
  // the own keys as well as wrong types deep in the embedded record. The array form is refused for
  // a GhPr itself, though records inside it may use it.
  struct Bad {
    std::string listing;
    std::string error;
  } rejected[] = {
      {R"([{"headRefName":"b","title":"a","title":"b"}])", "duplicate field `title`"},
      {R"([{"headRefName":"b","headRefName":"c"}])", "duplicate field `headRefName`"},
      {R"([{"title":"a"}])", "missing field `headRefName`"},
      {R"([{"headRefName":null}])", "invalid type: null"},
      {R"([{"headRefName":"b","headRefOid":null}])", "invalid type: null"},
      {R"([["b","abc",{}]])", "invalid type: a sequence, expected struct GhPr"},
      {R"([{"headRefName":"b","author":"me"}])", "invalid type: a string"},
      {R"([{"headRefName":"b","statusCheckRollup":{}}])", "invalid type: a map"},
      {R"([{"headRefName":"b","statusCheckRollup":[["a","b"]]}])", "invalid length 2"},
      {R"([{"headRefName":"b","number":-1}])", "invalid type"},
      {R"([{"headRefName":"b","number":1.5}])", "invalid type"},
      {R"([{"headRefName":"b","isDraft":"true"}])", "invalid type: a string, expected a boolean"},
      {R"([{"headRefName":"b","comments":null}])", "invalid type: null"},
  };
  for (const auto& c : rejected) {
    auto r = read_gh_pr_listing(c.listing);
    // An ASSERT, since the next line reads the error, which exists only after a refusal.
    ASSERT_FALSE(r) << c.listing;
    EXPECT_NE(r.error().full_message().find(c.error), std::string::npos) << c.listing << "\n  " << r.error().full_message();
  }
  // The counterpart to the refusals above: an author given as ["me"] is accepted where the bare
  // string "me" is not, and null leaves the optional fields unset.
  auto author = read_gh_pr_listing(R"([{"headRefName":"b","author":["me"],"number":null,"statusCheckRollup":null}])");
  ASSERT_TRUE(author);
  EXPECT_EQ(author->front().info.author, GitHubAuthor{"me"});
  EXPECT_FALSE(author->front().info.number);
  EXPECT_FALSE(author->front().info.status_check_rollup);
}

TEST(GitLabRecords, CiLookupRecords) {
  using MrList = std::vector<GitLabMrListEntry>;
  // The required fields without braces, so that rows can append to them. Appending a second `iid`
  // therefore makes a duplicate and does not replace the first.
  const std::string base = R"("iid":7,"sha":"abc","has_conflicts":false)";
  // 4294967296 is 2^32, one more than 32 bits can hold. It is refused for user_notes_count and
  // accepted for iid; in the row that appends it to `base`, the duplicate is reported, not the
  // size.
  expect_rows<MrList>({
      {"[{" + base + "}]", true},
      {R"([{"iid":7,"has_conflicts":false}])", false, "missing field `sha`"},
      {R"([{"iid":7,"sha":"abc"}])", false, "missing field `has_conflicts`"},
      {R"([{"iid":null,"sha":"abc","has_conflicts":false}])", false},
      {"[{" + base + R"(,"iid":8}])", false, "duplicate field `iid`"},
      {"[{" + base + R"(,"draft":null,"author":null,"source_project_id":null}])", true},
      {"[{" + base + R"(,"author":{}}])", true},
      {"[{" + base + R"(,"author":{"username":null}}])", false},
      {"[{" + base + R"(,"user_notes_count":4294967296}])", false},
      {"[{" + base + R"(,"iid":4294967296}])", false, "duplicate"},
      {R"([{"iid":4294967296,"sha":"abc","has_conflicts":false}])", true},  // 64 bits here
      {R"([[7,"abc",false,null,null,null,null,null,null,null,null]])", true},
      {R"([[7,"abc",false]])", false, "invalid length 3"},  // optional values are not left off
  });
  auto author = json::read_document<MrList>("[{" + base + R"(,"author":{}}])");
  ASSERT_TRUE(author);
  // An empty author object gives an author who is present with an empty username, which differs
  // from the null author accepted above.
  EXPECT_EQ(author->front().author, GitLabMrAuthor{""});

  expect_rows<GitLabMrInfo>({
      {R"({"head_pipeline":{},"pipeline":{"status":"failed"},"id":1,"title":"x","labels":[],"assignees":[{}]})", true},
      {R"({"head_pipeline":null})", true},
      {R"({"head_pipeline":[]})", false},
  });
  auto info = json::read_document<GitLabMrInfo>(R"({"head_pipeline":{},"pipeline":{"status":"failed"}})");
  ASSERT_TRUE(info);
  // An empty head_pipeline still counts as present with default fields; the `pipeline` beside it
  // is not put in its place.
  EXPECT_EQ(info->head_pipeline, GitLabPipeline{});
  // The id is needed and must not be null or negative, while keys such as `name` do not matter to
  // acceptance.
  expect_rows<RepoInfo>({
      {R"({"id":42,"name":"x"})", true},
      {R"({"name":"x"})", false, "missing field `id`"},
      {R"({"id":null})", false},
      {R"({"id":-1})", false},
  });
  expect_rows<std::vector<GitLabPipeline>>({{R"([{"status":"success","sha":"a","web_url":"u"}])", true},
                                            {R"([{"status":1}])", false}});
}

// These records are stricter about null than the lookup records: draft, description and author may
// be left out but not set to null. web_url and detailed_merge_status allow null.
TEST(GitLabRecords, PickerRecords) {
  // Here iid is 32 bits wide, so 4294967296 is refused, although the lookup record above accepts
  // it.
  expect_rows<std::vector<GlabMr>>({
      {R"([{"iid":1,"title":"t"}])", true},
      {R"([{"iid":4294967296,"title":"t"}])", false, "expected u32"},
      {R"([{"title":"t"}])", false, "missing field `iid`"},
      {R"([{"iid":1}])", false, "missing field `title`"},
      {R"([{"iid":1,"title":"t","draft":null}])", false},
      {R"([{"iid":1,"title":"t","description":null}])", false},
      {R"([{"iid":1,"title":"t","web_url":null,"detailed_merge_status":null}])", true},
      {R"([{"iid":1,"title":"t","author":null}])", false},
  });
  // Only the two required fields are given, which shows the defaults of the others: not a draft,
  // with an empty description and author name.
  auto mr = json::read_document<GlabMr>(R"({"iid":1,"title":"t"})");
  ASSERT_TRUE(mr);
  EXPECT_FALSE(mr->draft);
  EXPECT_EQ(mr->description, "");
  EXPECT_EQ(mr->author.username, "");

  // The first note is marked as a system note and has to be dropped by comment_entries, so two
  // notes in give one entry out.
  auto notes = json::read_document<std::vector<GlabNote>>(
      R"([{"body":"by GitLab","system":true},{"body":"hi","author":{"username":"me"},"created_at":"t"}])");
  ASSERT_TRUE(notes);
  EXPECT_EQ(comment_entries(*notes), (std::vector<cache::CommentEntry>{{"me", "hi", "t"}}));
  expect_rows<std::vector<GlabNote>>({{R"([{"system":null}])", false}, {R"([{"body":null}])", false}});
  // Commit fields may be missing, even all of them, but a null id is refused.
  expect_rows<std::vector<GlabCommit>>({{R"([{"id":"a","title":"b"},{}])", true}, {R"([{"id":null}])", false}});
}

TEST(GiteaRecords, PullsAndCombinedStatus) {
  using Pulls = std::vector<GiteaPr>;
  // The complete chain from head to login. The rows below cut it at one level after another to
  // show where it may end.
  const std::string head = R"("head":{"ref":"feature","sha":"abc","repo":{"owner":{"login":"me"}}})";
  // `head` is required but may be empty, and `repo` may be null. Once `repo` is an object it needs
  // an owner, and the owner needs a login. In the array form the length is checked at both levels:
  // 4 for the pull itself, 1 for its nested head.
  expect_rows<Pulls>({
      {R"([{"number":3,"html_url":"u",)" + head + "}]", true},
      {R"([{"number":3,)" + head + "}]", false, "missing field `html_url`"},
      {R"([{"html_url":"u"}])", false, "missing field `head`"},
      {R"([{"html_url":"u","head":{}}])", true},
      {R"([{"html_url":"u","head":{"ref":null}}])", false},
      {R"([{"html_url":"u","head":{"repo":null}}])", true},
      {R"([{"html_url":"u","head":{"repo":{}}}])", false, "missing field `owner`"},
      {R"([{"html_url":"u","head":{"repo":{"owner":{}}}}])", false, "missing field `login`"},
      {R"([{"html_url":"u","head":{},"mergeable":null,"comments":null}])", true},
      {R"([{"html_url":"u","head":{},"comments":-3}])", false},
      {R"([[3,false,"u",["feature",null,null],null,null,null]])", true},
      {R"([[3,false,"u",["feature",null,null]]])", false, "invalid length 4"},
      {R"([[3,false,"u",["feature"],null,null,null]])", false, "invalid length 1"},
  });
  // Every field shown may be left out, as the empty object proves, but null is refused for state
  // and total_count, and the count must fit in 32 bits.
  expect_rows<GiteaCombinedStatus>({
      {R"({"state":"success","total_count":2,"statuses":[]})", true},
      {R"({})", true},
      {R"({"state":null})", false},
      {R"({"total_count":null})", false},
      {R"({"total_count":4294967296})", false},
  });
}

TEST(AzureRecords, PullRequestsAndRuns) {
  using Prs = std::vector<AzPrListEntry>;
  // Kept apart because the record requires it: rows that test another field must include it, or
  // they would fail for the missing repository instead.
  const std::string repo = R"("repository":{"name":"r","project":{"name":"p"}})";
  // pullRequestId is unsigned and 32 bits wide, so both -5 and 4294967296 are refused. The last
  // merge commit may be null or an empty object, but a repository without its project is an error.
  expect_rows<Prs>({
      {R"([{"pullRequestId":5,)" + repo + "}]", true},
      {R"([{)" + repo + "}]", false, "missing field `pullRequestId`"},
      {R"([{"pullRequestId":5}])", false, "missing field `repository`"},
      {R"([{"pullRequestId":4294967296,)" + repo + "}]", false},
      {R"([{"pullRequestId":-5,)" + repo + "}]", false},
      {R"([{"pullRequestId":5,"repository":{"name":"r"}}])", false, "missing field `project`"},
      {R"([{"pullRequestId":5,"lastMergeSourceCommit":null,)" + repo + "}]", true},
      {R"([{"pullRequestId":5,"lastMergeSourceCommit":{},)" + repo + "}]", true},
      {R"([{"pullRequestId":5,"mergeStatus":3,)" + repo + "}]", false},
  });
  // A run needs its id; a null result is accepted and does not reject the list.
  expect_rows<std::vector<AzPipelineRun>>({
      {R"([{"id":9,"status":"completed","result":"succeeded","sourceVersion":"abc"}])", true},
      {R"([{"status":"completed"}])", false, "missing field `id`"},
      {R"([{"id":9,"result":null}])", true},
  });
}

}  // namespace
}  // namespace qv::commands::listing::ci_status
