// A GoogleTest fixture that shares one stand-in service per test suite and
// empties its log and scripted faults before every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/standin.h"

namespace mv::testing {

class StandinSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = Standin::start();
    if (started.ok()) {
      standin_ = std::move(started).value().release();
    } else {
      start_error_ = started.error();
    }
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(standin_, nullptr) << "the stand-in did not start: " << start_error_;
    standin_->reset();
  }

  static inline Standin* standin_ = nullptr;
  static inline std::string start_error_;
};

}  // namespace mv::testing
