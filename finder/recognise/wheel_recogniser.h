// Which taught wheel type a camera image shows, and where its valve is.
//
// A ModelLibrary is built once from the taught models of a line. Building it
// turns every model's baseImage into a rotation-free ring signature
// (finder/recognise/wheel_signature.h), prepares a ValveMatcher per model and scores the
// models' signatures against each other; those cross-scores set the floors
// below which the library names no type (docs/recognition.md).
//
// recognise(), for one 8-bit gray camera image:
//  1. settles the wheel's centre (given and refined, keeping the given one
//     beside it, or found), once for all models;
//  2. reads the wheel's ring once per centre and scores every model's
//     signature against it at its best rotation and scale; a library of
//     more than 20 models first bounds every model's score without a
//     transform (quickScoreBound, then signatureScoreBound for the models
//     near the top) and matches exactly only the models whose bound reaches
//     the ones that decide;
//  3. locates the valve with the models in order of ring score, skipping those
//     whose ring score cannot come within the needed lead of the best score so
//     far (a model's score is its ring score less a penalty for a valve that is
//     weak, missing, or not where the ring's rotation puts the taught valve),
//     and compares the ring once more at fine resolution (ring_appearance.h);
//  4. names the best model, or none ("unknown") when its ring, fine ring or
//     valve score is below its floor (the model's own, verdict_floors.h), its
//     valve is misplaced, or its lead over the runner-up is too small for how
//     alike the two models' rings are;
//  5. reports the named model's valve only when it stands clear of the model's
//     other spoke-period places (Recognition::valveClear); found() is the verdict.
// With RecogniseOptions::onlyModel one model is judged alone, on what the
// caller acts on: the valve (its score and lead against the model's own floors,
// its place within the spoke period) and the wheel's plain geometry (the spoke
// count, the spokes' widths along the radius, the size within
// kNamedScaleTolerance). About a centre the caller gives, the ring and fine
// ring scores are reported beside it (Recognition::typeCheck) and refuse
// nothing: fixed lights on a turning wheel and a perspective camera change a
// face's look, not its spokes or its valve. They decide again about a centre
// found in the image, for a model cut out of its teach image (which about a
// found centre is refused alone), and with minSignatureScore set.
//
// The ring tells spoke count, shape and size apart; the valve's place against
// the ring's rotation tells apart types that differ only in where the valve
// sits between the spokes. Scores lie in [-1, 1] before penalties (1: perfect
// fit); margins are differences of scores. A model without classification
// images takes its wheel from its teach image (teach_image_base.h); one with
// neither, or of another image size than the camera image, cannot be scored:
// it scores -1.
//
// Thread safety: a built library is immutable; recognise() and every other
// const member may run on any number of threads at once.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "finder/locate/valve_finder.h"
#include "finder/recognise/verdict_floors.h"
#include "finder/store/taught_model.h"

