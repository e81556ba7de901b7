/*
 * Decodes a PNG into rows for libvips through libspng. A Source gives positioned reads of a file
 * or a memory buffer. open first walks its chunk lengths, then builds a Decoder whose callback
 * streams the file to libspng through a buffer, and read_header fixes the output layout. read
 * either decodes an interlaced picture whole or starts a thread that fills blocks passed through a
 * RowQueue, widening packed grey with a Widening table, and joins that thread before returning or
 * throwing.
 */
#include "src/imaging/decode_png.h"

#include <spng.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/exact_read.h"
#include "src/imaging/errors.h"
#include "src/imaging/format.h"

namespace trevallion::imaging {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A chunk other than image data is held whole by the decoder: none may ask for
// more than this, nor all of them together for more than the cache limit.
constexpr std::size_t kChunkLimit = std::size_t(16) << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t(64) << 20;
// Read buffer for the file stream; open shrinks it to the file's size, so an empty file gets none.
constexpr std::size_t kStreamBuffer = std::size_t(1) << 20;
// Each queue block holds about this many bytes of rows, and kBlocks of them exist, so the decoder
// runs at most that many blocks ahead of the caller.
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
constexpr int kBlocks = 4;

// PNG stores chunk lengths big-endian.
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Only a type of four letters is quoted in messages; other bytes, as in a damaged file, are named
// generically.
std::string chunk_name(const unsigned char* type) {
  for (int i = 0; i < 4; ++i)
    if (!std::isalpha(type[i])) return "a chunk";
  return "the `" + std::string(reinterpret_cast<const char*>(type), 4) + "` chunk";
}

}  // namespace

struct PngRows::Source {
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // The `length` bytes at `offset`, or those up to size(): the count. Throws
  // OpenError, also when the file ends before the size it had when opened.
  virtual std::size_t read_at(std::uint64_t offset, unsigned char* to, std::size_t length) = 0;
};

namespace {

// The file ended before the size it had when opened.
struct EndedEarly : OpenError {
  using OpenError::OpenError;
};

// The part of the range that lies within size: with size 100, offset 90 and length 20 it gives 10;
// an offset at or past the end gives 0.
std::size_t within(std::uint64_t size, std::uint64_t offset, std::size_t length) {
  return offset >= size ? 0 : std::size_t(std::min<std::uint64_t>(length, size - offset));
}

// Base errors become OpenError, with a file that shrank kept as EndedEarly so check_chunk_lengths
// can tell it apart. Reads are clipped to the size at open.
class FileSource final : public PngRows::Source {
 public:
  explicit FileSource(base::Source source) : source_(std::move(source)) {}
  std::uint64_t size() const override { return source_.size; }
  std::size_t read_at(std::uint64_t offset, unsigned char* to, std::size_t length) override {
    const std::size_t n = within(source_.size, offset, length);
    try {
      source_.read_at(to, n, off_t(offset));
    } catch (const base::EndedEarly& e) {
      throw EndedEarly(e.what());
    } catch (const std::system_error& e) {
      throw OpenError(e.code().message());
    }
    return n;
  }

 private:
  base::Source source_;
};

// Reads never throw; the bytes are viewed, not owned.
class MemorySource final : public PngRows::Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, unsigned char* to, std::size_t length) override {
    const std::size_t n = within(bytes_.size(), offset, length);
    if (n > 0) std::memcpy(to, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string_view bytes_;
};

// The chunks' CRCs cover the image data: zlib's own check sum adds nothing.
spng_ctx* new_context() {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
  if (!ctx) throw std::bad_alloc();
  return ctx;
}

// Every chunk up to the end chunk must lie within the file. A file that ends
// first is left to the decoder's reads, which are in order and so say how many
// bytes there were; these skip from head to head.
void check_chunk_lengths(PngRows::Source& source) {
  // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so the next head lies
  // 12 + length on: a 13-byte chunk at 8 puts the next at 33. The walk stops when fewer than 8
  // bytes remain.
  const std::uint64_t size = source.size();
  unsigned char head[8];
  try {
    if (source.read_at(0, head, 8) != 8 || std::memcmp(head, kSignature, 8) != 0) return;  // the decoder says why
    for (std::uint64_t at = 8; at + 8 <= size;) {
      if (source.read_at(at, head, 8) != 8) return;
      const std::uint64_t length = be32(head);
      if (at + 12 + length > size) {
        throw OpenError("the PNG file is damaged: " + chunk_name(head + 4) + " declares " + std::to_string(length) +
                        " bytes, past the end of the file");
      }
      if (std::memcmp(head + 4, "IEND", 4) == 0) return;
      at += 12 + length;
    }
  } catch (const EndedEarly&) {
  }
}

}  // namespace

