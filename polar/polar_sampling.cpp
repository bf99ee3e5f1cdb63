#include "polar/polar_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "polar/trig_table_cache.h"

// The vector kernels move two offsets at a time through 64-bit registers.
#if (defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64)
#include <emmintrin.h>
#define HUBVALVE_POLAR_SSE2 1
#endif

// The per-sample helpers must be inlined into the loops to keep their cost.
#if defined(_MSC_VER)
#define HUBVALVE_INLINE __forceinline
#else
#define HUBVALVE_INLINE inline __attribute__((always_inline))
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

// Column tiles keep the source pixels of one tile cached while every radius
// reads them; a multiple of 16 so only the last tile has a scalar tail. Rows
// of 4 KiB or more each sit on their own page (and, at a power-of-two step, in
// the same cache set), so rings inside such images get narrow tiles and
// ray-wise walks where the rays run closer to horizontal.
constexpr int kColumnTile = 128;
constexpr int kWideRowColumnTile = 8;
constexpr size_t kWideRowStep = 4096;

// One strip row segment to fill. Byte stores may alias anything, so the
// kernels copy these fields into locals before their loops instead of
// rereading them.
struct UnwrapRow {
  const uchar* base;
  size_t step;
  int cols;
  int rows;
  const float* cosines;
  const float* sines;
  float r;
  float cx;
  float cy;
};

// Exact per-sample arithmetic, used for tails, large images and non-SSE2 builds.
void unwrapRowScalar(const UnwrapRow& row, int begin, int end, uchar* out) {
  const uchar* base = row.base;
  const size_t step = row.step;
  const int cols = row.cols, rows = row.rows;
  const float* cosines = row.cosines;
  const float* sines = row.sines;
  const float r = row.r, cx = row.cx, cy = row.cy;
  for (int k = begin; k < end; ++k) {
    const float fx = cosines[k] * r + cx;
    const float fy = cy - sines[k] * r;
    const int x = truncatedIndex(fx, cols);
    const int y = truncatedIndex(fy, rows);
    out[k] = (x >= 0 && y >= 0) ? base[static_cast<size_t>(y) * step + x] : uchar(0);
  }
}

#ifdef HUBVALVE_POLAR_SSE2
// Four samples per vector with the same IEEE single operations in the same
// order; cvttps truncates toward zero like the scalar cast. Offsets y * step + x
// come from one 16-bit multiply-add, hence the 32767 limit on columns, rows
// and step.
constexpr int kMaxSse2Extent = 32767;

bool sse2Applies(const UnwrapRow& row) {
  return row.cols > 0 && row.rows > 0 && row.cols <= kMaxSse2Extent && row.rows <= kMaxSse2Extent &&
         row.step <= size_t(kMaxSse2Extent);
}

// The circle lies inside the image when the centre is at least |r| from every
// edge pixel: |float(cos) * r| <= |r| and rounding is monotonic, so no sample
// can leave [0, cols - 1] x [0, rows - 1] and the bounds test can be skipped.
bool circleInside(const UnwrapRow& row, int centreX, int centreY, int radius) {
  const int64_t r = radius < 0 ? -int64_t(radius) : int64_t(radius);
  return centreX - r >= 0 && centreX + r <= row.cols - 1 && centreY - r >= 0 &&
         centreY + r <= row.rows - 1;
}

// Every radius of [inner, outer] passes circleInside (the SSE2 limits hold too).
bool ringInside(const UnwrapRow& row, cv::Point centre, int innerRadius, int outerRadius) {
  return sse2Applies(row) && circleInside(row, centre.x, centre.y, innerRadius) &&
         circleInside(row, centre.x, centre.y, outerRadius);
}

struct UnwrapLanes {
  __m128 r, cx, cy;
  __m128i stepAndOne;
};

UnwrapLanes unwrapLanes(const UnwrapRow& row) {
  return {_mm_set1_ps(row.r), _mm_set1_ps(row.cx), _mm_set1_ps(row.cy),
          _mm_set1_epi32((static_cast<int32_t>(row.step) << 16) | 1)};
}

HUBVALVE_INLINE void truncatedXY(const UnwrapLanes& l, const float* cosines, const float* sines,
                                 __m128i& x, __m128i& y) {
  x = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(cosines), l.r), l.cx));
  y = _mm_cvttps_epi32(_mm_sub_ps(l.cy, _mm_mul_ps(_mm_loadu_ps(sines), l.r)));
}

