/*
 * Fits a libvips image to a target size with a separable Lanczos3 filter while it is decoded strip
 * by strip. resample drives vips_sink_disc, and take_strip hands each row to a Resampler. The
 * Resampler accumulates rows vertically and finishes each output row horizontally, and finish
 * returns the Raster. make_axis builds the tap tables once per direction. Exceptions raised inside
 * the callback are carried through Pass and rethrown after the sink returns.
 */
#include "src/imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <numbers>
#include <vector>

#include "src/imaging/errors.h"

namespace trevallion::imaging {

namespace {

double lanczos3(double x) {
  x = std::fabs(x);
  // At zero the formula is 0/0; its limit is 1.
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position, a run of input positions and their weights. The
// kernel is widened by the factor when reducing; taps beyond an edge count for
// the edge sample; the weights are normalised in double precision.
struct Axis {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;

  const float* at(int i) const { return weights.data() + offset[i]; }
  int last(int i) const { return first[i] + count[i] - 1; }
};

Axis make_axis(int in_len, int out_len) {
  Axis a;
  a.first.resize(out_len);
  a.count.resize(out_len);
  a.offset.resize(out_len);
  // Equal lengths: each output sample is its own input sample with weight 1.
  if (in_len == out_len) {
    for (int i = 0; i < out_len; ++i) a.first[i] = i, a.count[i] = 1, a.offset[i] = i;
    a.weights.assign(out_len, 1.0f);
    return a;
  }
  const double ratio = double(in_len) / double(out_len);
  // Reducing 1000 to 100 gives ratio 10, so the kernel reaches 30 input samples each way;
  // enlarging keeps scale 1 and support 3.
  const double scale = std::max(ratio, 1.0);
  const double support = 3.0 * scale;
  std::vector<double> w;
  for (int i = 0; i < out_len; ++i) {
    // Centres are in input coordinates at pixel middles: output 0 of a 10× reduction sits at 5.0.
    const double centre = (i + 0.5) * ratio;
    const int lo = int(std::floor(centre - support));
    const int hi = int(std::ceil(centre + support));  // exclusive
    const int first = std::clamp(lo, 0, in_len - 1);
    const int last = std::clamp(hi - 1, 0, in_len - 1);
    const int taps = last - first + 1;
    w.assign(std::size_t(taps), 0.0);
    double sum = 0.0;
    for (int j = lo; j < hi; ++j) {
      const double v = lanczos3((j + 0.5 - centre) / scale);
      // Taps outside [0, in_len) fold onto the nearest edge sample, so an edge run is shorter than
      // the span. sum includes them, so each row's weights still add up to 1.
      w[std::size_t(std::clamp(j, 0, in_len - 1) - first)] += v;
      sum += v;
    }
    a.first[i] = first;
    a.count[i] = last - first + 1;
    a.offset[i] = a.weights.size();
    for (double v : w) a.weights.push_back(float(v / sum));
  }
  return a;
}

// Vertical pass first: each arriving row is added into every open output row
// it contributes to (contiguous, vectorisable); an output row is finished
// horizontally as soon as its last input row has arrived.
template <typename T, int B>
class Resampler final : public RowResampler {
 public:
  Resampler(Size in, Size out, VipsBandFormat format)
      : in_(in),
        out_(out),
        v_(make_axis(in.height, out.height)),
        h_(make_axis(in.width, out.width)),
        max_(float((1u << (8 * sizeof(T))) - 1)),
        row_(std::size_t(in.width) * B),
        line_(std::size_t(out.width) * B) {
    raster_.width = out.width;
    raster_.height = out.height;
    raster_.bands = B;
    raster_.format = format;
    raster_.data.resize(std::size_t(out.width) * out.height * B * sizeof(T));
  }

  void push(const VipsPel* pel) override {
    const int j = next_in_++;
    if (j >= in_.height) return;
    const T* src = reinterpret_cast<const T*>(pel);
    const std::size_t n = row_.size();
    float* row = row_.data();
    for (std::size_t k = 0; k < n; ++k) row[k] = float(src[k]);
    // Opens each output row whose run starts at or before j. first never decreases, so rows open
    // in order. Buffers are reused from spare_.
    while (opened_ < out_.height && v_.first[opened_] <= j) {
      std::vector<float> acc;
      if (!spare_.empty()) acc = std::move(spare_.back()), spare_.pop_back();
      acc.assign(n, 0.0f);
      open_.push_back(std::move(acc));
      ++opened_;
    }
    for (int i = next_out_; i < opened_; ++i) {
      // Only rows whose run includes j take it; j - first[i] indexes that row's weights.
      if (j > v_.last(i)) continue;
      const float w = v_.at(i)[j - v_.first[i]];
      float* acc = open_[std::size_t(i - next_out_)].data();
      for (std::size_t k = 0; k < n; ++k) acc[k] += w * row[k];
    }
    // last never decreases, so rows close in order; a finished row's buffer goes to spare_.
    while (next_out_ < opened_ && v_.last(next_out_) <= j) {
      horizontal(open_.front().data(), next_out_);
      spare_.push_back(std::move(open_.front()));
      open_.pop_front();
      ++next_out_;
    }
  }

  Raster finish() override {
    // Too few pushed rows leave output rows unfinished; the job fails rather than return them
    // blank.
    if (next_out_ != out_.height) throw OpenError("the decoder delivered fewer rows than the image has");
    return std::move(raster_);
  }

 private:
  void horizontal(const float* acc, int y) {
    T* line = line_.data();
    for (int x = 0; x < out_.width; ++x) {
      const float* w = h_.at(x);
      const int count = h_.count[x];
      const float* src = acc + std::size_t(h_.first[x]) * B;
      float sum[B] = {};
      for (int k = 0; k < count; ++k)
        for (int b = 0; b < B; ++b) sum[b] += w[k] * src[std::size_t(k) * B + b];
      // Rounds half up, then clamps: Lanczos lobes can overshoot below 0 or above max_.
      for (int b = 0; b < B; ++b) line[std::size_t(x) * B + b] = T(std::clamp(std::floor(sum[b] + 0.5f), 0.0f, max_));
    }
    std::memcpy(raster_.data.data() + std::size_t(y) * line_.size() * sizeof(T), line, line_.size() * sizeof(T));
  }

  Size in_, out_;
  Axis v_, h_;
  float max_;
  std::vector<float> row_;
  std::vector<T> line_;
  std::deque<std::vector<float>> open_;  // output rows next_out_ .. opened_ - 1
  std::vector<std::vector<float>> spare_;
  int next_in_ = 0;
  int next_out_ = 0;
  int opened_ = 0;
  Raster raster_;
};

template <typename T>
std::unique_ptr<RowResampler> make_for(int bands, Size in, Size out, VipsBandFormat format) {
  switch (bands) {
    case 1: return std::make_unique<Resampler<T, 1>>(in, out, format);
    case 2: return std::make_unique<Resampler<T, 2>>(in, out, format);
    case 3: return std::make_unique<Resampler<T, 3>>(in, out, format);
    default: return std::make_unique<Resampler<T, 4>>(in, out, format);
  }
}

struct Pass {
  RowResampler* resampler;
  int width;
  std::exception_ptr failure;
};

// Called with the decoded strips in order, on one thread at a time.
int take_strip(VipsRegion* region, VipsRect* area, void* a) {
  auto* pass = static_cast<Pass*>(a);
  try {
    // push takes whole rows: a strip not starting at column 0 at full width is refused.
    if (area->left != 0 || area->width != pass->width) throw OpenError("unexpected strip layout");
    for (int y = area->top; y < area->top + area->height; ++y) {
      pass->resampler->push(VIPS_REGION_ADDR(region, area->left, y));
    }
  } catch (...) {
    // An exception must not cross the C callback; -1 stops the sink, and resample rethrows it.
    pass->failure = std::current_exception();
    return -1;
  }
  return 0;
}

}  // namespace

Size fit_within(Size source, Size box) {
  // The smaller ratio keeps both sides within the box and the aspect: 4000×3000 into 200×200 gives
  // 0.05, so 200×150.
  const double factor = std::min(double(box.width) / source.width, double(box.height) / source.height);
  // At least 1: 10000×1 into 100×100 rounds the height 0.01 to 0, so it becomes 1.
  const auto side = [&](int n) { return std::max(1, int(std::round(n * factor))); };
  return {side(source.width), side(source.height)};
}

std::unique_ptr<RowResampler> make_resampler(int bands, VipsBandFormat format, Size in, Size out) {
  return format == VIPS_FORMAT_USHORT ? make_for<std::uint16_t>(bands, in, out, format)
                                      : make_for<std::uint8_t>(bands, in, out, format);
}

Raster resample(const vips::VImage& image, Size target) {
  const Size in{image.width(), image.height()};
  auto resampler = make_resampler(image.bands(), image.format(), in, target);
  Pass pass{resampler.get(), in.width, nullptr};
  if (vips_sink_disc(image.get_image(), take_strip, &pass) != 0) {
    if (pass.failure) std::rethrow_exception(pass.failure);
    // With nothing captured, libvips itself failed; a VError lets with_reason fetch the library's
    // reason.
    throw vips::VError();
  }
  return resampler->finish();
}

}  // namespace trevallion::imaging
