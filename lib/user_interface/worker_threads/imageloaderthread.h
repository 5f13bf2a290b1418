#ifndef IMAGELOADERTHREAD_H
#define IMAGELOADERTHREAD_H

// ImageLoaderThread is declared with the loading pass it shares with the
// aligned-image loader.
#include "thumbnailloaderthread.h"

#endif
