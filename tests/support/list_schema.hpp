#pragma once
// Checks documents against `qv list --print-schema` with python3-jsonschema (draft 2020-12):
// the schema itself first, then every document; each violation fails the test with the
// document's file, the member path and the validator's message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.hpp"

#ifndef QV_TEST_PYTHON
#define QV_TEST_PYTHON "python3"
#endif

namespace qvtest {

inline void validate_list_documents(Sandbox& sb, const fs::path& cwd, const std::vector<std::string>& documents) {
  if (documents.empty()) return;
  auto schema = sb.qv({"list", "--print-schema"}, cwd);
  ASSERT_EQ(schema.exit_code, 0) << schema.err;
  write_file(sb.root() / "schema.json", schema.out);
  std::vector<std::string> argv{QV_TEST_PYTHON, "-c",
                                "import json, sys, jsonschema\n"
                                "schema = json.load(open(sys.argv[1]))\n"
                                "jsonschema.Draft202012Validator.check_schema(schema)\n"
                                "v = jsonschema.Draft202012Validator(schema)\n"
                                "for p in sys.argv[2:]:\n"
                                "    for e in v.iter_errors(json.load(open(p))):\n"
                                "        print(p, list(e.path), e.message)\n",
                                (sb.root() / "schema.json").string()};
  for (size_t i = 0; i < documents.size(); ++i) {
    fs::path p = sb.root() / ("doc" + std::to_string(i) + ".json");
    write_file(p, documents[i]);
    argv.push_back(p.string());
  }
  auto r = sb.run(argv, sb.root());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace qvtest
