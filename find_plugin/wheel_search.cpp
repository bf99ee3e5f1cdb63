#include "find_plugin/wheel_search.h"

#include <algorithm>

namespace hubvalve {

namespace {

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Library indices of the candidates, or empty with `why`.
std::vector<int> candidateModels(const ModelLibrary& library, const std::string& name,
                                 cv::Size imageSize, std::string& why) {
  std::vector<int> picked;
  if (name.empty()) {
    for (int i = 0; i < library.size(); ++i) {
      picked.push_back(i);
    }
  } else if (library.indexOf(name) >= 0) {
    picked.push_back(library.indexOf(name));
  }
  if (picked.empty()) {
    why = name.empty() ? "the model library holds no model"
                       : "the model library holds no model \"" + name + "\"";
    return picked;
  }
  for (int i : picked) {
    if (library.model(i).imageSize != imageSize) {
      why = "model \"" + library.model(i).name + "\" was taught on " +
            sizeText(library.model(i).imageSize) + " images, this image is " + sizeText(imageSize);
      picked.clear();
      return picked;
    }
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
  result.score = recognition.score;
  result.margin = recognition.margin;
  if (!recognition.ranking.empty() && recognition.bestIndex >= 0) {
    result.typeScore = recognition.ranking.front().signatureScore;
    result.appearance = recognition.ranking.front().appearance;
  }
  if (settings.onlyModel >= 0) {
    result.bestIndex = settings.onlyModel;
    result.margin = recognition.find ? recognition.find->margin : 0.0;
  } else {
    result.scores = std::move(recognition.scores);
  }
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
  result = WheelSearchResult();
  if (gray.empty() || gray.type() != CV_8UC1 || gray.dims != 2) {
    why = "the camera image is empty or not 8-bit gray";
    return false;
  }
  const std::vector<int> picked = candidateModels(library, options.modelName, gray.size(), why);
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
  if (options.minMargin) {
    settings.maxMargin = std::max(*options.minMargin, library.thresholds().maxMargin);
  }
  // One candidate is judged against its own floors as a library of one.
  settings.onlyModel = picked.size() == 1 ? picked.front() : -1;
  recogniseAmong(gray, library, findOptions, settings, result);
  return true;
}

}  // namespace hubvalve
