/*
 * Picks the taught models that may compete for an image, runs the library's recognition and
 * flattens its answer into one result. searchWheel checks the image, collects the candidates,
 * turns the caller's overrides into recognition settings and hands over to recogniseAmong. Whether
 * settings.onlyModel is set decides between judging one model and ranking several, and the result
 * is filled differently for each. A false return means no search took place; a wheel that fits no
 * model still returns true, with found left false.
 */
#include "find_plugin/wheel_search.h"

#include <algorithm>

namespace hubvalve {

namespace {

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string otherSizeText(const TaughtModel& model, cv::Size imageSize) {
  return "model \"" + model.name + "\" was taught on " + sizeText(model.imageSize) +
         " images, this image is " + sizeText(imageSize);
}

// Library indices of the candidates, or empty with `why`. Without a name, a
// model of another image size is left out (named in `leftOut`) and the rest
// still search; a named one of another size refuses the search.
std::vector<int> candidateModels(const ModelLibrary& library, const std::string& name,
                                 cv::Size imageSize, std::vector<std::string>& leftOut,
                                 std::string& why) {
  // searchWheel returns false on an empty list and passes `why` on as it stands, so each path that
  // picks nothing has to set it.
  std::vector<int> picked;
  if (!name.empty()) {
    const int index = library.indexOf(name);
    if (index < 0) {
      why = "the model library holds no model \"" + name + "\"";
    } else if (library.model(index).imageSize != imageSize) {
      why = otherSizeText(library.model(index), imageSize);
    } else {
      picked.push_back(index);
    }
    return picked;
  }
  for (int i = 0; i < library.size(); ++i) {
    if (library.model(i).imageSize == imageSize) {
      picked.push_back(i);
    } else {
      leftOut.push_back(otherSizeText(library.model(i), imageSize) + ": left out");
    }
  }
  // The empty library is tested first because the next message quotes model(0) as its example.
  if (library.size() == 0) {
    why = "the model library holds no model";
  } else if (picked.empty()) {
    why = "no model of the library was taught on " + sizeText(imageSize) + " images (" +
          otherSizeText(library.model(0), imageSize) + ")";
  }
  return picked;
}

void recogniseAmong(const cv::Mat& gray, const ModelLibrary& library, const FindOptions& options,
                    const RecogniseOptions& settings, WheelSearchResult& result) {
  Recognition recognition = library.recognise(gray, options, settings);
  result.recognised = settings.onlyModel < 0;
  result.found = recognition.found();
  result.modelIndex = recognition.modelIndex;
  result.valveClear = recognition.valveClear;
  result.bestIndex = recognition.bestIndex;
  result.runnerUpIndex = recognition.runnerUpIndex;
  // Penalties can take the combined score below -1; the published range is [-1, 1].
  result.score = std::clamp(recognition.score, -1.0, 1.0);
  result.margin = recognition.margin;
  result.scale = recognition.scale;
  // The first ranking entry is read as bestIndex's standing. With no ranking, typeScore and
  // appearance keep their -1.
  if (!recognition.ranking.empty() && recognition.bestIndex >= 0) {
    result.typeScore = recognition.ranking.front().signatureScore;
    result.appearance = recognition.ranking.front().appearance;
  }
  // With one candidate, bestIndex names it even when it was not found, so the scores can still be
  // tied to a model. This block overrides the general copies above.
  if (settings.onlyModel >= 0) {
    result.bestIndex = settings.onlyModel;
    result.margin = recognition.find ? recognition.find->margin : 0.0;
  } else {
    result.scores = std::move(recognition.scores);
    for (double& s : result.scores) {
      s = std::clamp(s, -1.0, 1.0);
    }
    result.boundScore.assign(result.scores.size(), 0);
    // A model missing from the ranking keeps 0, so its score reads as exact.
    for (const ModelStanding& s : recognition.ranking) {
      result.boundScore[static_cast<size_t>(s.modelIndex)] = !s.exact;
    }
  }
  result.typeCheck = std::move(recognition.typeCheck);
  result.spokesSeen = recognition.spokesSeen;
  result.find = std::move(recognition.find);
  result.runnerUpFind = std::move(recognition.runnerUpFind);
  result.why = std::move(recognition.why);
  result.reason = std::move(recognition.reason);
}

}  // namespace

int backgroundModelIndex(const ModelLibrary& library, const std::string& modelName) {
  if (modelName.empty()) {
    return library.size() > 0 ? 0 : -1;
  }
  return library.indexOf(modelName);
}

bool searchWheel(const cv::Mat& gray, const ModelLibrary& library,
                 const WheelSearchOptions& options, WheelSearchResult& result, std::string& why) {
  // Reset before any check, so a refused search leaves defaults and not the answer of an earlier
  // call.
  result = WheelSearchResult();
  if (gray.empty() || gray.type() != CV_8UC1 || gray.dims != 2) {
    why = "the camera image is empty or not 8-bit gray";
    return false;
  }
  std::vector<std::string> leftOut;
  const std::vector<int> picked =
      candidateModels(library, options.modelName, gray.size(), leftOut, why);
  if (picked.empty()) {
    return false;
  }
  FindOptions findOptions;
  findOptions.centre = options.centre;
  findOptions.background = options.background;
  RecogniseOptions settings;
  settings.minSignatureScore = options.minScore;
  settings.minMargin = options.minMargin;
  settings.minValveMargin = options.minMargin;
  // Keeps maxMargin from falling below the floor asked for: with a library maximum of 0.2, an
  // override of 0.3 raises it to 0.3 and one of 0.1 leaves 0.2.
  if (options.minMargin) {
    settings.maxMargin = std::max(*options.minMargin, library.thresholds().maxMargin);
  }
  settings.scaleTolerance = options.scaleTolerance;
  // One candidate (named, or a library of one) is judged against its own
  // floors alone. A library of several models recognises even when only one
  // is of this size: it may still be none of them.
  if (picked.size() == 1 && (!options.modelName.empty() || library.size() == 1)) {
    // This is a library index, not a position in `picked`. With five models of which one has this
    // image size and no name given, it stays unset and the result counts as recognised.
    settings.onlyModel = picked.front();
  }
  recogniseAmong(gray, library, findOptions, settings, result);
  result.leftOut = std::move(leftOut);
  return true;
}

}  // namespace hubvalve
