#include "polar/polar_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "polar/trig_table_cache.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define HUBVALVE_POLAR_SSE2 1
#endif

namespace hubvalve {
namespace {

// Pixel index of a real coordinate truncated toward zero, or -1 when it falls
// outside [0, limit). The range test comes first so the cast is always defined.
template <typename Real>
int truncatedIndex(Real v, int limit) {
  if (!(v > Real(-1)) || !(v < Real(2147483648.0))) {
    return -1;
  }
  const int i = static_cast<int>(v);  // truncation toward zero: (-1, 0) reads index 0
  return i < limit ? i : -1;
}

// A destination that overlaps the source must not be written in place.
bool sharesPixels(const cv::Mat& a, const cv::Mat& b) {
  return a.data != nullptr && b.data != nullptr && a.datastart < b.dataend &&
         b.datastart < a.dataend;
}

// Matrices that are not plain 2-D images have no readable pixels.
int readableCols(const cv::Mat& m) {
  return m.dims == 2 && m.data != nullptr ? m.cols : 0;
}
int readableRows(const cv::Mat& m) {
  return m.dims == 2 && m.data != nullptr ? m.rows : 0;
}

struct FloatTrig {
  std::vector<float> cosines;
  std::vector<float> sines;
};

// The unwrap multiplies in single precision; converting once per call keeps
// the double-to-float rounding out of the per-sample work.
bool loadFloatTrig(int sampleCount, FloatTrig& trig) {
  if (!TrigTableCache::ensure(sampleCount)) {
    return false;
  }
  const double* cosTab = TrigTableCache::cosTable(sampleCount);
  const double* sinTab = TrigTableCache::sinTable(sampleCount);
  if (cosTab == nullptr || sinTab == nullptr) {
    return false;
  }
  trig.cosines.assign(cosTab, cosTab + sampleCount);
  trig.sines.assign(sinTab, sinTab + sampleCount);
  return true;
}

// Column blocks keep the source pixels of one block cached while every radius
// reads them. Rows of 4 KiB or more each sit on their own page (and, at a
// power-of-two step, in the same cache set), so those images get narrow blocks
// and ray-wise walks where the circle runs vertically.
constexpr int kColumnBlock = 128;
constexpr int kWideRowColumnBlock = 8;
constexpr size_t kWideRowStep = 4096;

struct UnwrapSource {
  const uchar* base;
  size_t step;
  int cols;
  int rows;
};

// One strip row: exact per-sample arithmetic, used for tails and non-SSE2 builds.
void unwrapRowScalar(const UnwrapSource& src, const FloatTrig& trig, float fr, float fcx, float fcy,
                     int begin, int end, uchar* out) {
  for (int k = begin; k < end; ++k) {
    const float fx = trig.cosines[k] * fr + fcx;
    const float fy = fcy - trig.sines[k] * fr;
    const int x = truncatedIndex(fx, src.cols);
    const int y = truncatedIndex(fy, src.rows);
    out[k] = (x >= 0 && y >= 0) ? src.base[static_cast<size_t>(y) * src.step + x] : uchar(0);
  }
}

#ifdef HUBVALVE_POLAR_SSE2
// Four samples per step with the same IEEE single operations in the same
// order. cvttps truncates toward zero and yields INT_MIN when out of range, so
// one unsigned compare per axis is the whole bounds test. Outside samples read
// pixel (0, 0) and are masked to 0, keeping the gather free of branches.
int unwrapRowSse2(const UnwrapSource& src, const FloatTrig& trig, float fr, float fcx, float fcy,
                  int begin, int end, uchar* out) {
  constexpr int kBlock = 256;
  alignas(16) int32_t xs[kBlock];
  alignas(16) int32_t ys[kBlock];
  alignas(16) int32_t masks[kBlock];
  const __m128 vr = _mm_set1_ps(fr);
  const __m128 vcx = _mm_set1_ps(fcx);
  const __m128 vcy = _mm_set1_ps(fcy);
  const __m128i bias = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
  const __m128i colsBiased = _mm_xor_si128(_mm_set1_epi32(src.cols), bias);
  const __m128i rowsBiased = _mm_xor_si128(_mm_set1_epi32(src.rows), bias);
  const int vectorEnd = begin + (end - begin) / 4 * 4;
  for (int start = begin; start < vectorEnd; start += kBlock) {
    const int stop = std::min(start + kBlock, vectorEnd);
    for (int k = start; k < stop; k += 4) {
      const __m128 c = _mm_loadu_ps(&trig.cosines[k]);
      const __m128 s = _mm_loadu_ps(&trig.sines[k]);
      const __m128i x = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, vr), vcx));
      const __m128i y = _mm_cvttps_epi32(_mm_sub_ps(vcy, _mm_mul_ps(s, vr)));
      const __m128i inX = _mm_cmplt_epi32(_mm_xor_si128(x, bias), colsBiased);
      const __m128i inY = _mm_cmplt_epi32(_mm_xor_si128(y, bias), rowsBiased);
      const __m128i inside = _mm_and_si128(inX, inY);
      const int j = k - start;
      _mm_store_si128(reinterpret_cast<__m128i*>(xs + j), _mm_and_si128(x, inside));
      _mm_store_si128(reinterpret_cast<__m128i*>(ys + j), _mm_and_si128(y, inside));
      _mm_store_si128(reinterpret_cast<__m128i*>(masks + j), inside);
    }
    for (int k = start; k < stop; ++k) {
      const int j = k - start;
      const uchar* row = src.base + static_cast<size_t>(ys[j]) * src.step;
      out[k] = static_cast<uchar>(row[xs[j]] & masks[j]);
    }
  }
  return vectorEnd;
}
#endif

