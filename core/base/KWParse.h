// Measurements in page options: a number of pixels (12, "12", "12px") or a percentage
// of a reference length ("50%").
//
// Pure function; safe from any thread.
#pragma once

#include "runtime/Json.h"

// Writes the length to `out` and returns 0; returns -1 (and leaves `out` alone) when
// `value` gives no measurement: absent, not a number or string, a string that does not
// start with a number (after white space), or one with any other unit than "px" or "%".
// A number may be negative or fractional; a JSON number that is not finite gives none.
int KW_Parse_GetMeasurement(const vor::Json* value, double* out, double reference);
