#include "src/commands/gallery/thumbnail_png.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "src/commands/gallery/thumbnail_io.h"

namespace trevallion::gallery::imaging {

namespace {

constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// libpng's own default limit on either side.
constexpr std::uint32_t kMaxSide = 1000000;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::size_t kBufferSize = std::size_t(1) << 20;
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
constexpr int kBlocks = 4;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

bool is_type(const unsigned char* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

std::uint32_t crc_of(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const auto step = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes, step));
    bytes += step;
    size -= step;
  }
  return crc;
}

class Input {
 public:
  virtual ~Input() = default;
  // Up to `size` bytes into `to`, 0 at the end; throws OpenError.
  virtual std::size_t read_some(unsigned char* to, std::size_t size) = 0;
};

class FileInput final : public Input {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  ~FileInput() override { ::close(fd_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  std::size_t read_some(unsigned char* to, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, to, size);
      if (n >= 0) return std::size_t(n);
      if (errno != EINTR) throw OpenError(std::system_category().message(errno));
    }
  }

 private:
  int fd_;
};

class BytesInput final : public Input {
 public:
  explicit BytesInput(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read_some(unsigned char* to, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size());
    std::memcpy(to, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

// Thrown in a thread whose output is no longer wanted.
struct Stopped {};

// A fixed ring of buffers from one thread to the next: the sender fills free
// ones and hands them over in order, the receiver empties them and gives them
// back. The sender ends with or without a failure, which the receiver gets
// once it has taken every buffer handed over before.
class Conveyor {
 public:
  explicit Conveyor(std::size_t buffer_size) : capacity_(buffer_size) {
    for (int i = 0; i < kBlocks; ++i) {
      memory_[std::size_t(i)] = std::make_unique_for_overwrite<unsigned char[]>(buffer_size);
      free_.push_back(i);
    }
  }

  unsigned char* data(int buffer) { return memory_[std::size_t(buffer)].get(); }
  std::size_t capacity() const { return capacity_; }

  // Sender. Throws Stopped once the receiver has stopped.
  int take_free() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) throw Stopped{};
    const int b = free_.front();
    free_.pop_front();
    return b;
  }
  void hand_over(int buffer, std::size_t size) {
    {
      const std::lock_guard lock(mutex_);
      full_.emplace_back(buffer, size);
    }
    changed_.notify_all();
  }
  void end(std::exception_ptr failure = nullptr) {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
      failure_ = std::move(failure);
    }
    changed_.notify_all();
  }

  // Receiver. False once every buffer is taken and the sender has ended;
  // rethrows its failure then.
  bool take_full(int& buffer, std::size_t& size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || !full_.empty(); });
    if (full_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return false;
    }
    std::tie(buffer, size) = full_.front();
    full_.pop_front();
    return true;
  }
  void give_back(int buffer) {
    {
      const std::lock_guard lock(mutex_);
      free_.push_back(buffer);
    }
    changed_.notify_all();
  }
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::size_t capacity_;
  std::array<std::unique_ptr<unsigned char[]>, kBlocks> memory_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> free_;
  std::deque<std::pair<int, std::size_t>> full_;
  bool ended_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// A thread that ends its conveyor, with its failure if it throws.
