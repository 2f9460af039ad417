// JSON a hostile file, peer or page may hand the program, as one table that
// every reader of outside JSON is tested against (preset and settings files,
// the page's messages on both transports): each document lies beyond the
// bounds of base::parseJson and must be refused with the words of its bound,
// at once, leaving the reader working.
//
// Thread contract: test threads; the table is built on first use.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct HostileJson {
  std::string what;
  std::string text;
  std::string problem;  // the refusal in base::jsonProblem's words
};

const std::vector<HostileJson>& hostileJson();

}  // namespace testsupport
