// A test fixture with a directory of its own: SetUp makes it fresh and empty,
// TearDown removes it with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumo::testing {

class ScratchDir : public ::testing::Test {
 protected:
  // <build tree>/tmp/<suite>.<test>. Inside this checkout's build tree, so other
  // checkouts running the same test at the same time have their own; named
  // after suite and test, since ctest runs the tests of one build side by side.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised suites and tests ("Values/Suite", "Test/0")
    }
    dir_ = std::filesystem::path(LUMOEX_BINARY_DIR) / "tmp" / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

}  // namespace lumo::testing
