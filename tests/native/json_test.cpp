#include "shell/json.h"

#include <gtest/gtest.h>

namespace json = trevallion::json;

TEST(JsonFloat, ShortestFormWithPointOrExponent) {
  const std::pair<double, const char*> cases[] = {
      {5.0, "5.0"}, {0.0, "0.0"}, {12.5, "12.5"}, {0.05, "0.05"}, {1e16, "1e+16"}, {0.00000015, "1.5e-7"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(json::format_double(x), want) << x;
}
