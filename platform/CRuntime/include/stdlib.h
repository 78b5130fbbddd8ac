#ifndef KOVA_CRT_STDLIB_H
#define KOVA_CRT_STDLIB_H

#include <kova_crt.h>
#include <stddef.h>

KOVA_CRT_BEGIN
/* Over the boot-services pool; new memory is zero-filled. */
void *malloc(size_t size) KOVA_CRT_SYMBOL(malloc);
void *calloc(size_t count, size_t size) KOVA_CRT_SYMBOL(calloc);
void *realloc(void *block, size_t size) KOVA_CRT_SYMBOL(realloc);
void free(void *block) KOVA_CRT_SYMBOL(free);

/* Reports on the console and halts. */
__attribute__((__noreturn__)) void abort(void) KOVA_CRT_SYMBOL(abort);

void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *))
    KOVA_CRT_SYMBOL(qsort);
KOVA_CRT_END

#endif
