/*
 * Drives check_task_id through a table of payloads: each accepted id must come back unchanged, and
 * each rejected one, whether by length, a non-ASCII byte, a stray character, a non-text id or a
 * payload that is no object, must give the one error text.
 */
#include "commands/task_id.h"

#include <gtest/gtest.h>

#include <string>

namespace mv {
namespace {

const std::string kTaskId = "0A1B2C3D-4E5F-6a7b-8c9d-0e1f2a3b4c5d";

TEST(CheckTaskId, Table) {
  const struct {
    Json payload;
    bool ok;
  } cases[] = {
      {{{"id", kTaskId}}, true},
      {{{"id", std::string(36, '-')}}, true},
      {{{"id", "ABCDEF0123456789abcdef0123456789ABCD"}}, true},
      {{{"id", kTaskId.substr(1)}}, false},
      {{{"id", kTaskId + "a"}}, false},
      {{{"id", std::string(34, 'a') + "\xc3\xa9"}}, false},  // 36 bytes, one not ASCII
      {{{"id", std::string(35, 'a') + "g"}}, false},
      {{{"id", std::string(35, 'a') + "/"}}, false},
      {{{"id", std::string(35, 'a') + " "}}, false},
      {{{"id", 123456}}, false},
      {{{"id", nullptr}}, false},
      {Json::object(), false},
      {Json(nullptr), false},
      {Json::array({kTaskId}), false},
      {Json(kTaskId), false},
  };
  for (const auto& c : cases) {
    auto r = check_task_id(c.payload);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.payload.dump();
      EXPECT_EQ(*r, c.payload["id"].get<std::string>());
    } else {
      // An unexpected pass compares "passed" with the error text, so it fails with its payload
      // printed.
      EXPECT_EQ(r.ok() ? "passed" : r.error(), "Invalid task identifier") << c.payload.dump();
    }
  }
}

}  // namespace
}  // namespace mv
