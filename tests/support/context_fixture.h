// A fresh context of the shared run-time for each test, destroyed after it;
// `Base` is ::testing::Test or a ::testing::TestWithParam<...>.
#pragma once

#include <gtest/gtest.h>

#include "pictures.h"
#include "test_support.h"

namespace ostrel_test {

template <typename Base = ::testing::Test>
class ContextFixture : public Base {
 protected:
  void SetUp() override {
    context_ = api_.CreateOstrelContext();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override { api_.DestroyOstrelContext(context_); }

  int Process(Picture& picture, const char* description) {
    VideoFrameInfo frame = picture.info();
    return api_.ProcessVideo(context_, &frame, description);
  }

  const Exports& api_ = SharedRuntime();
  OstrelContext* context_ = nullptr;
};

template <typename Param>
using ParamContextFixture = ContextFixture<::testing::TestWithParam<Param>>;

}  // namespace ostrel_test