// State of the streaming callback: offset is where the next file read starts, buffer[pos, end)
// holds bytes read but not yet handed over, and io_error keeps the Source's message, which the
// callback can only signal as a code.
struct PngRows::Decoder {
  spng_ctx* ctx = nullptr;
  Source* source = nullptr;
  std::uint64_t offset = 0;
  std::vector<unsigned char> buffer;
  std::size_t pos = 0;
  std::size_t end = 0;
  std::string io_error;

  ~Decoder() { spng_ctx_free(ctx); }

  // libspng asks for exact lengths; the file is read in large pieces.
  static int read(spng_ctx*, void* user, void* dest, std::size_t length) {
    auto* d = static_cast<Decoder*>(user);
    auto* out = static_cast<unsigned char*>(dest);
    try {
      while (length > 0) {
        if (d->pos == d->end) {
          // With nothing buffered and a request at least the buffer's size, this reads straight
          // into libspng's memory; an empty buffer sends every read here.
          if (length >= d->buffer.size()) {
            const std::size_t n = d->source->read_at(d->offset, out, length);
            // A short but nonzero count loops to read the rest; zero means the file ended.
            if (n == 0) return SPNG_IO_EOF;
            d->offset += n, out += n, length -= n;
            continue;
          }
          d->end = d->source->read_at(d->offset, d->buffer.data(), d->buffer.size());
          d->pos = 0;
          d->offset += d->end;
          if (d->end == 0) return SPNG_IO_EOF;
        }
        const std::size_t n = std::min(length, d->end - d->pos);
        std::memcpy(out, d->buffer.data() + d->pos, n);
        d->pos += n, out += n, length -= n;
      }
    } catch (const OpenError& e) {
      d->io_error = e.what();
      return SPNG_IO_ERROR;
    }
    return 0;
  }

  std::string failure(int code) const {
    if (code == SPNG_IO_ERROR && !io_error.empty()) return io_error;
    if (code == SPNG_IO_EOF) return "the PNG file is damaged: it ends early";
    if (code == SPNG_ECHUNK_LIMITS) return std::string("the PNG file asks for too much memory: ") + spng_strerror(code);
    return std::string("the PNG file is damaged: ") + spng_strerror(code);
  }
  void check(int code) const {
    if (code != 0) throw OpenError(failure(code));
  }
};

PngRows::PngRows(std::unique_ptr<Source> source) : source_(std::move(source)), decoder_(std::make_unique<Decoder>()) {}
PngRows::~PngRows() = default;

std::unique_ptr<PngRows> PngRows::open(const base::Source& source) {
  // The chunk walk comes before any libspng context is made, so a length running past the end
  // fails first.
  std::unique_ptr<PngRows> rows(new PngRows(std::make_unique<FileSource>(source)));
  auto& d = *rows->decoder_;
  check_chunk_lengths(*rows->source_);
  d.ctx = new_context();
  d.source = rows->source_.get();
  d.buffer.resize(std::size_t(std::min<std::uint64_t>(kStreamBuffer, source.size)));
  d.check(spng_set_png_stream(d.ctx, &Decoder::read, &d));
  rows->read_header();
  return rows;
}

std::unique_ptr<PngRows> PngRows::open_bytes(std::string_view bytes) {
  std::unique_ptr<PngRows> rows(new PngRows(std::make_unique<MemorySource>(bytes)));
  auto& d = *rows->decoder_;
  check_chunk_lengths(*rows->source_);
  d.ctx = new_context();
  // libspng reads the buffer directly here, so Decoder::read, its buffer and its source stay
  // unused; source_ serves only the chunk walk.
  d.check(spng_set_png_buffer(d.ctx, bytes.data(), bytes.size()));
  rows->read_header();
  return rows;
}

