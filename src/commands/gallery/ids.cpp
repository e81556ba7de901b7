/*
 * Makes gallery identifiers and the folders named by them. A UUID's 16 bytes become one 128-bit
 * number. That number is reduced modulo 62^12 and written in base 62, padded to 12 characters.
 * create_gallery_folder draws identifiers through a replaceable callback until mkdir makes a fresh
 * folder, giving up after kMaxDraws tries.
 */
#include "src/commands/gallery/ids.h"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/plain_name.h"
#include "base/unique_fd.h"
#include "src/commands/args.h"
#include "src/commands/gallery/folder_scan.h"

namespace trevallion::gallery {

namespace fs = std::filesystem;
using commands::CommandError;

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kLength = 12;

// 62^12 is about 3.2e21, which is larger than 2^64. That is why the 128-bit type is needed.
constexpr unsigned __int128 id_space() {
  unsigned __int128 n = 1;
  for (std::size_t i = 0; i < kLength; ++i) n *= 62;
  return n;
}

constexpr int kMaxDraws = 16;

}  // namespace

std::string to_base62(unsigned __int128 n) {
  // Example: 61 gives "z", and 62 gives "10".
  if (n == 0) return "0";
  std::string out;
  while (n > 0) {
    out.push_back(kAlphabet[static_cast<unsigned>(n % 62)]);
    n /= 62;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string identifier_from_uuid(const std::array<unsigned char, 16>& bytes) {
  unsigned __int128 n = 0;
  for (unsigned char b : bytes) n = (n << 8) | b;
  std::string text = to_base62(n % id_space());
  // Padding uses '0', which is the zero digit, so the value is unchanged: a remainder of 61
  // becomes "00000000000z".
  if (text.size() < kLength) text.insert(0, kLength - text.size(), '0');
  return text;
}

std::string new_gallery_identifier() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  std::array<unsigned char, 16> bytes;
  std::copy(uuid, uuid + 16, bytes.begin());
  return identifier_from_uuid(bytes);
}

NewFolder create_gallery_folder(const fs::path& root, const std::function<std::string()>& draw) {
  if (base::names_no_file(root.native()))
    throw CommandError("Failed to create gallery folder: " + base::errno_text(ENOENT));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw CommandError("Failed to create gallery folder: " + ec.message());
  for (int i = 0; i < kMaxDraws; ++i) {
    NewFolder made{draw(), {}};
    made.path = root / made.id;
    // mkdir fails on any existing entry of that name, so nothing is reused.
    if (::mkdir(made.path.c_str(), 0777) == 0) return made;
    // Any mkdir failure other than an existing name stops at once. Only EEXIST leads to another
    // draw.
    if (errno != EEXIST) {
      throw CommandError("Failed to create gallery folder: " + base::errno_text(errno));
    }
  }
  // Reached only when all kMaxDraws drawn names already existed, so the error reported is EEXIST's
  // text.
  throw CommandError("Failed to create gallery folder: " + base::errno_text(EEXIST));
}

}  // namespace trevallion::gallery
