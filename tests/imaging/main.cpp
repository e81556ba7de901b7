// The picture tests start the image library as the program does.
#include <gtest/gtest.h>

#include "src/imaging/thumbnail.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  trevallion::imaging::start();
  return RUN_ALL_TESTS();
}
