#include "background/cubic_warp.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define HUBVALVE_CUBIC_SSE2 1
#endif

namespace hubvalve {
namespace {

constexpr int kMapBits = 10;   // inverse map resolution: 1/1024 pixel
constexpr int kPhaseBits = 5;  // interpolation phases: 1/32 pixel
constexpr int kPhases = 1 << kPhaseBits;
constexpr int kWeightBits = 15;  // weights in 1/32768
constexpr int kWeightOne = 1 << kWeightBits;

// cvRound of a double: nearest, ties to even, saturated to int.
int roundToInt(double v) {
  if (!(v > double(INT_MIN) - 0.5)) {
    return INT_MIN;
  }
  if (!(v < double(INT_MAX) + 0.5)) {
    return INT_MAX;
  }
  return static_cast<int>(std::nearbyint(v));
}

short saturateShort(int v) {
  return static_cast<short>(std::min(std::max(v, SHRT_MIN), SHRT_MAX));
}

uchar saturateByte(int v) {
  return static_cast<uchar>(std::min(std::max(v, 0), 255));
}

// The four cubic weights (A = -0.75) of phase x, in OpenCV's float operation order.
void cubicWeights(float x, float* w) {
  const float A = -0.75f;
  w[0] = ((A * (x + 1) - 5 * A) * (x + 1) + 8 * A) * (x + 1) - 4 * A;
  w[1] = ((A + 2) * x - (A + 3)) * x * x + 1;
  w[2] = ((A + 2) * (1 - x) - (A + 3)) * (1 - x) * (1 - x) + 1;
  w[3] = 1.f - w[0] - w[1] - w[2];
}

// 16 integer weights per phase pair (row phase * 32 + column phase), each set
// summing to exactly 1.0 in fixed point: the rounding error goes to the
// largest (or smallest) weight of one 2 x 2 block, as OpenCV does.
struct WeightTable {
  alignas(16) short w[kPhases * kPhases][16];

  WeightTable() {
    float oneD[kPhases][4];
    const float scale = 1.f / kPhases;
    for (int i = 0; i < kPhases; ++i) {
      cubicWeights(static_cast<float>(i) * scale, oneD[i]);
    }
    for (int i = 0; i < kPhases; ++i) {
      for (int j = 0; j < kPhases; ++j) {
        fill(oneD[i], oneD[j], w[i * kPhases + j]);
      }
    }
  }

