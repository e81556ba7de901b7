#pragma once
// Gallery identifiers: 12 base-62 characters drawn from a random UUID.
#include <array>
#include <filesystem>
#include <functional>
#include <string>

namespace trevallion::gallery {

// Base 62, most significant digit first, no leading zeros; 0 gives "0".
std::string to_base62(unsigned __int128 n);

// The 16 bytes read big-endian, modulo 62^12, in base 62 padded to 12 characters.
std::string identifier_from_uuid(const std::array<unsigned char, 16>& bytes);

// A new identifier from a random version-4 UUID.
std::string new_gallery_identifier();

struct NewFolder {
  std::string id;
  std::filesystem::path path;
};

// Creates the root (with missing parents) and a new folder in it named by a
// drawn identifier. A name that already exists in the root is drawn again, so
// an existing gallery is never reused. Throws commands::CommandError with
// "Failed to create gallery folder: {}".
NewFolder create_gallery_folder(const std::filesystem::path& root,
                                const std::function<std::string()>& draw = new_gallery_identifier);

}  // namespace trevallion::gallery
