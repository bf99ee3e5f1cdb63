// One `hubvalve-run --set KEY=VALUE` value of any text against each type a
// plug-in's schema may declare, shared by the set-value fuzzer and its replay
// test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hubvalve {

// The first byte picks the declared type (INT, DOUBLE, BOOLEAN, STRING,
// POINTF, POINT, ROI circles, or one the command line cannot set), the rest
// is the value's text as UTF-8 (invalid sequences as Qt decodes them). Parses
// it as the generic host line does and, when accepted, builds the region a
// host hands in for the circles on a small image. True when the answer keeps
// its contract: accepted with no error text and a value of the type (numbers
// finite, whole pixels for POINT, at least one circle of float-sized numbers
// for ROI), refused with a reason.
bool setValueCaseConsistent(const uint8_t* data, size_t size);

}  // namespace hubvalve