HUBVALVE_INLINE __m128i pixelOffsets(const UnwrapLanes& l, __m128i x, __m128i y) {
  return _mm_madd_epi16(_mm_or_si128(x, _mm_slli_epi32(y, 16)), l.stepAndOne);
}

// Four gathered bytes to out[0], out[stride], out[2 * stride], out[3 * stride].
HUBVALVE_INLINE void gatherFour(__m128i offsets, const uchar* base, uchar* out, size_t stride) {
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(offsets));
  const uint64_t high =
      static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets)));
  out[0] = base[static_cast<uint32_t>(low)];
  out[stride] = base[low >> 32];
  out[2 * stride] = base[static_cast<uint32_t>(high)];
  out[3 * stride] = base[high >> 32];
}

// Rows whose circle lies inside the image: no bounds test, offsets go straight
// from the vector register to the byte loads, eight samples per step.
int unwrapRowInside(const UnwrapRow& row, int sampleCount, uchar* out) {
  const UnwrapLanes lanes = unwrapLanes(row);
  const uchar* base = row.base;
  const float* cosines = row.cosines;
  const float* sines = row.sines;
  const int vectorEnd = sampleCount - sampleCount % 8;
  for (int k = 0; k < vectorEnd; k += 8) {
    __m128i x0, y0, x1, y1;
    truncatedXY(lanes, cosines + k, sines + k, x0, y0);
    truncatedXY(lanes, cosines + k + 4, sines + k + 4, x1, y1);
    gatherFour(pixelOffsets(lanes, x0, y0), base, out + k, 1);
    gatherFour(pixelOffsets(lanes, x1, y1), base, out + k + 4, 1);
  }
  return vectorEnd;
}

// Rows that cross the image border. cvttps yields INT_MIN when out of range,
// so one unsigned compare per axis is the whole bounds test. Outside samples
// are pointed at pixel (0, 0) and masked to 0 afterwards, keeping the gather
// free of branches.
constexpr int kUnwrapBlock = 256;

struct BorderLanes {
  __m128i bias, colsBiased, rowsBiased;
};

HUBVALVE_INLINE __m128i maskedOffsets(const UnwrapLanes& l, const BorderLanes& b,
                                      const float* cosines, const float* sines, __m128i& inside) {
  __m128i x, y;
  truncatedXY(l, cosines, sines, x, y);
  const __m128i inX = _mm_cmplt_epi32(_mm_xor_si128(x, b.bias), b.colsBiased);
  const __m128i inY = _mm_cmplt_epi32(_mm_xor_si128(y, b.bias), b.rowsBiased);
  inside = _mm_and_si128(inX, inY);
  return pixelOffsets(l, _mm_and_si128(x, inside), _mm_and_si128(y, inside));
}

// Offsets and byte masks of one block of a multiple of 16 samples.
void blockOffsets(const UnwrapLanes& l, const BorderLanes& b, const float* cosines,
                  const float* sines, int count, int32_t* offsets, uchar* masks) {
  for (int j = 0; j < count; j += 16) {
    __m128i in[4];
    for (int q = 0; q < 4; ++q) {
      const int k = j + 4 * q;
      _mm_store_si128(reinterpret_cast<__m128i*>(offsets + k),
                      maskedOffsets(l, b, cosines + k, sines + k, in[q]));
    }
    const __m128i m = _mm_packs_epi16(_mm_packs_epi32(in[0], in[1]), _mm_packs_epi32(in[2], in[3]));
    _mm_store_si128(reinterpret_cast<__m128i*>(masks + j), m);
  }
}

int unwrapRowBorder(const UnwrapRow& row, int sampleCount, uchar* out) {
  alignas(16) int32_t offsets[kUnwrapBlock];
  alignas(16) uchar masks[kUnwrapBlock];
  const UnwrapLanes lanes = unwrapLanes(row);
  const __m128i bias = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
  const BorderLanes border{bias, _mm_xor_si128(_mm_set1_epi32(row.cols), bias),
                           _mm_xor_si128(_mm_set1_epi32(row.rows), bias)};
  const uchar* base = row.base;
  const int vectorEnd = sampleCount - sampleCount % 16;
  for (int start = 0; start < vectorEnd; start += kUnwrapBlock) {
    const int count = std::min(kUnwrapBlock, vectorEnd - start);
    blockOffsets(lanes, border, row.cosines + start, row.sines + start, count, offsets, masks);
    uchar* dst = out + start;
    for (int j = 0; j < count; ++j) {
      dst[j] = base[offsets[j]];
    }
    for (int j = 0; j < count; j += 16) {
      __m128i* d = reinterpret_cast<__m128i*>(dst + j);
      _mm_storeu_si128(d, _mm_and_si128(_mm_loadu_si128(d),
                                        _mm_load_si128(reinterpret_cast<__m128i*>(masks + j))));
    }
  }
  return vectorEnd;
}

