// The plug-in's two exported entry points, C linkage, found by name by the host.
#pragma once

#include "host/ialgo.h"
#include "hubvalve_export.h"

extern "C" {

// Creates an algorithm object and warms the 360-sample trig tables. On success
// *out receives the object and the result is true; when no object could be
// allocated *out is set to null and the result is false. The result is the
// tables' answer, so false can also come with a live object in *out (a table
// that could not be made): whatever *out holds belongs to the caller, who
// deletes it through IAlgo either way.
HUBVALVE_EXPORT bool HvAlgoNewInstance(IAlgo** out);

// Reads nothing, frees nothing, answers true: the object is freed only by
// deleting it through its IAlgo pointer.
HUBVALVE_EXPORT bool HvAlgoDeleteInstance(IAlgo* algo);
}
