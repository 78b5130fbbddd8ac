#ifndef KOVA_CRT_ASSERT_H
#define KOVA_CRT_ASSERT_H

/* The outside libraries are built with NDEBUG: their checks compile away. */
#include <stdlib.h>

#undef assert
#ifdef NDEBUG
#define assert(condition) ((void)0)
#else
#define assert(condition) ((condition) ? (void)0 : abort())
#endif

#endif
