#ifndef UTILITY2D_EXPORT_H
#define UTILITY2D_EXPORT_H

// Symbols of the 2D geometry helper library.
#if defined(HVUTILITY2D_BUILD)
#define HVUTILITY2D_EXPORT __attribute__((visibility("default")))
#else
#define HVUTILITY2D_EXPORT
#endif

#endif