class Stage {
 public:
  template <typename Work>
  Stage(Conveyor& out, Work work) : out_(out) {
    try {
      thread_ = std::thread([&out, work = std::move(work)]() mutable {
        try {
          work();
          out.end();
        } catch (const Stopped&) {
          out.end();
        } catch (...) {
          out.end(std::current_exception());
        }
      });
    } catch (const std::system_error& e) {
      throw OpenError(std::string("the PNG decoder could not start a thread: ") + e.what());
    }
  }
  // Stops the thread should it still be sending, and waits for it.
  ~Stage() {
    out_.stop();
    thread_.join();
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

 private:
  Conveyor& out_;
  std::thread thread_;
};

unsigned char paeth(unsigned char a, unsigned char b, unsigned char c) {
  const int pa = std::abs(int(b) - int(c));
  const int pb = std::abs(int(a) - int(c));
  const int pc = std::abs(int(a) + int(b) - 2 * int(c));
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One row's filter undone into `cur`, from the row above in `prev`.
void unfilter(unsigned type, const unsigned char* raw, const unsigned char* prev, unsigned char* cur, std::size_t size,
              std::size_t bpp, std::uint32_t y) {
  const std::size_t head = std::min(bpp, size);
  switch (type) {
    case 0: std::memcpy(cur, raw, size); return;
    case 1:
      std::memcpy(cur, raw, head);
      for (std::size_t i = bpp; i < size; ++i) cur[i] = static_cast<unsigned char>(raw[i] + cur[i - bpp]);
      return;
    case 2:
      for (std::size_t i = 0; i < size; ++i) cur[i] = static_cast<unsigned char>(raw[i] + prev[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < head; ++i) cur[i] = static_cast<unsigned char>(raw[i] + (prev[i] >> 1));
      for (std::size_t i = bpp; i < size; ++i)
        cur[i] = static_cast<unsigned char>(raw[i] + ((unsigned(cur[i - bpp]) + prev[i]) >> 1));
      return;
    case 4:
      for (std::size_t i = 0; i < head; ++i) cur[i] = static_cast<unsigned char>(raw[i] + prev[i]);
      for (std::size_t i = bpp; i < size; ++i)
        cur[i] = static_cast<unsigned char>(raw[i] + paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      return;
    default:
      throw OpenError("the PNG image data is damaged: filter type " + std::to_string(type) + " in row " +
                      std::to_string(y));
  }
}

}  // namespace

struct PngRows::Stream {
  Stream(std::unique_ptr<Input> from, std::uint64_t file_size)
      : input(std::move(from)),
        capacity(std::size_t(std::clamp<std::uint64_t>(file_size, 1, kBufferSize))),
        buffer(std::make_unique_for_overwrite<unsigned char[]>(capacity)) {}

  std::unique_ptr<Input> input;
  std::size_t capacity;  // of the buffer: the file's size, up to kBufferSize
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t at = 0;
  std::size_t end = 0;

  // Up to `size` of the next bytes, at least one; empty at the end. Reads
  // fill the whole buffer, whatever is asked for.
  std::span<const unsigned char> next(std::size_t size) {
    if (at == end) {
      at = 0;
      end = input->read_some(buffer.get(), capacity);
    }
    const std::size_t n = std::min(size, end - at);
    std::span<const unsigned char> bytes(buffer.get() + at, n);
    at += n;
    return bytes;
  }
  // Exactly `size` bytes into `to`; false when the file ends first.
  bool exact(unsigned char* to, std::size_t size) {
    while (size > 0) {
      const auto bytes = next(size);
      if (bytes.empty()) return false;
      std::memcpy(to, bytes.data(), bytes.size());
      to += bytes.size();
      size -= bytes.size();
    }
    return true;
  }
  bool skip(std::uint64_t size) {
    while (size > 0) {
      const auto bytes = next(std::size_t(std::min<std::uint64_t>(size, capacity)));
      if (bytes.empty()) return false;
      size -= bytes.size();
    }
    return true;
  }
};

PngRows::PngRows(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
PngRows::~PngRows() = default;

std::unique_ptr<PngRows> PngRows::open_file(const std::filesystem::path& path) {
  require_regular_file(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw OpenError(std::system_category().message(errno));
  auto input = std::make_unique<FileInput>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw OpenError("not a regular file");
  return open(std::make_unique<Stream>(std::move(input), std::uint64_t(st.st_size)));
}

std::unique_ptr<PngRows> PngRows::open_bytes(std::string_view bytes) {
  return open(std::make_unique<Stream>(std::make_unique<BytesInput>(bytes), bytes.size()));
}

std::unique_ptr<PngRows> PngRows::open(std::unique_ptr<Stream> stream) {
  std::array<unsigned char, 8> signature{};
  if (!stream->exact(signature.data(), signature.size()) || signature != kSignature) return nullptr;

  // The header: 13 bytes, its CRC checked.
  std::array<unsigned char, 8 + 13 + 4> ihdr{};
  if (!stream->exact(ihdr.data(), ihdr.size())) return nullptr;
  if (be32(ihdr.data()) != 13 || !is_type(ihdr.data() + 4, "IHDR")) return nullptr;
  if (crc_of(0, ihdr.data() + 4, 4 + 13) != be32(ihdr.data() + 21)) return nullptr;
  const unsigned char* h = ihdr.data() + 8;
  const std::uint32_t width = be32(h);
  const std::uint32_t height = be32(h + 4);
  const int depth = h[8];
  const int colour = h[9];
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  if (depth != 8 && depth != 16) return nullptr;
  int channels = 0;
  switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return nullptr;  // palettes
  }
  if (h[10] != 0 || h[11] != 0 || h[12] != 0) return nullptr;  // other methods, interlacing

  // The chunks before the image data: ancillary ones are skipped unchecked,
  // as libpng does with a damaged one.
  for (;;) {
    std::array<unsigned char, 8> head{};
    if (!stream->exact(head.data(), head.size())) return nullptr;
    const std::uint32_t length = be32(head.data());
    const unsigned char* type = head.data() + 4;
    if (length > kMaxChunkLength) return nullptr;
    if (!std::all_of(type, type + 4, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
      return nullptr;
    if (is_type(type, "IDAT")) {
      auto rows = std::unique_ptr<PngRows>(new PngRows(std::move(stream)));
      rows->width_ = width;
      rows->height_ = height;
      rows->channels_ = channels;
      rows->depth_ = depth;
      rows->first_data_length_ = length;
      check_pixel_limit(width, height, std::uint64_t(channels) * (depth / 8));
      return rows;
    }
    // Transparency adds a channel; a palette in grey is an error; other
    // critical chunks are unknown: all left to libvips.
    if (is_type(type, "tRNS") || (is_type(type, "PLTE") && (colour == 0 || colour == 4))) return nullptr;
    if (!is_type(type, "PLTE") && (type[0] & 0x20) == 0) return nullptr;
    if (!stream->skip(std::uint64_t(length) + 4)) return nullptr;
  }
}

void PngRows::read(const std::function<void(const unsigned char* row)>& take) {
  const std::size_t bpp = std::size_t(channels_) * std::size_t(depth_ / 8);
  const std::size_t row_bytes = std::size_t(width_) * bpp;
  const std::size_t stride = row_bytes + 1;
  const std::uint64_t total = std::uint64_t(stride) * height_;
  Conveyor compressed(stream_->capacity);
  Conveyor rows(std::min<std::uint64_t>(height_, std::max<std::size_t>(1, kBlockBytes / stride)) * stride);

  // First thread: the image data chunks, their CRCs checked, as one stream.
  // It ends at the first other chunk or at the end of the file.
  const auto read_chunks = [&in = *stream_, &compressed, length = first_data_length_] {
    std::uint64_t left = length;
    std::uint32_t crc = crc_of(0, reinterpret_cast<const unsigned char*>("IDAT"), 4);
    int buffer = compressed.take_free();
    std::size_t fill = 0;
    for (;;) {
      while (left > 0) {
        const auto bytes = in.next(std::size_t(std::min<std::uint64_t>(left, compressed.capacity() - fill)));
        if (bytes.empty()) throw OpenError("the PNG file ends within its image data");
        std::memcpy(compressed.data(buffer) + fill, bytes.data(), bytes.size());
        crc = crc_of(crc, bytes.data(), bytes.size());
        fill += bytes.size();
        left -= bytes.size();
        if (fill == compressed.capacity()) {
          compressed.hand_over(buffer, fill);
          buffer = compressed.take_free();
          fill = 0;
        }
      }
      std::array<unsigned char, 4 + 8> next{};
      if (!in.exact(next.data(), 4)) throw OpenError("the PNG file ends within its image data");
      if (be32(next.data()) != crc) throw OpenError("the PNG image data is damaged: CRC error");
      // A file that ends after its image data lacks only its end chunk.
      if (!in.exact(next.data() + 4, 8) || !is_type(next.data() + 8, "IDAT")) break;
      left = be32(next.data() + 4);
      if (left > kMaxChunkLength) throw OpenError("the PNG image data is damaged: a chunk is too long");
      crc = crc_of(0, next.data() + 8, 4);
    }
    if (fill > 0) compressed.hand_over(buffer, fill);
  };

  // Second thread: the stream inflated into whole filtered rows. What follows
  // the last row is read to its end, so a damaged chunk there still fails.
  const auto inflate_rows = [&compressed, &rows, total] {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw OpenError("the PNG decoder could not be started");
    struct End {
      z_stream& z;
      ~End() { ::inflateEnd(&z); }
    } end{z};
    // The chunks' CRCs cover the data; zlib's own sum over the output would
    // only repeat that.
    ::inflateValidate(&z, 0);
    std::uint64_t made = 0;
    int out = rows.take_free();
    std::size_t fill = 0;
    bool stream_end = false;
    int in = 0;
    std::size_t size = 0;
    while (compressed.take_full(in, size)) {
      z.next_in = compressed.data(in);
      z.avail_in = static_cast<uInt>(size);
      while (made < total && !stream_end) {
        const auto space = static_cast<uInt>(std::min<std::uint64_t>(rows.capacity() - fill, total - made));
        z.next_out = rows.data(out) + fill;
        z.avail_out = space;
        const int r = ::inflate(&z, Z_NO_FLUSH);
        fill += space - z.avail_out;
        made += space - z.avail_out;
        if (fill == rows.capacity() || made == total) {
          rows.hand_over(out, fill);
          fill = 0;
          if (made < total) out = rows.take_free();
        }
        if (r == Z_STREAM_END)
          stream_end = true;
        else if (r == Z_BUF_ERROR)
          break;  // wants more input
        else if (r != Z_OK)
          throw OpenError(std::string("the PNG image data is damaged: ") + (z.msg ? z.msg : "it does not inflate"));
        else if (z.avail_in == 0 && z.avail_out != 0)
          break;
      }
      compressed.give_back(in);
    }
    if (made < total) throw OpenError("the PNG image data ends before its last row");
  };

  // The caller's thread: rows unfiltered and handed on.
  std::vector<unsigned char> prev(row_bytes, 0);
  std::vector<unsigned char> cur(row_bytes);
  std::vector<std::uint16_t> wide(depth_ == 16 ? row_bytes / 2 : 0);
  std::uint32_t y = 0;
  {
    const Stage reading(compressed, read_chunks);
    const Stage inflating(rows, inflate_rows);
    int block = 0;
    std::size_t bytes = 0;
    while (rows.take_full(block, bytes)) {
      const unsigned char* row = rows.data(block);
      for (std::size_t at = 0; at < bytes; at += stride, row += stride) {
        unfilter(row[0], row + 1, prev.data(), cur.data(), row_bytes, bpp, y);
        if (depth_ == 16) {
          for (std::size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<std::uint16_t>(cur[2 * i] << 8 | cur[2 * i + 1]);
          take(reinterpret_cast<const unsigned char*>(wide.data()));
        } else {
          take(cur.data());
        }
        std::swap(prev, cur);
        ++y;
      }
      rows.give_back(block);
    }
  }
  if (y != height_) throw OpenError("the PNG image data ends before its last row");
}

}  // namespace trevallion::gallery::imaging
