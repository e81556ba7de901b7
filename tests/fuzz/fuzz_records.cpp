// The metadata.json record: the record read from a file and the one read
// from memory are the same record or the same error; where the strict reader
// takes the text too, the record read from its value agrees; whatever is
// accepted, the writer writes in a form the reader takes back to the same
// record; and the request reader never fails but with its own error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"
#include "src/commands/args.h"
#include "src/commands/gallery/records.h"

using namespace trevallion;

namespace {

[[noreturn]] void broken(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "oracle: %s\nfirst: %s\nsecond: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// The written form of the record, or "error: " and the reader's text.
template <class Read>
std::string outcome(Read&& read) {
  try {
    return json::to_pretty(gallery::to_json(read()));
  } catch (const commands::CommandError& e) {
    return "error: " + e.text();
  }
}

// The record read from a file in a gallery folder of its own, made for this
// input and removed after it; in memory where the system has such a file
// system (a write on disk costs more than the read).
std::string read_from_file(std::string_view text) {
  static const std::string base = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp");
  }();
  std::string dir = base + "/fuzz_records.XXXXXX";
  if (!::mkdtemp(dir.data())) std::abort();
  const std::string file = dir + "/metadata.json";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::close(fd) != 0) std::abort();
  std::string read = outcome([&] { return gallery::read_gallery_record(dir); });
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string from_file = read_from_file(text);
  const std::string from_memory = outcome([&] { return gallery::parse_gallery_record(text); });
  if (from_file != from_memory) broken("file and memory readers disagree", from_file, from_memory);

  json::Value v;
  bool strict = true;
  try {
    v = json::parse(text);
  } catch (const std::exception&) {
    strict = false;
  }
  if (strict) {
    try {
      gallery::request_from_json(v);
    } catch (const json::Error&) {
    }
    std::string from_value;
    try {
      from_value = json::to_pretty(gallery::to_json(gallery::gallery_from_json(v)));
    } catch (const json::Error& e) {
      from_value = "error: Failed to parse metadata: " + e.text();
    }
    // Outside an object the lazy reader names the place where the object
    // should be, the value reader the type it found.
    if (v.is_object() && from_value != from_memory) broken("value and text readers disagree", from_value, from_memory);
  }
  if (from_memory.starts_with("error: ")) return 0;

  const std::string again = outcome([&] { return gallery::parse_gallery_record(from_memory); });
  if (again != from_memory) broken("the written record reads back otherwise", from_memory, again);
  return 0;
}