namespace hubvalve {

// How far the ring's scale may lie off the wheel's true size (radial spokes
// look much alike a few percent larger or smaller): before the valve measures
// the size, only what lies beyond it counts against a model.
constexpr double kRingScaleError = 0.03;

// How far a model judged alone (named, or a library of one) may lie off its
// taught size: a tenth, the most a line's wheels of one type vary by, and the
// valve's measure of the size is good to about one and a half percent.
constexpr double kNamedScaleTolerance = 0.10 + 0.015;

// Floors of recognition. ModelLibrary::thresholds() holds the ones derived from
// the library; RecogniseOptions overrides any of them.
struct RecognitionThresholds {
  double minSignatureScore = 0.9;  // least ring signature score of the named model
  double minValveScore = 0.35;     // least valve score findValve gives the named model
  double placeToleranceDeg = 3.0;  // valve place error against the ring that costs nothing
  // Least lead of the named model's score over the runner-up's, as a share of
  // how unlike the two models' rings are: marginShare * (1 - crossScore(best,
  // runnerUp)), kept within [minMargin, maxMargin].
  double marginShare = 0.25;
  double minMargin = 0.005;
  double maxMargin = 0.05;
  // Size and spokes (sizeAndShapePenalty): a wheel more than scaleTolerance
  // larger or smaller than the model was taught, or whose spokes' widths along
  // the radius lie further than maxSpokeWidthDistance from the model's
  // (spokeWidthDistance, wheel_signature.h), is not that model.
  double scaleTolerance = 0.03;
  double maxSpokeWidthDistance = 0.15;
};

struct RecogniseOptions {
  // Overrides of the floors; without them a model alone (onlyModel) is held to
  // its own floors (finder/recognise/verdict_floors.h), a model among several to the
  // library's (thresholds()) and its own valve margin floor. A minSignatureScore
  // set here refuses a model alone too (its type check then decides).
  std::optional<double> minSignatureScore;
  std::optional<double> minValveScore;
  std::optional<double> placeToleranceDeg;
  std::optional<double> marginShare;
  std::optional<double> minMargin;
  std::optional<double> maxMargin;
  std::optional<double> scaleTolerance;
  std::optional<double> maxSpokeWidthDistance;
  std::optional<double> minValveMargin;  // least lead of the valve over the other spoke places
  int maxLocated = 8;                    // at most this many models are located per image (>= 1)
  // Every model's score exact (ModelStanding::exact), however large the
  // library: the same verdict, best and runner-up either way, at the cost of
  // matching every model exactly.
  bool exactScores = false;
  // >= 0: only this model is a candidate (a library of one, or a model named);
  // it is judged on its valve against its own floors and on plain geometry
  // (see the top of this file); scaleTolerance does not apply to it.
  int onlyModel = -1;
};

// Why an answer is "not found", as a short fixed text (docs/find.md).
namespace verdict_why {
constexpr const char* kNoWheel = "no wheel";  // no centre: none found, or off the image
constexpr const char* kNotTaughtType = "not a taught type";  // below the type score floor
constexpr const char* kTypesTooAlike = "types too alike";    // too small a lead over the runner-up
constexpr const char* kNoValve = "no valve";                 // the valve finder placed none
constexpr const char* kValveWeak = "valve weak";             // valve score below its floor
constexpr const char* kValveMisplaced = "valve misplaced";   // not where the ring puts it
constexpr const char* kValveAmbiguous = "valve ambiguous";   // no clear lead over the other places
constexpr const char* kImageUnusable = "image unusable";     // the image could not be searched
// The centre found is the rim's or tyre's outline's, not the hub's: the valve is withheld.
constexpr const char* kHubUnseen = "hub not seen";
}  // namespace verdict_why

// One model's standing in a recognition.
struct ModelStanding {
  int modelIndex = -1;         // index into the library
  double signatureScore = -1;  // ring signature at its best rotation, [-1, 1]; -1: not scorable
  double rotationDeg = 0;      // that rotation of the image against the teach image, [0, 360)
  // The further view of the type (TaughtModel::views) whose ring matched best,
  // its rotation turned back to the teach image's; -1: the teach image's.
  int view = -1;
  // Image wheel over the model's taught size: the ring's best scale, replaced
  // by the located valve's when the valve was found (searched within
  // kHintScaleSlack of the ring's); the size is judged by the valve's when it
  // lies within kRingScaleError of the ring's, else by the ring's less that error.
  double scale = 1;
  double ringScale = 1;            // the ring's best scale
  double spokeWidthDistance = -1;  // at that scale; -1: too few rows with spokes to say
  double appearance =
      -1;                // located: the fine ring score there (finder/recognise/ring_appearance.h)
  bool located = false;  // the valve finder ran with this model
  bool valveFound = false;  // ... and found a valve
  double valveScore = -1;   // its score when found
  // Where the valve was found minus where the ring's rotation puts the taught
  // valve, degrees, wrapped into half a spoke period either way.
  double placeErrorDeg = 0;
  // True when signatureScore and score come from the model's own match;
  // false: the bound the model was ranked by (quickScoreBound or
  // signatureScoreBound in finder/recognise/wheel_signature.h, at least the
  // exact score), left so
  // because the library held more than 20 candidates and the model stayed
  // below the ones that decide.
  bool exact = false;
  // signatureScore less the size and spoke penalty (0 within the tolerances,
  // up to 1 each beyond them), and when located less the valve's penalty (0
  // for a valve found where the model keeps it with at least minValveScore; up
  // to 1 for a misplaced valve, plus the valve score's shortfall; 2 for no
  // valve). Not located: the most it could have reached.
  double score = -1;
};

// What the type check (ring signature and fine ring scores against their
// floors) makes of the best fit. Among several models it decides the type;
// for a model named (or a library of one) it is reported beside the verdict,
// which then stands on the valve and the wheel's plain geometry.
struct TypeCheck {
  bool judged = false;          // a model was located and scored
  double score = -1;            // ring signature score, [-1, 1]
  double floor = -1;            //   its floor
  double appearance = -1;       // fine ring score, [-1, 1]
  double appearanceFloor = -2;  //   its floor (-2: not judged, among several models)
  bool agrees = false;          // both at or above their floors
  std::string reason;           // empty when it agrees; else the first score below its floor
};

struct Recognition {
  int modelIndex = -1;     // the named model; -1: unknown
  int bestIndex = -1;      // best combined score, named or not; -1 when nothing could be scored
  int runnerUpIndex = -1;  // second in the ranking; -1 with fewer than two models
  double score = -1;       // combined score of bestIndex
  double scale = 1;        // image wheel over bestIndex's taught size (ModelStanding::scale)
  double margin = 0;       // score of bestIndex minus that of runnerUpIndex (score + 1 without one)
  std::vector<double> scores;  // ModelStanding::score per model, library order (see its `exact`)
  std::vector<ModelStanding> ranking;     // every model, best first
  std::optional<ValveFind> find;          // the valve as bestIndex places it (also when unknown)
  std::optional<ValveFind> runnerUpFind;  // the valve as runnerUpIndex places it, when located
  cv::Point2d centre;                     // wheel centre used for the best model
  CentreSource centreSource = CentreSource::kGiven;
  double centreEdgeUsed = -1;  // WheelCircle::edgeUsed of the centre; -1: used as given
  // The named model's valve leads the model's other spoke-period places by at
  // least its margin floor: `find` may be acted on. False: the valve is not
  // reported (the model still is), reason kValveAmbiguous.
  bool valveClear = false;
  TypeCheck typeCheck;  // the type check's opinion of bestIndex
  int spokesSeen = 0;   // judged alone: the spokes the ring shows (spoke_count.h); 0: none told
  std::string why;      // empty when found; otherwise the one-line cause, with the numbers
  std::string reason;   // empty when found; otherwise one of verdict_why
  // The verdict: a model named and its valve clear.
  bool found() const { return modelIndex >= 0 && valveClear; }
};

class ModelLibrary {
 public:
  // Prepares signatures, matchers and thresholds; models keep their order. A
  // model without a baseImage gets one cut out of its workingTeachImage
  // (teach_image_base.h); one without either stays in the library (located by
  // its templates when named) but is never recognised; warnings() says which.
  explicit ModelLibrary(std::vector<TaughtModel> models);
  // The same library, made faster after a change: a model that holds the same
  // baseImage pixels as one of `previous` (the same read of its folder, shared
  // cv::Mat data) takes that one's signature, matcher and cross scores instead
  // of computing them again. Preparing runs on up to 8 threads either way.
  ModelLibrary(std::vector<TaughtModel> models, const ModelLibrary& previous);
  ~ModelLibrary();
  ModelLibrary(ModelLibrary&&) noexcept;
  ModelLibrary& operator=(ModelLibrary&&) noexcept;
  ModelLibrary(const ModelLibrary&) = delete;
  ModelLibrary& operator=(const ModelLibrary&) = delete;

