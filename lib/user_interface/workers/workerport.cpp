// The port classes are header-only; this file gives the library its meta-object
// code a home.
#include "workerport.h"