#ifdef HUBVALVE_POLAR_SSE2
// A ring that lies wholly inside the image needs no bounds test. Four samples
// per step, the same IEEE single operations in the same order; the row offset
// y * step + x comes from one 16-bit multiply-add (x, y and step all below 2^15).
int unwrapInsideSse2(const UnwrapSource& src, const FloatTrig& trig, float fr, float fcx, float fcy,
                     int begin, int end, uchar* out) {
  const __m128 vr = _mm_set1_ps(fr);
  const __m128 vcx = _mm_set1_ps(fcx);
  const __m128 vcy = _mm_set1_ps(fcy);
  const __m128i unitAndStep = _mm_set1_epi32(1 | (static_cast<int>(src.step) << 16));
  const float* cosines = trig.cosines.data();
  const float* sines = trig.sines.data();
  const uchar* base = src.base;
  int k = begin;
  for (; k + 4 <= end; k += 4) {
    const __m128 c = _mm_loadu_ps(cosines + k);
    const __m128 s = _mm_loadu_ps(sines + k);
    const __m128i x = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, vr), vcx));
    const __m128i y = _mm_cvttps_epi32(_mm_sub_ps(vcy, _mm_mul_ps(s, vr)));
    const __m128i offsets = _mm_madd_epi16(_mm_or_si128(x, _mm_slli_epi32(y, 16)), unitAndStep);
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(offsets));
    const uint64_t high =
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets)));
    out[k] = base[static_cast<uint32_t>(low)];
    out[k + 1] = base[low >> 32];
    out[k + 2] = base[static_cast<uint32_t>(high)];
    out[k + 3] = base[high >> 32];
  }
  return k;
}
#endif

// The same samples walked ray by ray: for angles whose rays run closer to
// horizontal than vertical, consecutive radii read neighbouring pixels of one
// image row, where walking the circle would touch a new row (and, at a
// power-of-two row step, the same cache set) at every sample.
void unwrapRaysInsideSse2(const UnwrapSource& src, const FloatTrig& trig, float fcx, float fcy,
                          int outerRadius, int begin, int end, cv::Mat& dst) {
  const __m128 vcx = _mm_set1_ps(fcx);
  const __m128 vcy = _mm_set1_ps(fcy);
  const __m128i unitAndStep = _mm_set1_epi32(1 | (static_cast<int>(src.step) << 16));
  const __m128i laneOffsets = _mm_setr_epi32(0, 1, 2, 3);
  const uchar* base = src.base;
  const size_t outStep = dst.step[0];
  const int rows = dst.rows;
  for (int k = begin; k < end; ++k) {
    const __m128 c = _mm_set1_ps(trig.cosines[k]);
    const __m128 s = _mm_set1_ps(trig.sines[k]);
    uchar* out = dst.data + k;
    int i = 0;
    for (; i + 4 <= rows; i += 4) {
      // Exact: float(outerRadius - i) of an int radius, as the row-wise walk computes it.
      const __m128 r = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(outerRadius - i), laneOffsets));
      const __m128i x = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, r), vcx));
      const __m128i y = _mm_cvttps_epi32(_mm_sub_ps(vcy, _mm_mul_ps(s, r)));
      const __m128i offsets = _mm_madd_epi16(_mm_or_si128(x, _mm_slli_epi32(y, 16)), unitAndStep);
      const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(offsets));
      const uint64_t high =
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets)));
      out[i * outStep] = base[static_cast<uint32_t>(low)];
      out[(i + 1) * outStep] = base[low >> 32];
      out[(i + 2) * outStep] = base[static_cast<uint32_t>(high)];
      out[(i + 3) * outStep] = base[high >> 32];
    }
    for (; i < rows; ++i) {
      unwrapRowScalar(src, trig, static_cast<float>(outerRadius - i), fcx, fcy, k, k + 1,
                      dst.ptr<uchar>(i));
    }
  }
}

