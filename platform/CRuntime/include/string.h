#ifndef KOVA_CRT_STRING_H
#define KOVA_CRT_STRING_H

#include <kova_crt.h>
#include <stddef.h>

KOVA_CRT_BEGIN
/* The compiler's memory routines keep their names: the platform supplies
   them to all firmware code. */
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);

size_t strlen(const char *s) KOVA_CRT_SYMBOL(strlen);
int strcmp(const char *a, const char *b) KOVA_CRT_SYMBOL(strcmp);
int strncmp(const char *a, const char *b, size_t n) KOVA_CRT_SYMBOL(strncmp);
char *strstr(const char *haystack, const char *needle) KOVA_CRT_SYMBOL(strstr);
KOVA_CRT_END

#endif
