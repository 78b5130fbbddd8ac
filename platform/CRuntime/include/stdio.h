#ifndef KOVA_CRT_STDIO_H
#define KOVA_CRT_STDIO_H

/* Type names only: the firmware has no files of the C library. */
#include <stddef.h>
#include <stdarg.h>

typedef struct kova_crt_file FILE;

#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

#endif