  static void fill(const float* rowW, const float* colW, short* out) {
    int sum = 0;
    for (int k1 = 0; k1 < 4; ++k1) {
      for (int k2 = 0; k2 < 4; ++k2) {
        const float v = rowW[k1] * colW[k2];
        out[k1 * 4 + k2] = saturateShort(static_cast<int>(std::nearbyint(v * kWeightOne)));
        sum += out[k1 * 4 + k2];
      }
    }
    const int diff = sum - kWeightOne;
    if (diff == 0) {
      return;
    }
    // OpenCV searches the 2 x 2 block at rows and columns 2..3 (not the
    // centre 1..2): at phase 0 the weight 32767 (1.0 saturated) stays and the
    // missing 1/32768 lands on tap (2, 2).
    int lo = 10, hi = 10;  // index of the smallest / largest weight of that block
    for (int k1 = 2; k1 < 4; ++k1) {
      for (int k2 = 2; k2 < 4; ++k2) {
        const int k = k1 * 4 + k2;
        if (out[k] < out[lo]) {
          lo = k;
        } else if (out[k] > out[hi]) {
          hi = k;
        }
      }
    }
    if (diff < 0) {
      out[hi] = static_cast<short>(out[hi] - diff);
    } else {
      out[lo] = static_cast<short>(out[lo] - diff);
    }
  }
};

const WeightTable& weightTable() {
  static const WeightTable table;
  return table;
}

int roundSum(int sum) {
  return (sum + (1 << (kWeightBits - 1))) >> kWeightBits;
}

// A sample whose 4 x 4 neighbourhood leaves the image: taps outside count as 0.
uchar borderSample(const cv::Mat& src, int sx, int sy, const short* w) {
  if (sx >= src.cols || sx + 4 <= 0 || sy >= src.rows || sy + 4 <= 0) {
    return 0;
  }
  int sum = 0;
  for (int i = 0; i < 4; ++i) {
    const int y = sy + i;
    if (y < 0 || y >= src.rows) {
      continue;
    }
    const uchar* row = src.ptr<uchar>(y);
    for (int j = 0; j < 4; ++j) {
      const int x = sx + j;
      if (x >= 0 && x < src.cols) {
        sum += row[x] * w[i * 4 + j];
      }
    }
  }
  return saturateByte(roundSum(sum));
}

// Where one output row samples: top-left tap and weight set per pixel.
struct RowTaps {
  std::vector<int> sx, sy, phase;
};

void rowTaps(const double* M, const std::vector<int>& adelta, const std::vector<int>& bdelta, int y,
             RowTaps& taps) {
  const int roundDelta = (1 << kMapBits) / kPhases / 2;
  const int X0 = roundToInt((M[1] * y + M[2]) * (1 << kMapBits)) + roundDelta;
  const int Y0 = roundToInt((M[4] * y + M[5]) * (1 << kMapBits)) + roundDelta;
  const int cols = static_cast<int>(adelta.size());
  int x = 0;
#ifdef HUBVALVE_CUBIC_SSE2
  const __m128i x0 = _mm_set1_epi32(X0), y0 = _mm_set1_epi32(Y0);
  const __m128i phaseMask = _mm_set1_epi32(kPhases - 1), one = _mm_set1_epi32(1);
  for (; x + 4 <= cols; x += 4) {
    const __m128i X = _mm_srai_epi32(
        _mm_add_epi32(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&adelta[x]))),
        kMapBits - kPhaseBits);
    const __m128i Y = _mm_srai_epi32(
        _mm_add_epi32(y0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&bdelta[x]))),
        kMapBits - kPhaseBits);
    // Saturated to 16 bits (packs) and widened back with the sign.
    const __m128i sx = _mm_packs_epi32(_mm_srai_epi32(X, kPhaseBits), _mm_setzero_si128());
    const __m128i sy = _mm_packs_epi32(_mm_srai_epi32(Y, kPhaseBits), _mm_setzero_si128());
    const __m128i phase = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(Y, phaseMask), kPhaseBits),
                                       _mm_and_si128(X, phaseMask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&taps.sx[x]),
                     _mm_sub_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(sx, sx), 16), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&taps.sy[x]),
                     _mm_sub_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(sy, sy), 16), one));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&taps.phase[x]), phase);
  }
#endif
  for (; x < cols; ++x) {
    // Wrapping addition as the hardware does it (OpenCV's plain int sum).
    const int X = static_cast<int>(static_cast<unsigned>(X0) + static_cast<unsigned>(adelta[x])) >>
                  (kMapBits - kPhaseBits);
    const int Y = static_cast<int>(static_cast<unsigned>(Y0) + static_cast<unsigned>(bdelta[x])) >>
                  (kMapBits - kPhaseBits);
    taps.sx[x] = saturateShort(X >> kPhaseBits) - 1;
    taps.sy[x] = saturateShort(Y >> kPhaseBits) - 1;
    taps.phase[x] = (Y & (kPhases - 1)) * kPhases + (X & (kPhases - 1));
  }
}

#ifdef HUBVALVE_CUBIC_SSE2
// Sum of the 16 weighted taps of one interior pixel, as four int32 partial sums.
inline __m128i tapProducts(const uchar* s, size_t step, const short* w) {
  int32_t r[4];
  for (int i = 0; i < 4; ++i) {
    std::memcpy(&r[i], s + i * step, 4);
  }
  const __m128i bytes = _mm_setr_epi32(r[0], r[1], r[2], r[3]);
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_unpacklo_epi8(bytes, zero);
  const __m128i bottom = _mm_unpackhi_epi8(bytes, zero);
  const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
  const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w + 8));
  return _mm_add_epi32(_mm_madd_epi16(top, w0), _mm_madd_epi16(bottom, w1));
}

