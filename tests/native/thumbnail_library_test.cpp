// The image library is started once for the whole test program, as the
// program's start-up does, before any import runs.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include "src/imaging/thumbnail.h"

namespace trevallion::imaging {
namespace {

class StartImaging : public ::testing::Environment {
 public:
  void SetUp() override { start(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new StartImaging);

TEST(ImagingStart, OneThreadPerJobAndNoOperationCache) {
  start();  // again: nothing changes
  EXPECT_EQ(vips_concurrency_get(), 1);
  EXPECT_EQ(vips_cache_get_max(), 0);
}

}  // namespace
}  // namespace trevallion::imaging