void PngRows::read_header() {
  auto& d = *decoder_;
  // The limits and the CRC rule are set before spng_get_ihdr, the first call here that makes
  // libspng read the file.
  d.check(spng_set_chunk_limits(d.ctx, kChunkLimit, kChunkCacheLimit));
  // Damaged ancillary chunks are dropped, as libpng does; damaged image data fails.
  d.check(spng_set_crc_action(d.ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD));
  spng_ihdr ihdr{};
  d.check(spng_get_ihdr(d.ctx, &ihdr));
  spng_trns trns{};
  const int trns_code = spng_get_trns(d.ctx, &trns);
  if (trns_code != 0 && trns_code != SPNG_ECHUNKAVAIL) d.check(trns_code);
  const bool alpha_from_trns = trns_code == 0;
  width_ = ihdr.width;
  height_ = ihdr.height;
  interlaced_ = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  const bool deep = ihdr.bit_depth == 16;
  // Each case fixes the bands, the sample width and the libspng output format; a transparency
  // chunk adds an alpha band, which spng_flags_ asks libspng to fill.
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (alpha_from_trns) {
        bands_ = 2, wide_ = deep, spng_format_ = deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
      } else {
        bands_ = 1, wide_ = deep, spng_format_ = deep ? SPNG_FMT_PNG : SPNG_FMT_G8;
        // Packed rows, widened here: libspng widens sample by sample.
        if (ihdr.bit_depth < 8) spng_format_ = SPNG_FMT_PNG, packed_depth_ = ihdr.bit_depth;
      }
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (alpha_from_trns) {
        bands_ = 4, wide_ = deep, spng_format_ = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
      } else {
        bands_ = 3, wide_ = deep, spng_format_ = deep ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
      }
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      bands_ = alpha_from_trns ? 4 : 3, wide_ = false;
      spng_format_ = alpha_from_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: bands_ = 2, wide_ = deep, spng_format_ = SPNG_FMT_PNG; break;
    default: bands_ = 4, wide_ = deep, spng_format_ = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8; break;
  }
  spng_flags_ = alpha_from_trns ? SPNG_DECODE_TRNS : 0;
  // Bytes per pixel go to the limit check: RGBA at 16 bits gives 4 * 2 = 8.
  check_pixel_limit(width_, height_, std::uint64_t(bands_) * (wide_ ? 2 : 1));
}

namespace {

// Grey samples of 1, 2 or 4 bits, packed from the high bits down, to 8 bits
// (v * 255 / (2^depth - 1), as libvips gives them): a byte at a time.
class Widening {
 public:
  // table_[b][i] is sample i of byte b, widened. At depth 2, top is 3 and byte 0xE4 holds 3, 2, 1,
  // 0, giving 255, 170, 85, 0. Depth 0, for rows that are not packed, builds no table.
  explicit Widening(int depth) : depth_(depth) {
    if (!depth) return;
    const unsigned top = (1u << depth) - 1;
    for (unsigned b = 0; b < 256; ++b)
      for (int i = 0; i < 8 / depth; ++i)
        table_[b][i] = static_cast<unsigned char>((b >> (8 - depth * (i + 1)) & top) * 255 / top);
  }

  void widen(const unsigned char* packed, unsigned char* to, std::uint32_t width) const {
    switch (depth_) {
      case 1: return widen<8>(packed, to, width);
      case 2: return widen<4>(packed, to, width);
      default: return widen<2>(packed, to, width);
    }
  }

 private:
  template <std::uint32_t PerByte>
  void widen(const unsigned char* packed, unsigned char* to, std::uint32_t width) const {
    // Whole bytes give PerByte samples each, and the last byte gives only the rest: 1-bit rows of
    // width 10 take one whole byte, then 2 samples of the next.
    const std::uint32_t whole = width / PerByte;
    for (std::uint32_t i = 0; i < whole; ++i, to += PerByte) std::memcpy(to, table_[packed[i]], PerByte);
    if (width % PerByte) std::memcpy(to, table_[packed[whole]], width % PerByte);
  }

  int depth_;
  unsigned char table_[256][8] = {};
};

// Blocks of decoded rows from the decoding thread to the caller, at most
// kBlocks at a time.
class RowQueue {
 public:
  // Every block is allocated here and afterwards only moves between free_ and full_, so at most
  // kBlocks blocks ever exist.
  RowQueue(std::size_t row_bytes, std::uint32_t rows_per_block) : rows_(rows_per_block) {
    for (int i = 0; i < kBlocks; ++i) free_.emplace_back(row_bytes * rows_per_block);
  }

  std::uint32_t rows_per_block() const { return rows_; }

  // For the decoder: an empty block, or none when the reader has stopped.
  std::optional<std::vector<unsigned char>> take_free() {
    std::unique_lock lock(mutex_);
    // Also wakes on stop, so a decoder waiting for a block the reader will never return can exit.
    changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return std::nullopt;
    auto block = std::move(free_.front());
    free_.pop_front();
    return block;
  }
  void put_full(std::vector<unsigned char> block, std::uint32_t rows) {
    std::lock_guard lock(mutex_);
    full_.push_back({std::move(block), rows});
    changed_.notify_all();
  }
  void finish(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    done_ = true;
    failure_ = failure;
    changed_.notify_all();
  }

