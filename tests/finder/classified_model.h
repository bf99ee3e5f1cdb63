// A model with the classification images of a rendered wheel, made in memory.
#pragma once

#include <cstdint>
#include <string>

#include "finder/store/taught_model.h"

namespace hubvalve::testing {

// The camera image size of classifiedModel's models.
inline const cv::Size kClassifiedSize{800, 600};

// The baseImage and weightMat of a rendered wheel of `spokes` spokes centred at
// (400, 300); the rest of the record stays as a default model has it (enough
// for signatures and floors, not for locating a valve).
TaughtModel classifiedModel(uint32_t seed, int spokes, const std::string& name);

}  // namespace hubvalve::testing
