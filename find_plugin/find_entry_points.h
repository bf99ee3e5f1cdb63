// The find plug-in's two exported entry points, C linkage, found by name by the host.
#pragma once

#include "host/ialgo.h"
#include "hubvalve_find_export.h"

extern "C" {

// Creates a find algorithm object. On success *out receives it and the result
// is true; when no object could be allocated *out is set to null and the
// result is false.
HUBVALVE_FIND_EXPORT bool HvAlgoNewInstance(IAlgo** out);

// Reads nothing, frees nothing, answers true: the object is freed only by
// deleting it through its IAlgo pointer.
HUBVALVE_FIND_EXPORT bool HvAlgoDeleteInstance(IAlgo* algo);
}