// True when every sample of radii [inner, outer] around `centre` lands inside
// the image: |float(cos) * r| <= |r| exactly, so positions stay within
// centre +- max|r|, whose bounds are exact floats here.
bool ringInside(const UnwrapSource& src, cv::Point centre, int innerRadius, int outerRadius) {
  const int64_t reach = std::max(std::abs(int64_t(innerRadius)), std::abs(int64_t(outerRadius)));
  const int64_t cx = centre.x, cy = centre.y;
  return cx - reach >= 0 && cy - reach >= 0 && cx + reach < src.cols && cy + reach < src.rows &&
         src.cols < 32768 && src.rows < 32768 && src.step < 32768;
}

void unwrapSpan(const UnwrapSource& src, const FloatTrig& trig, float fr, float fcx, float fcy,
                int begin, int end, bool inside, uchar* out) {
  int done = begin;
#ifdef HUBVALVE_POLAR_SSE2
  if (inside) {
    done = unwrapInsideSse2(src, trig, fr, fcx, fcy, begin, end, out);
  } else if (src.cols > 0 && src.rows > 0) {
    // The masked gather reads pixel (0, 0), so it needs at least one pixel.
    done = unwrapRowSse2(src, trig, fr, fcx, fcy, begin, end, out);
  }
#else
  (void)inside;
#endif
  unwrapRowScalar(src, trig, fr, fcx, fcy, done, end, out);
}

// Radii outside [reachMin, reachMax] (in absolute value) cannot land in the
// image; walking only the rest keeps far-away or huge radii from looping for
// billions of steps without changing which radius hits first.
struct RadiusBand {
  int64_t lo;
  int64_t hi;
};

double distanceToBox(double c, double lo, double hi) {
  return c < lo ? lo - c : (c > hi ? c - hi : 0.0);
}

void reachableRadii(const cv::Mat& mask, cv::Point centre, int64_t& reachMin, int64_t& reachMax) {
  // Hits need positions in (-1, cols) x (-1, rows); the margin covers rounding.
  const double x0 = -1.0, x1 = readableCols(mask), y0 = -1.0, y1 = readableRows(mask);
  const double cx = centre.x, cy = centre.y;
  const double nearX = distanceToBox(cx, x0, x1), nearY = distanceToBox(cy, y0, y1);
  const double farX = std::max(std::abs(cx - x0), std::abs(cx - x1));
  const double farY = std::max(std::abs(cy - y0), std::abs(cy - y1));
  const double margin = 2.0;
  reachMin = static_cast<int64_t>(std::max(0.0, std::hypot(nearX, nearY) - margin));
  reachMax = static_cast<int64_t>(std::hypot(farX, farY) + margin);
}

// The visited radii of [lo, hi] that can hit, as at most two bands in walking
// order (negative radii walk the opposite side of the centre).
int walkBands(int64_t lo, int64_t hi, int64_t reachMin, int64_t reachMax, bool outward,
              RadiusBand bands[2]) {
  RadiusBand candidates[2] = {{-reachMax, -reachMin}, {reachMin, reachMax}};
  if (reachMin == 0) {
    candidates[0] = {-reachMax, reachMax};
    candidates[1] = {1, 0};
  }
  if (!outward) {
    std::swap(candidates[0], candidates[1]);
  }
  int count = 0;
  for (const RadiusBand& c : candidates) {
    const RadiusBand b{std::max(lo, c.lo), std::min(hi, c.hi)};
    if (b.lo <= b.hi) {
      bands[count++] = b;
    }
  }
  return count;
}

struct RayContext {
  const cv::Mat& mask;
  int cols;
  int rows;
  double cx;
  double cy;
};

bool probeRay(const RayContext& ctx, double cosine, double sine, int64_t r, cv::Point& hit) {
  const double dr = static_cast<double>(r);
  const int x = truncatedIndex(dr * cosine + ctx.cx, ctx.cols);
  const int y = truncatedIndex(ctx.cy - dr * sine, ctx.rows);
  if (x < 0 || y < 0 || ctx.mask.ptr<uchar>(y)[x] != 255) {
    return false;
  }
  hit = cv::Point(x, y);
  return true;
}

