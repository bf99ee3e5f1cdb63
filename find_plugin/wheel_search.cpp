#include "find_plugin/wheel_search.h"

#include <algorithm>

namespace hubvalve {

namespace {

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Library indices of the candidates, or empty with `why`.
std::vector<size_t> candidateModels(const std::vector<ValveMatcher>& library,
                                    const std::string& name, cv::Size imageSize, std::string& why) {
  std::vector<size_t> picked;
  for (size_t i = 0; i < library.size(); ++i) {
    if (name.empty() || library[i].model().name == name) {
      picked.push_back(i);
    }
  }
  if (picked.empty()) {
    why = name.empty() ? "the model library holds no model"
                       : "the model library holds no model \"" + name + "\"";
    return picked;
  }
  for (size_t i : picked) {
    if (library[i].model().imageSize != imageSize) {
      why = "model \"" + library[i].model().name + "\" was taught on " +
            sizeText(library[i].model().imageSize) + " images, this image is " +
            sizeText(imageSize);
      picked.clear();
      return picked;
    }
  }
  return picked;
}

CandidateFind findWith(const cv::Mat& gray, const ValveMatcher& matcher, size_t index,
                       const WheelSearchOptions& options) {
  CandidateFind candidate;
  candidate.model = index;
  FindOptions findOptions;
  findOptions.centre = options.centre;
  if (options.background) {
    findOptions.background = options.background(matcher.model());
  }
  candidate.found = matcher.find(gray, findOptions, candidate.find, candidate.why);
  return candidate;
}

}  // namespace

bool searchWheel(const cv::Mat& gray, const std::vector<ValveMatcher>& library,
                 const WheelSearchOptions& options, WheelSearchResult& result, std::string& why) {
  result = WheelSearchResult();
  if (gray.empty() || gray.type() != CV_8UC1 || gray.dims != 2) {
    why = "the camera image is empty or not 8-bit gray";
    return false;
  }
  const std::vector<size_t> picked = candidateModels(library, options.modelName, gray.size(), why);
  if (picked.empty()) {
    return false;
  }
  std::vector<size_t> found;
  for (size_t index : picked) {
    result.candidates.push_back(findWith(gray, library[index], index, options));
    if (result.candidates.back().found) {
      found.push_back(result.candidates.size() - 1);
    }
  }
  // Highest score first; ties keep library order so a run is repeatable.
  std::stable_sort(found.begin(), found.end(), [&](size_t a, size_t b) {
    return result.candidates[a].find.score > result.candidates[b].find.score;
  });
  if (found.empty()) {
    return true;
  }
  const CandidateFind& best = result.candidates[found[0]];
  result.best = found[0];
  result.model = best.model;
  result.margin = best.find.margin;
  if (found.size() > 1) {
    result.runnerUp = found[1];
    result.margin = best.find.score - result.candidates[found[1]].find.score;
  }
  return true;
}

}  // namespace hubvalve