  int size() const;
  const TaughtModel& model(int index) const;
  const ValveMatcher& matcher(int index) const;
  // Index of the model of that name, -1 when none.
  int indexOf(const std::string& name) const;
  // One line per model that cannot be recognised: "<name>: <cause>".
  const std::vector<std::string>& warnings() const;

  // Floors derived from the library's own models (docs/recognition.md).
  const RecognitionThresholds& thresholds() const;
  // Model `index`'s own floors, beside the library's nearest other model;
  // drawn once, the first time they are asked for (thread-safe), and kept:
  // read where they are stored for the model's content, else derived and
  // stored (finder/recognise/floors_store.h).
  // A default ModelFloors for an index off the library.
  ModelFloors floors(int index) const;
  // Whether model `index`'s own floors were asked for (and made) in this
  // library or one it lent them to.
  bool floorsMade(int index) const;
  // Signature score of model a against model b at their best relative rotation;
  // -1 when either has no signature; 1 for a == b.
  double crossScore(int a, int b) const;

  // The share by which the camera's perspective shifts a valve found in an
  // image of `imageSize` (finder/locate/valve_perspective.h), pooled over the
  // models' recorded teaches; every valve recognise() reports is moved by it.
  // 0 when no model of that image size recorded its teach.
  double perspectiveShare(cv::Size imageSize) const;

  // The wheel's size in `gray` over model `index`'s taught size, from the
  // ring about `centre` (matchSignatureScaled): a hint for the valve finder
  // (FindOptions::scaleHint). 0 when the model has no signature, is of another
  // image size or the ring cannot be read.
  double ringScale(int index, const cv::Mat& gray, cv::Point2d centre) const;

  // Ranks the models for `gray` (CV_8UC1) and names the best one or none. Never
  // throws; an unusable image, an empty library or no centre gives modelIndex
  // -1 with the cause in why.
  Recognition recognise(const cv::Mat& gray, const FindOptions& options,
                        const RecogniseOptions& settings = {}) const;

 private:
  Recognition recogniseUnchecked(const cv::Mat& gray, const FindOptions& options,
                                 const RecogniseOptions& settings) const;
  double neededLead(int best, int runnerUp, const RecognitionThresholds& floors) const;
  std::string unknownCause(const ModelStanding& best, const Recognition& r, double needed,
                           const RecognitionThresholds& floors, bool named, bool typeDecides,
                           std::string& reason) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hubvalve
