/*
 * Implements the collation services as static functions on 16-bit strings and wraps them in two
 * protocol tables that differ only in their language code. Comparison, pattern matching and FAT
 * conversion all fold case through ToUpper, so they agree on which characters are equal. The
 * wrappers ignore their protocol pointer, and Install publishes the tables on one handle.
 */
#include "sim/drivers/UnicodeCollation.h"

#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {

char gLanguages2[] = "en";
char gLanguages[] = "eng";

// Characters a FAT short name cannot hold.
bool IsFatCharacter(CHAR16 C) {
  if (C < 0x20 || C > 0x7E) {
    return false;
  }
  for (const char *Bad = "\"*+,/:;<=>?[\\]|"; *Bad != 0; Bad++) {
    if (C == static_cast<CHAR16>(*Bad)) {
      return false;
    }
  }
  return true;
}

// One "[...]" set at Pattern (just past the '['): whether C is in it, and
// where the pattern goes on. False with Next null for a set without ']'.
bool InSet(CHAR16 C, const CHAR16 *Pattern, const CHAR16 **Next) {
  bool Found = false;
  const CHAR16 *P = Pattern;
  *Next = nullptr;
  // C must already be upper case, as only the set's characters are folded here. The scan goes on
  // after a match because Next is needed from the closing bracket. A '-' just before ']' is an
  // ordinary character: "[a-]" holds 'A' and '-'.
  while (*P != 0 && *P != u']') {
    CHAR16 Low = UnicodeCollation::ToUpper(*P);
    if (P[1] == u'-' && P[2] != 0 && P[2] != u']') {
      CHAR16 High = UnicodeCollation::ToUpper(P[2]);
      Found = Found || (C >= Low && C <= High);
      P += 3;
    } else {
      Found = Found || C == Low;
      P++;
    }
  }
  if (*P != u']') {
    return false;
  }
  *Next = P + 1;
  return Found;
}

INTN EFIAPI ServiceStriColl(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *A, const CHAR16 *B) {
  return UnicodeCollation::StriColl(A, B);
}

BOOLEAN EFIAPI ServiceMetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String, const CHAR16 *Pattern) {
  return UnicodeCollation::MetaiMatch(String, Pattern) ? TRUE : FALSE;
}

VOID EFIAPI ServiceStrLwr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; Str != nullptr && *Str != 0; Str++) {
    *Str = UnicodeCollation::ToLower(*Str);
  }
}

VOID EFIAPI ServiceStrUpr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; Str != nullptr && *Str != 0; Str++) {
    *Str = UnicodeCollation::ToUpper(*Str);
  }
}

// String needs room for FatSize + 1 characters, since a full-length name is followed by the
// terminator.
VOID EFIAPI ServiceFatToStr(EFI_UNICODE_COLLATION_PROTOCOL *, UINTN FatSize, const CHAR8 *Fat, CHAR16 *String) {
  if (String == nullptr) {
    return;
  }
  UINTN K = 0;
  for (; Fat != nullptr && K < FatSize && Fat[K] != 0; K++) {
    String[K] = static_cast<CHAR16>(static_cast<unsigned char>(Fat[K]));
  }
  String[K] = 0;
}

// Upper case, dots and spaces left out (a short name keeps neither);
// characters FAT cannot hold become '_' and make the result TRUE.
BOOLEAN EFIAPI ServiceStrToFat(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String, UINTN FatSize, CHAR8 *Fat) {
  // "a b.c+" becomes "ABC_" with TRUE: skipped characters use no room in Fat, and '+' is replaced.
  // No terminator is written, so the caller must know the field's size or fill it beforehand.
  BOOLEAN Substituted = FALSE;
  UINTN Out = 0;
  for (; String != nullptr && Fat != nullptr && *String != 0 && Out < FatSize; String++) {
    if (*String == u'.' || *String == u' ') {
      continue;
    }
    CHAR16 C = UnicodeCollation::ToUpper(*String);
    if (IsFatCharacter(C)) {
      Fat[Out++] = static_cast<CHAR8>(C);
    } else {
      Fat[Out++] = '_';
      Substituted = TRUE;
    }
  }
  return Substituted;
}