// Four interior pixels: partial sums transposed and added, rounded, saturated.
inline void fourInterior(const cv::Mat& src, const RowTaps& taps, int x, uchar* out) {
  const WeightTable& table = weightTable();
  const size_t step = src.step[0];
  __m128i p[4];
  for (int k = 0; k < 4; ++k) {
    const uchar* s = src.data + static_cast<size_t>(taps.sy[x + k]) * step + taps.sx[x + k];
    p[k] = tapProducts(s, step, table.w[taps.phase[x + k]]);
  }
  const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(p[0], p[1]), _mm_unpackhi_epi32(p[0], p[1]));
  const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(p[2], p[3]), _mm_unpackhi_epi32(p[2], p[3]));
  __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
  sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << (kWeightBits - 1))), kWeightBits);
  const __m128i words = _mm_packs_epi32(sums, sums);
  const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(out + x, &packed, 4);
}
#endif

uchar interiorSample(const cv::Mat& src, int sx, int sy, const short* w) {
  int sum = 0;
  for (int i = 0; i < 4; ++i) {
    const uchar* row = src.ptr<uchar>(sy + i) + sx;
    sum +=
        row[0] * w[i * 4] + row[1] * w[i * 4 + 1] + row[2] * w[i * 4 + 2] + row[3] * w[i * 4 + 3];
  }
  return saturateByte(roundSum(sum));
}

void warpRow(const cv::Mat& src, const RowTaps& taps, uchar* out) {
  const WeightTable& table = weightTable();
  const unsigned innerCols = static_cast<unsigned>(std::max(src.cols - 3, 0));
  const unsigned innerRows = static_cast<unsigned>(std::max(src.rows - 3, 0));
  const int cols = static_cast<int>(taps.sx.size());
  auto interior = [&](int x) {
    return static_cast<unsigned>(taps.sx[x]) < innerCols &&
           static_cast<unsigned>(taps.sy[x]) < innerRows;
  };
  int x = 0;
#ifdef HUBVALVE_CUBIC_SSE2
  // Unsigned bounds tests of four pixels at once (compared with the sign bit flipped).
  const __m128i bias = _mm_set1_epi32(INT_MIN);
  const __m128i colLimit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(innerCols)), bias);
  const __m128i rowLimit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(innerRows)), bias);
#endif
  while (x < cols) {
#ifdef HUBVALVE_CUBIC_SSE2
    if (x + 4 <= cols) {
      const __m128i sx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&taps.sx[x]));
      const __m128i sy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&taps.sy[x]));
      const __m128i inside = _mm_and_si128(_mm_cmplt_epi32(_mm_xor_si128(sx, bias), colLimit),
                                           _mm_cmplt_epi32(_mm_xor_si128(sy, bias), rowLimit));
      if (_mm_movemask_epi8(inside) == 0xFFFF) {
        fourInterior(src, taps, x, out);
        x += 4;
        continue;
      }
    }
#endif
    const short* w = table.w[taps.phase[x]];
    out[x] = interior(x) ? interiorSample(src, taps.sx[x], taps.sy[x], w)
                         : borderSample(src, taps.sx[x], taps.sy[x], w);
    ++x;
  }
}

// The inverse of a forward affine matrix, in the operation order of OpenCV.
void invertAffine(double* M) {
  double D = M[0] * M[4] - M[1] * M[3];
  D = D != 0 ? 1. / D : 0;
  const double A11 = M[4] * D, A22 = M[0] * D;
  M[0] = A11;
  M[1] *= -D;
  M[3] *= -D;
  M[4] = A22;
  const double b1 = -M[0] * M[2] - M[1] * M[5];
  const double b2 = -M[3] * M[2] - M[4] * M[5];
  M[2] = b1;
  M[5] = b2;
}

