#ifndef SBA_H
#define SBA_H

// Sparse bundle adjustment: the motion-and-structure and motion-only solvers
// with their support routines.
#include "sbacallbacks.h"
#include "sbacholesky.h"
#include "sbaconstraints.h"
#include "sbacrsm.h"
#include "sbamotion.h"
#include "sbamotstr.h"
#include "sbaoptions.h"
#include "sbasupport.h"

#endif