void Fill(EFI_UNICODE_COLLATION_PROTOCOL &P, char *Languages) {
  P.StriColl = ServiceStriColl;
  P.MetaiMatch = ServiceMetaiMatch;
  P.StrLwr = ServiceStrLwr;
  P.StrUpr = ServiceStrUpr;
  P.FatToStr = ServiceFatToStr;
  P.StrToFat = ServiceStrToFat;
  P.SupportedLanguages = Languages;
}

}  // namespace

// In Latin-1 the small letters lie 0x20 above the capitals. 0xF7 is the division sign and has no
// capital; 0xFF stays as it is because its capital lies outside Latin-1.
CHAR16 UnicodeCollation::ToUpper(CHAR16 C) {
  if ((C >= u'a' && C <= u'z') || (C >= 0xE0 && C <= 0xFE && C != 0xF7)) {
    return static_cast<CHAR16>(C - 0x20);
  }
  return C;
}

// 0xD7 is the multiplication sign, which sits among the capitals and must not be folded.
CHAR16 UnicodeCollation::ToLower(CHAR16 C) {
  if ((C >= u'A' && C <= u'Z') || (C >= 0xC0 && C <= 0xDE && C != 0xD7)) {
    return static_cast<CHAR16>(C + 0x20);
  }
  return C;
}

int UnicodeCollation::StriColl(const CHAR16 *A, const CHAR16 *B) {
  for (;; A++, B++) {
    CHAR16 X = ToUpper(*A);
    CHAR16 Y = ToUpper(*B);
    // Equal characters end the loop only at a shared terminator. A prefix sorts first: "ab"
    // against "abc" gives 0 - 'C', which is negative.
    if (X != Y || X == 0) {
      return static_cast<int>(X) - static_cast<int>(Y);
    }
  }
}

bool UnicodeCollation::MetaiMatch(const CHAR16 *String, const CHAR16 *Pattern) {
  const CHAR16 *S = String;
  const CHAR16 *P = Pattern;
  while (*P != 0) {
    if (*P == u'*') {
      while (*P == u'*') {
        P++;
      }
      if (*P == 0) {
        return true;
      }
      // Every place the rest of the pattern could start.
      for (;; S++) {
        // The first try leaves S where it is, so '*' can match an empty run. For "xab" and "*b"
        // the rest "b" fails at 'x' and 'a' and matches at the last character.
        if (MetaiMatch(S, P)) {
          return true;
        }
        if (*S == 0) {
          return false;
        }
      }
    }
    if (*S == 0) {
      return false;
    }
    if (*P == u'?') {
      S++;
      P++;
    } else if (*P == u'[') {
      const CHAR16 *Next = nullptr;
      // An unclosed set leaves Next null but also returns false, so P never becomes null.
      if (!InSet(ToUpper(*S), P + 1, &Next)) {
        return false;
      }
      S++;
      P = Next;
    } else {
      if (ToUpper(*S) != ToUpper(*P)) {
        return false;
      }
      S++;
      P++;
    }
  }
  // The pattern must cover the whole string: "ab" does not match "a".
  return *S == 0;
}

UnicodeCollation::UnicodeCollation(Machine &M, UnicodeCollationConfig Config) : m_machine(M), m_config(Config) {
  Fill(m_collation2, gLanguages2);
  Fill(m_collation, gLanguages);
}

EFI_STATUS UnicodeCollation::Install() {
  PlatformScope Scope;
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiUnicodeCollation2ProtocolGuid,
                                                                     EFI_NATIVE_INTERFACE, &m_collation2);
  // The older table joins the handle that the first install stored in m_handle, and is tried only
  // when that install succeeded.
  if (!EFI_ERROR(Status) && m_config.Older) {
    Status = m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiUnicodeCollationProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &m_collation);
  }
  return Status;
}

}  // namespace sim
