#ifndef CALIBRATEDIMAGELOADERTHREAD_H
#define CALIBRATEDIMAGELOADERTHREAD_H

#include "thumbnailloaderthread.h"

// The loader of the aligned images' thumbnails; its progress window is 0 to 0.
class HVWORKERS_EXPORT CalibratedImageLoaderThread : public ThumbnailLoaderThread
{
    Q_OBJECT
public:
    CalibratedImageLoaderThread() : ThumbnailLoaderThread(0, 0) {}
};

#endif