bool castOneRay(const RayContext& ctx, double cosine, double sine, const RadiusBand* bands,
                int bandCount, bool outward, float& hitRadius, cv::Point& hit) {
  for (int b = 0; b < bandCount; ++b) {
    const int64_t first = outward ? bands[b].lo : bands[b].hi;
    const int64_t last = outward ? bands[b].hi : bands[b].lo;
    const int64_t stride = outward ? 1 : -1;
    for (int64_t r = first;; r += stride) {
      if (probeRay(ctx, cosine, sine, r, hit)) {
        hitRadius = static_cast<float>(r);
        return true;
      }
      if (r == last) {
        break;
      }
    }
  }
  return false;
}

}  // namespace

void polarUnwrap(const cv::Mat& srcArg, cv::Mat& dst, cv::Point centre, int innerRadius,
                 int outerRadius, int sampleCount) {
  const cv::Mat src = srcArg;  // stays valid even when dst is the same object
  if (sharesPixels(dst, src)) {
    dst.release();
  }
  const int64_t rows = int64_t(outerRadius) - int64_t(innerRadius) + 1;
  if (rows < 0 || rows > std::numeric_limits<int>::max() || sampleCount < 0) {
    dst.release();
    return;
  }
  FloatTrig trig;
  const bool haveTables = loadFloatTrig(sampleCount, trig);
  dst.create(static_cast<int>(rows), sampleCount, CV_8UC1);
  if (!haveTables) {
    dst.setTo(cv::Scalar::all(0));
    return;
  }
  const UnwrapSource source{src.data, src.step[0], readableCols(src), readableRows(src)};
  const float fcx = static_cast<float>(centre.x);
  const float fcy = static_cast<float>(centre.y);
  const bool inside = ringInside(source, centre, innerRadius, outerRadius);
  const bool wideRows = source.step >= kWideRowStep;
  const int block = wideRows ? kWideRowColumnBlock : kColumnBlock;
  for (int begin = 0; begin < sampleCount; begin += block) {
    const int end = std::min(begin + block, sampleCount);
#ifdef HUBVALVE_POLAR_SSE2
    if (inside && wideRows && std::abs(trig.cosines[begin]) > std::abs(trig.sines[begin])) {
      unwrapRaysInsideSse2(source, trig, fcx, fcy, outerRadius, begin, end, dst);
      continue;
    }
#endif
    for (int i = 0; i < dst.rows; ++i) {
      const float fr = static_cast<float>(outerRadius - i);
      unwrapSpan(source, trig, fr, fcx, fcy, begin, end, inside, dst.ptr<uchar>(i));
    }
  }
}

void castRadialRays(const cv::Mat& maskArg, cv::Mat& radii, std::vector<cv::Point>& hits,
                    cv::Point centre, int radiusA, int radiusB, int sampleCount, int direction) {
  const cv::Mat mask = maskArg;  // stays valid even when radii is the same object
  if (sharesPixels(radii, mask)) {
    radii.release();
  }
  hits.clear();
  if (sampleCount < 0) {
    radii.release();
    return;
  }
  const bool haveTables = TrigTableCache::ensure(sampleCount);
  radii.create(1, sampleCount, CV_32FC1);
  const double* cosTab = haveTables ? TrigTableCache::cosTable(sampleCount) : nullptr;
  const double* sinTab = haveTables ? TrigTableCache::sinTable(sampleCount) : nullptr;
  if (cosTab == nullptr || sinTab == nullptr || (direction != 0 && direction != 1)) {
    return;
  }
  const bool outward = direction == 0;
  int64_t reachMin = 0, reachMax = 0;
  reachableRadii(mask, centre, reachMin, reachMax);
  RadiusBand bands[2];
  const int bandCount = walkBands(std::min(radiusA, radiusB), std::max(radiusA, radiusB), reachMin,
                                  reachMax, outward, bands);
  const RayContext ctx{mask, readableCols(mask), readableRows(mask), double(centre.x),
                       double(centre.y)};
  float* radiusOut = radii.ptr<float>(0);
  for (int i = 0; i < sampleCount; ++i) {
    cv::Point hit;
    if (castOneRay(ctx, cosTab[i], sinTab[i], bands, bandCount, outward, radiusOut[i], hit)) {
      hits.push_back(hit);
    }
  }
}

}  // namespace hubvalve
