// The find plug-in's parameters: one table, read by the declaration, the run,
// the tests and the documentation's check.
#pragma once

#include "host/param_types.h"

namespace hubvalve {

struct FindParam {
  const char* key;
  ParamType type;
  const char* description;
};

constexpr int kFindInputCount = 5;
constexpr int kFindOutputCount = 13;
// In the order the host is told them and the run reads or publishes them.
extern const FindParam kFindInputs[kFindInputCount];
extern const FindParam kFindOutputs[kFindOutputCount];

// The scale tolerance of a run whose scaleTolerance input is 0 (not set) or
// out of (0, kMaxFindScaleTolerance].
constexpr double kDefaultFindScaleTolerance = 0.03;
constexpr double kMaxFindScaleTolerance = 0.1;

// The strip column and angle published for a wheel without a found valve.
constexpr int kNoValveOffset = -1;
constexpr double kNoValveAngle = -1.0;
// The verdict output's two values, and the margin published when not found.
constexpr const char* kVerdictFound = "found";
constexpr const char* kVerdictNotFound = "not found";
constexpr double kNoMargin = -1.0;

}  // namespace hubvalve
