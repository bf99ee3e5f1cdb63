#include "finder/recognise/wheel_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hubvalve {
namespace {

// Integrals of a row over windows of one length, the row a step function
// (cell c covers [c, c + 1)) repeated round the turn. Every window starts the
// same fraction of a cell after its cell, so one integer offset and one
// fraction serve every cell: no division or floor a cell.
class WindowSums {
 public:
  // Windows [c + start, c + start + length) for cells c, with |start| and
  // length at most n.
  WindowSums(int n, double start, double length) : n_(n) {
    const double end = start + length;
    from_ = static_cast<int>(std::floor(start));
    fromFraction_ = start - from_;
    to_ = static_cast<int>(std::floor(end));
    toFraction_ = end - to_;
  }
  // Fills `out` (n entries) with the window sums of `cells` (n entries).
  void apply(const double* cells, double* out, std::vector<double>& prefix) const {
    // prefix[i] sums cells -n .. i - n - 1 of the repeated row (windows reach
    // from c - n to c + n).
    prefix.resize(static_cast<size_t>(3 * n_ + 1));
    prefix[0] = 0.0;
    for (int i = 0, k = 0; i < 3 * n_; ++i, k = k + 1 == n_ ? 0 : k + 1) {
      prefix[i + 1] = prefix[i] + cells[k];
    }
    const auto at = [&](int c, int whole, double fraction) {
      const int i = c + whole + n_;
      return prefix[i] + fraction * cells[i % n_];
    };
    for (int c = 0; c < n_; ++c) {
      out[c] = at(c, to_, toFraction_) - at(c, from_, fromFraction_);
    }
  }

 private:
  int n_;
  int from_, to_;
  double fromFraction_, toFraction_;
};

struct Buffers {
  std::vector<double> value, weight, weights, residual, square, window, prefix;
};

}  // namespace

void toWheelFrame(float* row, const std::uint8_t* usable, int n, double periodCells) {
  if (n < 1) {
    return;
  }
  const double period = std::clamp(periodCells, 1.0, static_cast<double>(n));
  // Reused across calls: a recognition puts hundreds of rows through this.
  thread_local Buffers b;
  b.value.resize(static_cast<size_t>(n));
  b.weight.resize(static_cast<size_t>(n));
  b.residual.resize(static_cast<size_t>(n));
  b.square.resize(static_cast<size_t>(n));
  b.window.resize(static_cast<size_t>(n));
  double count = 0;
  for (int c = 0; c < n; ++c) {
    b.weight[c] = usable == nullptr || usable[c] ? 1.0 : 0.0;
    b.value[c] = b.weight[c] * row[c];
    count += b.weight[c];
  }
  if (!(count > 0)) {
    std::fill(row, row + n, 0.0f);
    return;
  }
  // The window about cell c's middle: [c + 0.5 - period / 2, c + 0.5 + period / 2).
  const WindowSums sums(n, 0.5 - 0.5 * period, period);
  std::vector<double>& weights = b.weights;
  weights.assign(static_cast<size_t>(n), period);
  if (usable != nullptr) {
    sums.apply(b.weight.data(), weights.data(), b.prefix);
  }
  sums.apply(b.value.data(), b.window.data(), b.prefix);
  double total = 0;
  for (int c = 0; c < n; ++c) {
    const double w = weights[c];
    b.residual[c] = w > 1e-9 ? b.weight[c] * (b.value[c] - b.window[c] / w) : 0.0;
    b.square[c] = b.residual[c] * b.residual[c];
    total += b.square[c];
  }
  const double rms = std::sqrt(total / count);
  sums.apply(b.square.data(), b.window.data(), b.prefix);
  for (int c = 0; c < n; ++c) {
    const double w = weights[c];
    const double local = w > 1e-9 ? std::sqrt(std::max(0.0, b.window[c]) / w) : 0.0;
    const double gain =
        local > 0 ? std::clamp(rms / local, 1.0 / kMaxEnvelopeGain, kMaxEnvelopeGain) : 1.0;
    row[c] = static_cast<float>(std::clamp(b.residual[c] * gain, -kClipRms * rms, kClipRms * rms));
  }
}

}  // namespace hubvalve
