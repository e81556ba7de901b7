#pragma once
// The two ways a thumbnail job fails, and the library's reasons for a failure.
#include <stdexcept>

namespace trevallion::imaging {

// Fill "Failed to open image: {}" and "Failed to save thumbnail: {}".
struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct SaveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace trevallion::imaging
