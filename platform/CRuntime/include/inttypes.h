#ifndef KOVA_CRT_INTTYPES_H
#define KOVA_CRT_INTTYPES_H

/* Only the integer types: no formatting of them comes with the runtime. */
#include <stdint.h>

#endif