// The samples of one tile walked ray by ray: where the rays run closer to
// horizontal, consecutive radii read neighbouring pixels of one image row,
// while walking the circle would touch a new row at every sample. Only for
// rings wholly inside the image.
void unwrapRaysInside(const UnwrapRow& tile, int outerRadius, int count, cv::Mat& dst,
                      int firstColumn) {
  const UnwrapLanes lanes = unwrapLanes(tile);
  const __m128i laneSteps = _mm_setr_epi32(0, 1, 2, 3);
  const uchar* base = tile.base;
  const size_t outStep = dst.step[0];
  const int rows = dst.rows;
  for (int k = 0; k < count; ++k) {
    const __m128 c = _mm_set1_ps(tile.cosines[k]);
    const __m128 s = _mm_set1_ps(tile.sines[k]);
    uchar* out = dst.data + firstColumn + k;
    int i = 0;
    for (; i + 4 <= rows; i += 4) {
      // Exact: float of the int radius, as the row-wise walk converts it.
      const __m128 r = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(outerRadius - i), laneSteps));
      const __m128i x = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, r), lanes.cx));
      const __m128i y = _mm_cvttps_epi32(_mm_sub_ps(lanes.cy, _mm_mul_ps(s, r)));
      gatherFour(pixelOffsets(lanes, x, y), base, out + i * outStep, outStep);
    }
    for (; i < rows; ++i) {
      UnwrapRow one = tile;
      one.r = static_cast<float>(outerRadius - i);
      unwrapRowScalar(one, k, k + 1, out - k + i * outStep);
    }
  }
}
#endif

// ringInside: every row of the strip passes circleInside, known once per call.
void unwrapRow(const UnwrapRow& row, cv::Point centre, int radius, bool ringInside, int sampleCount,
               uchar* out) {
  int done = 0;
#ifdef HUBVALVE_POLAR_SSE2
  if (ringInside || (sse2Applies(row) && circleInside(row, centre.x, centre.y, radius))) {
    done = unwrapRowInside(row, sampleCount, out);
  } else if (sse2Applies(row)) {
    done = unwrapRowBorder(row, sampleCount, out);
  }
#else
  (void)centre;
  (void)radius;
  (void)ringInside;
#endif
  if (done < sampleCount) {
    unwrapRowScalar(row, done, sampleCount, out);
  }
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
  UnwrapRow row{
      src.data,          src.step[0], readableCols(src), readableRows(src), trig.cosines.data(),
      trig.sines.data(), 0.0f,        float(centre.x),   float(centre.y)};
  // Each row segment of a tile is written in memory order.
#ifdef HUBVALVE_POLAR_SSE2
  const bool inside = ringInside(row, centre, innerRadius, outerRadius);
#else
  const bool inside = false;
#endif
  const bool wideRingInside = inside && row.step >= kWideRowStep;
  const int tileWidth = wideRingInside ? kWideRowColumnTile : kColumnTile;
  for (int first = 0; first < sampleCount; first += tileWidth) {
    const int count = std::min(tileWidth, sampleCount - first);
    row.cosines = trig.cosines.data() + first;
    row.sines = trig.sines.data() + first;
#ifdef HUBVALVE_POLAR_SSE2
    if (wideRingInside && std::abs(row.cosines[0]) > std::abs(row.sines[0])) {
      unwrapRaysInside(row, outerRadius, count, dst, first);
      continue;
    }
#endif
    for (int i = 0; i < dst.rows; ++i) {
      const int radius = outerRadius - i;
      row.r = static_cast<float>(radius);
      unwrapRow(row, centre, radius, inside, count, dst.ptr<uchar>(i) + first);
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
  if (cosTab == nullptr || sinTab == nullptr ||
      (direction != kRaysOutward && direction != kRaysInward)) {
    return;
  }
  const bool outward = direction == kRaysOutward;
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
