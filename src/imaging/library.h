#pragma once
// The image library for the whole process, and its reasons for a failure.
#include <string>

#include <vips/vips8>

#include "base/replace_all.h"

namespace trevallion::imaging {

// Starts libvips on one thread per job, without an operation cache, with its
// warnings collected instead of printed. Once, at program start, before any
// job; later calls do nothing.
void start();

// Throws OpenError when start() was not called or libvips did not start.
void require_started();

// Every call into libvips runs inside one of these. libvips keeps one error
// buffer and one warning stream for the whole process, so a job reads its
// reason only while it runs alone: many Shared at once, or one Alone.
class Shared {
 public:
  Shared();
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
};

class Alone {
 public:
  // Clears the error buffer and starts collecting warnings.
  Alone();
  ~Alone();
  Alone(const Alone&) = delete;
  Alone& operator=(const Alone&) = delete;
  // What libvips said since the start, on one line; "the image library gave
  // no reason" when it said nothing.
  std::string reason() const;
};

// Runs `step` (which signals a libvips failure with vips::VError) beside other
// jobs; when it fails, runs it again alone and throws `Error` with libvips'
// reason. `from` in the reason reads `to`. Whatever else `step` throws passes.
template <typename Error, typename Step>
auto with_reason(Step&& step, const std::string& from = {}, const std::string& to = {}) -> decltype(step()) {
  try {
    Shared shared;
    return step();
  } catch (const vips::VError&) {
  }
  Alone alone;
  try {
    return step();
  } catch (const vips::VError&) {
    throw Error(base::replace_all(alone.reason(), from, to));
  }
}

}  // namespace trevallion::imaging
