// The string routines the outside libraries call (the memory routines are
// the platform's).
#include "platform/Uefi.h"

extern "C" {

UINTN kova_strlen(const CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != '\0') {
    Length++;
  }
  return Length;
}

// Compares as unsigned bytes, so 0x80 sorts after 0x7F. Equal strings end at their shared
// terminator, and a Length of 0 gives 0.
int kova_strncmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 A = static_cast<UINT8>(First[Index]);
    UINT8 B = static_cast<UINT8>(Second[Index]);
    if (A != B) {
      return A < B ? -1 : 1;
    }
    if (A == '\0') {
      break;
    }
  }
  return 0;
}

int kova_strcmp(const CHAR8 *First, const CHAR8 *Second) {
  return kova_strncmp(First, Second, ~static_cast<UINTN>(0));
}

// The comparison comes before the end test, so an empty Needle matches at once, even in an empty
// Haystack. For "ab" in "cab" the second start matches.
CHAR8 *kova_strstr(const CHAR8 *Haystack, const CHAR8 *Needle) {
  UINTN NeedleLength = kova_strlen(Needle);
  for (const CHAR8 *Start = Haystack;; Start++) {
    if (kova_strncmp(Start, Needle, NeedleLength) == 0) {
      return const_cast<CHAR8 *>(Start);
    }
    if (*Start == '\0') {
      return NULL;
    }
  }
}

}  // extern "C"
