// The C runtime's functions under the names the outside libraries' objects
// call. Tests declare them here because the runtime's own headers stand in
// for the C library, which the tests use as well.
#pragma once

#include <cstddef>

extern "C" {
typedef __attribute__((aligned(16))) unsigned long long KovaJmpBuf[32];

void *kova_malloc(size_t Size);
void *kova_calloc(size_t Count, size_t Size);
void *kova_realloc(void *Block, size_t Size);
void kova_free(void *Block);

size_t kova_strlen(const char *String);
int kova_strcmp(const char *First, const char *Second);
int kova_strncmp(const char *First, const char *Second, size_t Length);
char *kova_strstr(const char *Haystack, const char *Needle);

void kova_qsort(void *Base, size_t Count, size_t Size, int (*Compare)(const void *, const void *));

__attribute__((returns_twice)) int kova_setjmp(KovaJmpBuf Buffer);
[[noreturn]] void kova_longjmp(KovaJmpBuf Buffer, int Value);
}