// The warp itself, for inputs warpAffineCubic8u accepts.
void fastWarp(const cv::Mat& src, cv::Mat& dst, const cv::Mat& matrix, cv::Size dsize) {
  double M[6];
  cv::Mat asDouble(2, 3, CV_64F, M);
  matrix.convertTo(asDouble, CV_64F);
  invertAffine(M);
  if (M[0] == 1.0 && M[1] == 0.0 && M[2] == 0.0 && M[3] == 0.0 && M[4] == 1.0 && M[5] == 0.0 &&
      dsize == src.size()) {
    // Every sample at phase 0: weight 32767 on the pixel itself and 1 on its
    // lower-right neighbour, which never moves the rounded result. A copy.
    dst = src.clone();
    return;
  }
  std::vector<int> adelta(dsize.width), bdelta(dsize.width);
  for (int x = 0; x < dsize.width; ++x) {
    adelta[x] = roundToInt(M[0] * x * (1 << kMapBits));
    bdelta[x] = roundToInt(M[3] * x * (1 << kMapBits));
  }
  // A separate output keeps src readable when the caller passes it as dst.
  cv::Mat out(dsize, CV_8UC1);
  RowTaps taps{std::vector<int>(dsize.width), std::vector<int>(dsize.width),
               std::vector<int>(dsize.width)};
  for (int y = 0; y < dsize.height; ++y) {
    rowTaps(M, adelta, bdelta, y, taps);
    warpRow(src, taps, out.ptr<uchar>(y));
  }
  dst = out;
}

// Random bytes with a bright disc, warped as the spoke fold does (a spoke step
// about the centre, a float-rounded step about another point), scaled and
// shifted, and by the identity: interior, border and the copy shortcut.
bool fastWarpMatches(CubicWarpFn reference) {
  cv::Mat src(29, 37, CV_8UC1);
  cv::RNG(20).fill(src, cv::RNG::UNIFORM, 0, 256);
  cv::circle(src, cv::Point(18, 14), 9, cv::Scalar(250), cv::FILLED);
  cv::Mat shifted = cv::getRotationMatrix2D(cv::Point2f(3.5f, 20.25f), 37.0, 1.7);
  shifted.at<double>(0, 2) -= 23.5;
  const cv::Mat matrices[] = {
      cv::getRotationMatrix2D(cv::Point2f(18.0f, 14.0f), 72.0, 1.0),
      cv::getRotationMatrix2D(cv::Point2f(17.5f, 14.5f), double(float(360.0 / 7) * 3.0f), 1.0),
      shifted,
      cv::Mat::eye(2, 3, CV_64F),
  };
  try {
    for (const cv::Mat& M : matrices) {
      cv::Mat fast, expected;
      fastWarp(src, fast, M, src.size());
      reference(src, expected, M, src.size());
      if (expected.type() != CV_8UC1 || expected.size() != fast.size() ||
          cv::countNonZero(expected != fast) != 0) {
        return false;
      }
    }
  } catch (const std::exception&) {
    return false;  // a reference that cannot warp the probe is no reference to stand in for
  }
  return true;
}

std::atomic<bool> gFastWarpEnabled{false};
std::once_flag gFastWarpChecked;

}  // namespace

void openCvCubicWarp(const cv::Mat& src, cv::Mat& dst, const cv::Mat& M, cv::Size dsize) {
  cv::warpAffine(src, dst, M, dsize, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

bool fastCubicWarpEnabled() {
  std::call_once(gFastWarpChecked, [] { gFastWarpEnabled = fastWarpMatches(openCvCubicWarp); });
  return gFastWarpEnabled;
}

void recheckFastCubicWarp(CubicWarpFn reference) {
  std::call_once(gFastWarpChecked, [] {});
  gFastWarpEnabled = fastWarpMatches(reference);
}

bool warpAffineCubic8u(const cv::Mat& src, cv::Mat& dst, const cv::Mat& matrix, cv::Size dsize) {
  if (src.type() != CV_8UC1 || src.dims != 2 || src.empty() || dsize.width <= 0 ||
      dsize.height <= 0 || matrix.rows != 2 || matrix.cols != 3 ||
      (matrix.type() != CV_64FC1 && matrix.type() != CV_32FC1) || src.cols >= SHRT_MAX ||
      src.rows >= SHRT_MAX) {
    return false;
  }
  if (fastCubicWarpEnabled()) {
    fastWarp(src, dst, matrix, dsize);
  } else {
    openCvCubicWarp(src, dst, matrix, dsize);
  }
  return true;
}

}  // namespace hubvalve
