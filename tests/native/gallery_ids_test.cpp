/*
 * Tests identifier making. to_base62 writes a 128-bit number in digits from 0-9, A-Z and a-z, most
 * significant first, with 61 as "z". identifier_from_uuid reads 16 big-endian bytes and keeps
 * exactly the lowest twelve base-62 digits, zero-padded on the left. Drawn identifiers are checked
 * for shape and for no repeat in 100 draws. create_gallery_folder draws again when a folder or a
 * file already holds the name, and fails with the OS reason instead of retrying forever.
 */
#include <gtest/gtest.h>

#include <set>

#include "gallery_tree.h"
#include "src/commands/args.h"
#include "src/commands/gallery/ids.h"

namespace trevallion::testing {
namespace {

using gallery::identifier_from_uuid;
using gallery::to_base62;

// 62 to the power k in 128 bits; 62^12 is about 3.2e21, far below the 128-bit limit.
constexpr unsigned __int128 pow62(int k) {
  unsigned __int128 n = 1;
  while (k-- > 0) n *= 62;
  return n;
}

// Byte 0 is the most significant; for example 61 gives b[15] = 61 and zero in every other byte.
std::array<unsigned char, 16> bytes_of(unsigned __int128 n) {
  std::array<unsigned char, 16> b{};
  for (int i = 15; i >= 0; --i, n >>= 8) b[i] = static_cast<unsigned char>(n & 0xFF);
  return b;
}

TEST(GalleryIds, Base62) {
  // 62 is the first two-digit value and 62^12 the first with thirteen digits, so to_base62 neither
  // pads nor truncates.
  const std::pair<unsigned __int128, std::string> cases[] = {
      {0, "0"}, {61, "z"}, {62, "10"}, {pow62(12) - 1, "zzzzzzzzzzzz"}, {pow62(12), "1000000000000"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(to_base62(n), want);
}

TEST(GalleryIds, IdentifierFromUuidBytes) {
  const unsigned __int128 all_ones = ~static_cast<unsigned __int128>(0);
  const unsigned __int128 pattern =
      (static_cast<unsigned __int128>(0x0123456789abcdefULL) << 64) | 0x0123456789abcdefULL;
  // Values of 62^12 and above keep only the low twelve digits, so 62^12 itself becomes all zeros.
  const std::pair<unsigned __int128, std::string> cases[] = {
      {0, "000000000000"},         {61, "00000000000z"},       {62, "000000000010"},
      {pow62(12), "000000000000"}, {all_ones, "lk9n8mt7Fhc7"}, {pattern, "U904RIpygpjj"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(identifier_from_uuid(bytes_of(n)), want);
}

TEST(GalleryIds, DrawnIdentifiersAreTwelveBase62Characters) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = gallery::new_gallery_identifier();
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(GalleryIds, ExistingNameIsDrawnAgain) {
  GalleryTree tree;
  const fs::path existing = tree.add("AAAAAAAAAAAA");
  const std::string before = read_text(existing / "metadata.json");
  write_text(tree.root / "BBBBBBBBBBBB", "a plain file");
  std::vector<std::string> draws{"AAAAAAAAAAAA", "BBBBBBBBBBBB", "CCCCCCCCCCCC"};
  std::size_t next = 0;
  // Draws are served in order; the first name is a gallery folder and the second a plain file, so
  // the third is used. draws.at throws if a fourth draw is made.
  const auto made = gallery::create_gallery_folder(tree.root, [&] { return draws.at(next++); });
  EXPECT_EQ(made.id, "CCCCCCCCCCCC");
  EXPECT_EQ(made.path, tree.root / "CCCCCCCCCCCC");
  EXPECT_TRUE(fs::is_directory(made.path));
  // The colliding draw left the existing gallery's record unchanged.
  EXPECT_EQ(read_text(existing / "metadata.json"), before);

  try {
    // Every draw collides, so the call must end with an error.
    gallery::create_gallery_folder(tree.root, [] { return std::string("AAAAAAAAAAAA"); });
    ADD_FAILURE() << "created";
  } catch (const commands::CommandError& e) {
    EXPECT_STREQ(e.what(), "Failed to create gallery folder: File exists");
  }
}

}  // namespace
}  // namespace trevallion::testing
