#ifndef CALIBRATIONSTOP_H
#define CALIBRATIONSTOP_H

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/util/interruper.h"

// The stop flag of a calibration run: the calibration flag of the context, or,
// when no context was given, a flag that is never raised. The calibration
// thread takes it once per run and hands it down to the matcher and the
// calibrator, which poll it between their steps; the workers started without a
// caller to hand it over take it from their own context the same way.
inline const hv::util::Interruper& calibrationStopOf(const ContextData* context)
{
    static const hv::util::Interruper neverRaised;
    return context ? context->calibrationStop : neverRaised;
}

#endif
