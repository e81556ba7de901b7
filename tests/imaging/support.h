#pragma once
// Helpers of the picture tests: a folder of their own and whole-file reads.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "tests/temp_dir.h"

namespace trevallion::imaging::testing {

using trevallion::testing::TempDir;

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace trevallion::imaging::testing
