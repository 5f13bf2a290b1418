/*
 * Creates the signal-only object without a QObject parent; its owner destroys it.
 */
#include "segmentationprogressinfo.h"

SegmentationProgressInfo::SegmentationProgressInfo() : QObject(nullptr) {}

SegmentationProgressInfo::~SegmentationProgressInfo() = default;
