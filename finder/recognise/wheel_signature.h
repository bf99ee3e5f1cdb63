// Rotation-free ring signatures of wheels, for telling wheel types apart.
//
// A wheel's ring (from the hub to the tyre) is read as rows of kRingCells
// cells around the centre, each cell the mean grey of the pixels in it; every
// row keeps its angular spectrum. Turning the wheel only shifts the phases of
// these spectra, so comparing two rings at their best relative rotation is one
// cross-spectrum summed over the rows and one inverse transform.
//
// Angle convention: cell c of a row lies at c * 360 / kRingCells degrees,
// counter-clockwise on screen from +x, at (cx + r cos a, cy - r sin a).
// A rotation of +d degrees turns a wheel counter-clockwise on screen.
//
// The model side is read from a teach run's baseImage: the wheel cut out at a
// width of 416 for the whole camera image, brightness-standardised and divided
// by its mean at each radius over the ring 0.178 .. 0.425 of its rows. The
// image side repeats those two normalisations per model (see matchSignature),
// so gain, offset and a radial fall-off of the light do not change a score.
// Harmonics below kFirstHarmonic are left out of every comparison: they hold
// the light's slope across the wheel and a centre a few pixels off, not the type.
//
// All arithmetic is float except the score sums (double).
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hubvalve {

constexpr int kRingCells = 256;    // cells a row, 1.40625 degrees each
constexpr int kFirstHarmonic = 3;  // lowest angular harmonic compared
constexpr int kHarmonicCount =
    46;  // harmonics kFirstHarmonic .. kFirstHarmonic + kHarmonicCount - 1
constexpr int kSignatureRows = 20;  // rows of a model's signature

// Angular spectra of ring rows. spectrum: rows x kHarmonicCount CV_32FC2 (re, im);
// meanGrey and radiusPx one value a row, radii increasing.
struct RingSpectra {
  std::vector<float> radiusPx;      // camera pixels
  std::vector<float> meanGrey;      // mean of the row's cells
  std::vector<float> greyVariance;  // variance of the row's cells about meanGrey
  // Share of the row's turn brighter than halfway between its dark and bright
  // cells (10th and 90th percentiles), [0, 1]: spokes' angular width times the
  // count / 360. And that spread (bright minus dark percentile, the row's own
  // grey units): rows with little of it hold no spoke pattern.
  std::vector<float> brightShare;
  std::vector<float> brightSpread;
  std::vector<float> brightRuns;  // bright stretches of the row (a twin spoke's arms count apart)
  cv::Mat spectrum;
  // Image side: the cells the spectra were taken from, rows x kRingCells CV_32F
  // mean grey (kept for ringInWheelFrame); empty on a model's rows.
  cv::Mat cells;
};

// A model's signature: its ring as rows at fixed fractions of its wheel radius.
struct WheelSignature {
  bool valid = false;
  // > 0: rows compared in the wheel's own frame over a spoke period of
  // 360 / spokeCount degrees (finder/recognise/wheel_frame.h), the image's
  // rows likewise (RingFrames); 0: rows as read.
  int spokeCount = 0;
  float wheelRadiusPx = 0;  // radius of the cut-out wheel in camera pixels
  float ringInnerPx = 0;    // the ring the teach run normalised over, camera pixels
  float ringOuterPx = 0;
  float cameraPerTeachPx = 1;    // camera pixels a baseImage pixel
  RingSpectra rows;              // kSignatureRows rows, meanGrey unused
  std::vector<float> rowWeight;  // area weight a row
  double energy = 0;             // weighted spectral energy over the compared harmonics
};

// Builds the signature from a teach run's baseImage (CV_32FC1, square-ish,
// at least 32 x 32) for camera images `teachImageSize`, its rows in the
// wheel's frame over the period of `spokeCount` spokes (0: as read; the
// model's barNum for a line, so that the lights fixed in the teach image and
// in the camera's do not count). false with a one-line cause for an unusable
// image (wrong type, too small, no structure, not finite).
bool makeWheelSignature(const cv::Mat& baseImage, cv::Size teachImageSize,
                        WheelSignature& signature, std::string& why, int spokeCount = 0);

// Geometric ladder of ring radii on which a camera image is read: row j at
// firstRadiusPx * ratio^j, j in [0, count).
struct RingLadder {
  float firstRadiusPx = 0;
  float ratio = 1.03f;
  int count = 0;
  float radius(int j) const;
  // Fractional row of a radius (may fall outside [0, count - 1]).
  float rowOf(float radiusPx) const;
};

// The ladder that covers every signature's rows and ring, or count 0 when none is valid.
RingLadder ladderFor(const std::vector<const WheelSignature*>& signatures);

// Reads rows [firstRow, lastRow] of `ladder` from `gray` (CV_8UC1) around
// `centre` (image pixels); cells average up to 4 x 4 pixels; pixels off the
// image read as the nearest border pixel. Rows outside the range are left
// zero. An empty image or a ladder without rows gives empty spectra.
void readRingSpectra(const cv::Mat& gray, cv::Point2d centre, const RingLadder& ladder,
                     RingSpectra& out);

// The ring's rows in the wheel's frame over the period of `spokeCount` spokes
// (wheel_frame.h): spectra from the filtered cells; radii, mean grey,
// variance and the bright shares (spoke widths) as read. spokeCount <= 0 or a
// ring without cells: a copy.
RingSpectra ringInWheelFrame(const RingSpectra& ring, int spokeCount);

// Best rotation of a model against a ring.
struct SignatureMatch {
  double score = -1;       // normalised cross-correlation at the best rotation, [-1, 1]
  double rotationDeg = 0;  // the image is the model turned by this much, [0, 360)
};

// Scores `model` against a ring read from a camera image on `ladder`.
// Rows of the model outside the ladder count as missing (they lower the score).
SignatureMatch matchSignature(const WheelSignature& model, const RingSpectra& image,
                              const RingLadder& ladder);

// The same with the model drawn `scale` times as large about its centre (its
// rows and ring read at scaled radii): a wheel of another size is compared at its own.
SignatureMatch matchSignatureAt(const WheelSignature& model, const RingSpectra& image,
                                const RingLadder& ladder, double scale);

// The model's best scale against a ring, within kScaleSearchSteps ladder steps
// either way (ratio^k, k integer, then a parabola through the best three).
constexpr int kScaleSearchSteps = 4;
struct ScaledMatch {
  SignatureMatch match;  // at `scale`
  double scale = 1.0;    // image wheel over the taught one
};
ScaledMatch matchSignatureScaled(const WheelSignature& model, const RingSpectra& image,
                                 const RingLadder& ladder);

// At least matchSignatureScaled(model, image, ladder).match.score, without a
// transform: at each of the search's scales the cross spectrum's magnitudes
// summed over the harmonics (no rotation can line them up better), the most
// of them plus kScaleRefinementSlack for the refined scale between two of
// them; at most 1. -1 when the ring cannot be compared at any scale. About
// half a scaled match's work: a library of many models ranks by it and matches
// exactly only the models it leaves near the top.
constexpr double kScaleRefinementSlack = 0.02;
double signatureScoreBound(const WheelSignature& model, const RingSpectra& image,
                           const RingLadder& ladder);

// The same bound for many models against one ring, without a model's work
// repeated for each ring or a ring's for each model. A BoundPlan holds where
// the model's rows and ring fall on the ladder at each of the search's scales
// (as matchSignatureScaled reads them) and its spectra laid out for the
// compare; a BoundRing holds a ring's spectra so laid out and each row's
// energy, and each pair of neighbouring rows' shared energy, over the compared
// harmonics (an interpolated row's energy without its harmonics). The sums
// run in float over a row's harmonics and in another order than the exact
// match's: the bound moves by about 1e-6, far inside kScaleRefinementSlack.
// A row's harmonics padded with zeros to a multiple of 8: the compare's loop
// has no remainder, so the compiler's cheapest vectoriser takes it.
constexpr int kBoundLanes = (kHarmonicCount + 7) / 8 * 8;
struct BoundPlan {
  struct AtScale {
    float scale = 1;
    int ringFirst = 0, ringLast = -1;  // ladder rows inside the model's ring at this scale
    std::vector<int> row;              // per model row: the ladder row below it; -1: off the ladder
    std::vector<float> fraction;       // its share of the row above
  };
  bool valid = false;
  int ladderRows = 0;
  double energy = 0;            // WheelSignature::energy
  std::vector<float> weight;    // per model row
  std::vector<float> re, im;    // model rows x kBoundLanes
  std::vector<AtScale> scales;  // ratio^k, k = -kScaleSearchSteps .. kScaleSearchSteps
  // For quickScoreBound: the harmonics that hold most of the model's energy
  // (indices into a row's harmonics), its rows' spectra at them (rows x
  // leading.size()), and the model's weighted energy at the other harmonics.
  std::vector<int> leading;
  std::vector<float> leadRe, leadIm;
  double offLeadEnergy = 0;
};
BoundPlan makeBoundPlan(const WheelSignature& model, const RingLadder& ladder);

struct BoundRing {
  int rows = 0;
  std::vector<float> re, im;       // rows x kBoundLanes
  std::vector<double> energy;      // per row: sum of |spectrum|^2
  std::vector<double> nextEnergy;  // per row: sum of Re(spectrum x conj(next row's))
  std::vector<float> meanGrey;
  // Running sums over the rows before each (rows + 1 entries) of radius,
  // radius x mean grey and radius x (variance + mean grey^2): the ring's
  // level over any rows in a few operations.
  std::vector<std::array<double, 3>> ringSums;
};
BoundRing makeBoundRing(const RingSpectra& ring);

// signatureScoreBound(model, ring, ladder) for the model's plan on that ladder
// and the ring read on it; -1 when the ring was not read on the plan's ladder.
double signatureScoreBound(const BoundPlan& model, const BoundRing& ring);

// At least signatureScoreBound(model, ring) (to rounding, which
// kScaleRefinementSlack covers), at a fraction of its work: the cross
// spectrum at the model's leading harmonics only, the rest bounded by the
// two sides' energies there (Cauchy-Schwarz). Loose for a ring like the
// model, tight enough to set aside the many rings unlike it; a large library
// ranks by it first. -1 as signatureScoreBound.
constexpr double kLeadingEnergyShare = 0.85;  // leading harmonics hold at least this much
constexpr int kMostLeadingHarmonics = 12;
double quickScoreBound(const BoundPlan& model, const BoundRing& ring);

// One ring read and its wheel-frame versions, each also laid out for the
// bound, made the first time a model of that spoke count asks (a library's
// models share a few spoke counts). Not for sharing between threads: the
// accessors fill a cache.
class RingFrames {
 public:
  RingFrames() = default;
  explicit RingFrames(RingSpectra raw) { raw_.ring = std::move(raw); }
  const RingSpectra& raw() const { return raw_.ring; }
  // The ring as `model` compares it (WheelSignature::spokeCount).
  const RingSpectra& forModel(const WheelSignature& model) { return frameFor(model).ring; }
  // That ring as signatureScoreBound(BoundPlan, BoundRing) takes it.
  const BoundRing& boundFor(const WheelSignature& model);

 private:
  struct Frame {
    int spokeCount = 0;
    RingSpectra ring;
    std::unique_ptr<BoundRing> bound;  // made on the first bound asked for
  };
  Frame& frameFor(const WheelSignature& model);
  Frame raw_;
  std::deque<Frame> frames_;  // a deque: references stay valid
};

// How unlike the model's spokes the image's are, at `scale`: the median over
// the rows both hold spokes on (their bright spread at least kMinSpreadShare
// of the wheel's most contrasted row, and well above the cells' noise) of
// |log(image bright share / model bright share)|. 0: the same widths at every
// radius; log 1.3 = 0.26 for spokes 30 % wider. Straight against tapered, single against twin give
// widths whose ratio changes along the radius. -1 when fewer than 3 rows
// hold spokes on both sides; rows where the model's bright stretches or the
// dark ones between them are narrower than kMinResolvedTeachPx
// baseImage pixels are left out: there the cut-out's resolution and the
// camera's blur (a baseImage pixel or so either way) set the width, not the wheel.
constexpr double kMinSpreadShare = 0.5;
constexpr double kMinResolvedTeachPx = 6.0;
double spokeWidthDistance(const WheelSignature& model, const RingSpectra& image,
                          const RingLadder& ladder, double scale);

// A ladder widened so every model can be read between (1 - margin) and (1 +
// margin) times its taught size.
RingLadder widenedLadder(const RingLadder& ladder, double margin);

// The ladder a camera image is read on for `signatures`: wide enough for every
// one at the largest and smallest scale matchSignatureScaled searches.
RingLadder scaleSearchLadder(const std::vector<const WheelSignature*>& signatures);

// Scores two signatures against each other (both already normalised).
SignatureMatch matchSignatures(const WheelSignature& a, const WheelSignature& b);

}  // namespace hubvalve
