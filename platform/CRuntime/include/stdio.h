#ifndef KOVA_CRT_STDIO_H
#define KOVA_CRT_STDIO_H

/* Type names only: the firmware has no files of the C library. */
#include <stddef.h>

typedef struct kova_crt_file FILE;

#endif