  // For the reader: the next block of rows, or none after the last; rethrows
  // the decoder's failure.
  struct Full {
    std::vector<unsigned char> block;
    std::uint32_t rows;
  };
  std::optional<Full> take_full() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ || !full_.empty(); });
    // Full blocks are handed over before a failure is rethrown, so rows decoded before the damage
    // still reach the caller.
    if (!full_.empty()) {
      Full f = std::move(full_.front());
      full_.pop_front();
      return f;
    }
    if (failure_) std::rethrow_exception(failure_);
    return std::nullopt;
  }
  void give_back(std::vector<unsigned char> block) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::uint32_t rows_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> free_;
  std::deque<Full> full_;
  bool stopped_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
};

}  // namespace

// The whole picture is decoded into one buffer, and its remaining chunks are checked, before the
// first row is handed over.
void PngRows::read_interlaced(const std::function<void(const unsigned char* row)>& take) {
  auto& d = *decoder_;
  std::size_t size = 0;
  d.check(spng_decoded_image_size(d.ctx, spng_format_, &size));
  std::vector<unsigned char> image(size);
  d.check(spng_decode_image(d.ctx, image.data(), size, spng_format_, spng_flags_));
  d.check(spng_decode_chunks(d.ctx));
  // Rows as libspng gives them: 1-bit grey of width 10 takes 2 bytes a row.
  const std::size_t row_bytes = size / height_;
  if (!packed_depth_) {
    for (std::uint32_t y = 0; y < height_; ++y) take(image.data() + y * row_bytes);
    return;
  }
  const Widening widening(packed_depth_);
  // One row buffer is reused, so a row pointer holds only during that call of take.
  std::vector<unsigned char> row(width_);
  for (std::uint32_t y = 0; y < height_; ++y) {
    widening.widen(image.data() + y * row_bytes, row.data(), width_);
    take(row.data());
  }
}

void PngRows::read(const std::function<void(const unsigned char* row)>& take) {
  auto& d = *decoder_;
  if (interlaced_) return read_interlaced(take);
  std::size_t size = 0;
  d.check(spng_decoded_image_size(d.ctx, spng_format_, &size));
  const std::size_t decoded_bytes = size / height_;
  // Packed rows are widened to one byte a sample, so a 4-bit row of width 5 is decoded as 3 bytes
  // and handed over as 5.
  const std::size_t row_bytes = packed_depth_ ? width_ : decoded_bytes;
  // Progressive mode: no buffer is given now, and the decoding thread pulls rows one at a time
  // with spng_decode_row.
  d.check(spng_decode_image(d.ctx, nullptr, 0, spng_format_, spng_flags_ | SPNG_DECODE_PROGRESSIVE));

  // At least one row a block and never more than the picture has: rows of 3000 bytes give 349 rows
  // a block.
  RowQueue queue(row_bytes, std::uint32_t(std::clamp<std::size_t>(kBlockBytes / row_bytes, 1, height_)));
  const auto decode = [&] {
    try {
      const Widening widening(packed_depth_);
      std::vector<unsigned char> packed(packed_depth_ ? decoded_bytes : 0);
      std::uint32_t y = 0;
      while (y < height_) {
        auto block = queue.take_free();
        if (!block) return queue.finish(nullptr);
        std::uint32_t n = 0;
        for (; n < queue.rows_per_block() && y < height_; ++n, ++y) {
          unsigned char* row = block->data() + n * row_bytes;
          const int code = spng_decode_row(d.ctx, packed_depth_ ? packed.data() : row, decoded_bytes);
          // SPNG_EOI on the last row means the image data ended there, which is success; on any
          // earlier row it fails as damage.
          if (code != 0 && !(code == SPNG_EOI && y + 1 == height_)) d.check(code);
          if (packed_depth_) widening.widen(packed.data(), row, width_);
        }
        queue.put_full(std::move(*block), n);
      }
      // The image data's last CRC and what follows it up to the end chunk.
      d.check(spng_decode_chunks(d.ctx));
      queue.finish(nullptr);
    } catch (...) {
      queue.finish(std::current_exception());
    }
  };
  std::thread decoder;
  try {
    // The lambda captures the queue and the decoder state by reference, so the thread must be
    // joined before they leave scope.
    decoder = std::thread(decode);
  } catch (const std::system_error& e) {
    throw OpenError(std::string("the PNG decoder could not start a thread: ") + e.what());
  }
  try {
    while (auto full = queue.take_full()) {
      for (std::uint32_t i = 0; i < full->rows; ++i) take(full->block.data() + i * row_bytes);
      // A row pointer given to take holds only until its block is returned here.
      queue.give_back(std::move(full->block));
    }
  } catch (...) {
    // stop comes first; otherwise the decoder would in time wait forever in take_free for blocks
    // never given back, and join would not return.
    queue.stop();
    decoder.join();
    throw;
  }
  decoder.join();
}

}  // namespace trevallion::imaging
