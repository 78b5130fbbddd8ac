/*
 * Reads, stores, measures and draws HII strings, and finds controller names. Lookups with a
 * language fallback meet in GetStringFromCandidates, which matches a ranked list of languages
 * against the package's own list; StoreString uses the same matching for writes.
 * LocateHiiProtocols fills the shared protocol pointers and must have succeeded before the
 * buffer-filling lookups, which locate nothing themselves. Two copies of "PlatformLang" exist side
 * by side: one fixed after its first successful read, one replaced on request. Text widths come
 * from a glyph cache that is built on first use.
 */
#include "engine/forms/HiiStrings.h"

#include "engine/core/util/EngineUtil.h"
#include "engine/forms/SetupData.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ComponentName.h"
#include "platform/Protocol/DiskIo.h"

EFI_HII_HANDLE gDriverHiiHandle;
EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
EFI_HII_STRING_PROTOCOL *gHiiString;
EFI_HII_FONT_PROTOCOL *gHiiFont;
EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting;

namespace {

constexpr const CHAR8 *DEFAULT_LANGUAGE = "en-US";
// Counted without the terminator; the buffer below has one more byte for it.
constexpr UINTN LANGUAGE_CODE_MAX = 40;
constexpr UINTN LANGUAGE_LIST_FIRST_SIZE = 4096;
// One entry for each possible CHAR16 value, so a character indexes the cache without a range
// check.
constexpr UINTN GLYPH_WIDTH_CACHE_SIZE = 0x10000;

// The engine language of GetHiiString: read once, kept for the driver's life.
CHAR8 mEngineLanguage[LANGUAGE_CODE_MAX + 1];
// Set only after a successful read, so a failed read is tried again on the next call.
BOOLEAN mHaveEngineLanguage;
// "PlatformLang" for the buffer-filling helpers, read again on request.
CHAR8 *mPlatformLanguage;
// One byte per UCS-2 character: its glyph width in pixels, 0 not known yet.
UINT8 *mGlyphWidths;

// Swaps the all-ones marker for the real handle. A handle that is already resolved passes through
// unchanged, so callers at several levels can each apply it.
EFI_HII_HANDLE ResolveHandle(EFI_HII_HANDLE Handle) {
  return Handle == OwnPackageHandle() ? gDriverHiiHandle : Handle;
}

// One byte per character plus the terminator. The result is NULL for a NULL text, a failed
// allocation or a failed conversion, and callers treat all three as having no language.
CHAR8 *WideToAsciiCopy(const CHAR16 *Text) {
  if (Text == NULL) {
    return NULL;
  }
  UINTN Size = StrLen(Text) + 1;
  CHAR8 *Ascii = static_cast<CHAR8 *>(AllocateZeroPool(Size));
  if (Ascii != NULL && EFI_ERROR(UnicodeStrToAsciiStrS(Text, Ascii, Size))) {
    FreeAndClear(&Ascii);
  }
  return Ascii;
}

// Unlike GetPlatformLanguage this has no default: it gives NULL while the variable cannot be read.
// Once read, later changes of the variable have no effect here.
const CHAR8 *EngineLanguage(VOID) {
  if (!mHaveEngineLanguage) {
    UINTN Size = 0;
    CHAR8 *Value = static_cast<CHAR8 *>(ReadVariableCopy(u"PlatformLang", &gEfiGlobalVariableGuid, NULL, &Size));
    if (Value == NULL) {
      return NULL;
    }
    // A value longer than LANGUAGE_CODE_MAX characters is cut to that length, and the destination
    // still has room for the terminator.
    AsciiStrnCpyS(mEngineLanguage, sizeof(mEngineLanguage), Value, LANGUAGE_CODE_MAX);
    FreePool(Value);
    mHaveEngineLanguage = TRUE;
  }
  return mEngineLanguage;
}

// The package's languages, ';'-separated, in a new buffer.
CHAR8 *GetPackageLanguages(EFI_HII_HANDLE Handle) {
  if (gHiiString == NULL) {
    return NULL;
  }
  UINTN Size = LANGUAGE_LIST_FIRST_SIZE;
  // The buffer is one byte larger than the size reported to HII String, and zeroed, so the list
  // stays terminated even when it fills the reported size.
  CHAR8 *Languages = static_cast<CHAR8 *>(AllocateZeroPool(Size + 1));
  if (Languages == NULL) {
    return NULL;
  }
  EFI_STATUS Status = gHiiString->GetLanguages(gHiiString, Handle, Languages, &Size);
  // GetLanguages has put the needed size into Size, so the second attempt allocates exactly that
  // plus the spare byte.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    FreePool(Languages);
    Languages = static_cast<CHAR8 *>(AllocateZeroPool(Size + 1));
    if (Languages == NULL) {
      return NULL;
    }
    Status = gHiiString->GetLanguages(gHiiString, Handle, Languages, &Size);
  }
  // An empty list counts as a failure, so a caller that gets a pointer has at least one character
  // to work with.
  if (EFI_ERROR(Status) || Languages[0] == 0) {
    FreeAndClear(&Languages);
  }
  return Languages;
}

// Stops at ';' as well as at the end, so the same function measures a single code and the first
// entry of a list.
UINTN CodeLength(const CHAR8 *Code) {
  UINTN Length = 0;
  while (Code[Length] != 0 && Code[Length] != ';') {
    Length++;
  }
  return Length;
}

// RFC 4646 lookup: each candidate in turn, as a whole and then with its
// last subtags taken off, against the package's languages; a language
// matches when it is the tag or starts with it followed by '-'. A new copy
// of the matching language, or NULL.
CHAR8 *BestLanguage(const CHAR8 *Supported, const CHAR8 *const *Candidates, UINTN CandidateCount) {
  for (UINTN Index = 0; Index < CandidateCount; Index++) {
    const CHAR8 *Candidate = Candidates[Index];
    if (Candidate == NULL) {
      continue;
    }
    // With "fr-CA" against "en-US;fr-FR", length 5 matches nothing, the cut leaves "fr" with
    // length 2, and "fr-FR" matches because a '-' follows. A language "fra" would not match "fr",
    // since its third character is neither the end nor '-'.
    for (UINTN Length = CodeLength(Candidate); Length != 0;) {
      for (const CHAR8 *Language = Supported; *Language != 0;) {
        UINTN LanguageLength = CodeLength(Language);
        if (LanguageLength >= Length && AsciiStrniCmp(Language, Candidate, Length) == 0 &&
            (LanguageLength == Length || Language[Length] == '-')) {
          CHAR8 *Best = static_cast<CHAR8 *>(AllocateZeroPool(LanguageLength + 1));
          if (Best != NULL) {
            CopyMem(Best, Language, LanguageLength);
          }
          return Best;
        }
        Language += LanguageLength;
        if (*Language == ';') {
          Language++;
        }
      }
      // Takes off at least one character before testing, so the outer loop always advances.
      // Reaching length 0 means the candidate is used up and the next one gets its turn.
      do {
        Length--;
      } while (Length != 0 && Candidate[Length] != '-');
    }
  }
  return NULL;
}

// HII String GetString in the best of the candidates; when the string is
// not in that language, in every language of the package in order. Not
// every HII String tells a string missing in one language
// (EFI_INVALID_LANGUAGE) from one missing everywhere (EFI_NOT_FOUND), so
// both go on to the next language.
EFI_STATUS GetStringFromCandidates(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR8 *const *Candidates,
                                   UINTN CandidateCount, UINTN *Size, CHAR16 *Buffer) {
  if (gHiiString == NULL) {
    return EFI_NOT_FOUND;
  }
  Handle = ResolveHandle(Handle);
  CHAR8 *Languages = GetPackageLanguages(Handle);
  if (Languages == NULL) {
    return EFI_NOT_FOUND;
  }
  // The candidates are copied to leave one slot for the package's first language, so at most seven
  // of the caller's are considered.
  const CHAR8 *const *All = Candidates;
  const CHAR8 *WithFirst[8];
  UINTN Count = 0;
  for (; Count < CandidateCount && Count < ARRAY_SIZE(WithFirst) - 1; Count++) {
    WithFirst[Count] = All[Count];
  }
  // The whole list can stand in as a candidate because CodeLength reads it only up to the first
  // ';'. It comes last, so it decides only when nothing the caller asked for matches.
  WithFirst[Count++] = Languages;  // the package's first language
  CHAR8 *Best = BestLanguage(Languages, WithFirst, Count);

  // GetString overwrites *Size with the size it needs, so the caller's capacity is kept here and
  // put back before each further attempt.
  UINTN Wanted = *Size;
  EFI_STATUS Status = EFI_INVALID_LANGUAGE;
  if (Best != NULL) {
    Status = gHiiString->GetString(gHiiString, Best, Handle, StringId, Buffer, Size, NULL);
  }
  // The initial EFI_INVALID_LANGUAGE lets this loop run even without a best match. Any other
  // status ends it, including EFI_BUFFER_TOO_SMALL, which goes back to the caller with the needed
  // size in *Size.
  for (CHAR8 *Language = Languages; (Status == EFI_INVALID_LANGUAGE || Status == EFI_NOT_FOUND) && *Language != 0;) {
    UINTN Length = CodeLength(Language);
    CHAR8 Saved = Language[Length];
    // HII String wants a terminated code, so the list is cut in place for the call and then
    // restored. In "en-US;fr-FR" the first round cuts at 5 and moves on by 6; the last one finds
    // no ';' and stops on the terminator.
    Language[Length] = 0;
    *Size = Wanted;
    Status = gHiiString->GetString(gHiiString, Language, Handle, StringId, Buffer, Size, NULL);
    Language[Length] = Saved;
    Language += Length + (Saved == ';' ? 1 : 0);
  }
  FreePool(Best);
  FreePool(Languages);
  return Status;
}

// Stores the text under *StringId (0: a new string) in the package's best
// match of the language. EFI_INVALID_LANGUAGE: the package has no such
// language.
EFI_STATUS StoreString(EFI_HII_HANDLE Handle, EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *Text) {
  CHAR8 *Languages = GetPackageLanguages(Handle);
  if (Languages == NULL) {
    return EFI_NOT_FOUND;
  }
  // The requested language is the only candidate here, with no fallback to the platform or first
  // language, so text does not land in an unrelated language. Shortening still applies: "en-GB"
  // can be stored under "en-US".
  const CHAR8 *Candidates[] = {Language};
  CHAR8 *Best = BestLanguage(Languages, Candidates, ARRAY_SIZE(Candidates));
  FreePool(Languages);
  if (Best == NULL) {
    return EFI_INVALID_LANGUAGE;
  }
  EFI_STATUS Status;
  // SetString changes the text of an existing id in one language; NewString picks an id itself and
  // writes it through StringId, which is how callers learn it.
  if (*StringId != 0) {
    Status = gHiiString->SetString(gHiiString, Handle, *StringId, Best, Text, NULL);
  } else {
    Status = gHiiString->NewString(gHiiString, Handle, StringId, Best, NULL, Text, NULL);
  }
  FreePool(Best);
  return Status;
}

// Takes the bytes from the lowest up: 0xFF102030 gives Blue 0x30, Green 0x20, Red 0x10 and
// Reserved 0xFF.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL ArgbToPixel(UINT32 Argb) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel;
  Pixel.Blue = static_cast<UINT8>(Argb);
  Pixel.Green = static_cast<UINT8>(Argb >> 8);
  Pixel.Red = static_cast<UINT8>(Argb >> 16);
  Pixel.Reserved = static_cast<UINT8>(Argb >> 24);
  return Pixel;
}

// The bitmap is an allocation separate from the structure that points to it, so it has to be freed
// first.
VOID FreeImageOutput(EFI_IMAGE_OUTPUT *Image) {
  if (Image != NULL) {
    FreePool(Image->Image.Bitmap);
    FreePool(Image);
  }
}

// The glyph width of one character, cached; 0 with *Failed set when the
// font cannot give one.
UINT8 GlyphWidth(CHAR16 Char, BOOLEAN *Failed) {
  // LineWidth must have allocated the cache before this runs. A stored 0 reads as unknown, so a
  // glyph of width 0 is fetched again each time.
  if (mGlyphWidths[Char] != 0) {
    return mGlyphWidths[Char];
  }
  EFI_IMAGE_OUTPUT *Glyph = NULL;
  EFI_STATUS Status = gHiiFont->GetGlyph(gHiiFont, Char, NULL, &Glyph, NULL);
  if (EFI_ERROR(Status)) {
    *Failed = TRUE;
    return 0;
  }
  // Success without a glyph is not a failure: the width of a space is used and is not stored under
  // this character. The test for a space ends the recursion after one step.
  if (Glyph == NULL) {
    // Measured as a space.
    return Char == u' ' ? 0 : GlyphWidth(u' ', Failed);
  }
  mGlyphWidths[Char] = static_cast<UINT8>(Glyph->Width);
  FreeImageOutput(Glyph);
  return mGlyphWidths[Char];
}

// Gives 0 when the protocols or the cache memory are not available. When a glyph fails, the loop
// stops and the sum up to that character is used.
UINTN LineWidth(const CHAR16 *Text, UINTN Length) {
  if (EFI_ERROR(LocateHiiProtocols())) {
    return 0;
  }
  if (mGlyphWidths == NULL) {
    mGlyphWidths = static_cast<UINT8 *>(AllocateZeroPool(GLYPH_WIDTH_CACHE_SIZE));
    if (mGlyphWidths == NULL) {
      return 0;
    }
  }
  UINTN Sum = 0;
  BOOLEAN Failed = FALSE;
  for (UINTN Index = 0; Index < Length && !Failed; Index++) {
    Sum += GlyphWidth(Text[Index], &Failed);
  }
  // The division comes first, so the result is a multiple of STRING_WIDTH_UNIT: 80 pixels give 10
  // x 19 = 190, and 60 pixels give 7 x 19 = 133, with the remaining 4 pixels dropped.
  return Sum / 8 * STRING_WIDTH_UNIT;
}

}  // namespace

// The protocols are looked up in the order font, database, string, and the first failure returns
// at once. The failed pointer is cleared, while those further down keep what an earlier call left
// in them.
EFI_STATUS LocateHiiProtocols(VOID) {
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiFontProtocolGuid, NULL, reinterpret_cast<VOID **>(&gHiiFont));
  if (EFI_ERROR(Status)) {
    gHiiFont = NULL;
    return Status;
  }
  Status = gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, NULL, reinterpret_cast<VOID **>(&gHiiDatabase));
  if (EFI_ERROR(Status)) {
    gHiiDatabase = NULL;
    return Status;
  }
  Status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, NULL, reinterpret_cast<VOID **>(&gHiiString));
  if (EFI_ERROR(Status)) {
    gHiiString = NULL;
    return Status;
  }
  // Config Routing is optional: its absence does not change the result, and the search is repeated
  // on later calls until it is found.
  if (gHiiConfigRouting == NULL &&
      EFI_ERROR(gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, NULL,
                                    reinterpret_cast<VOID **>(&gHiiConfigRouting)))) {
    gHiiConfigRouting = NULL;
  }
  return EFI_SUCCESS;
}

CHAR16 *GetHiiString(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16 *Language) {
  if (EFI_ERROR(LocateHiiProtocols())) {
    return NULL;
  }
  // Ascii stays NULL when the engine language is used, because that text belongs to the static
  // buffer and must not be freed with the converted copy.
  CHAR8 *Ascii = Language != NULL ? WideToAsciiCopy(Language) : NULL;
  const CHAR8 *Wanted = Language != NULL ? Ascii : EngineLanguage();
  if (Wanted == NULL) {
    return NULL;
  }
  Handle = ResolveHandle(Handle);

  UINTN Size = 0;
  CHAR16 *Empty = NULL;
  // A call with size 0 and no buffer only measures; EFI_BUFFER_TOO_SMALL is the expected answer
  // and brings the size in bytes.
  EFI_STATUS Status = HiiGetStringInLanguage(Handle, StringId, Wanted, &Size, NULL);
  // An HII String that refuses a NULL buffer is asked again with room for one character. Success
  // then means that the string is empty, since only the terminator fits; a longer string answers
  // with the size needed.
  if (Status == EFI_INVALID_PARAMETER) {
    Empty = static_cast<CHAR16 *>(AllocateZeroPool(sizeof(CHAR16)));
    Size = sizeof(CHAR16);
    Status = Empty != NULL ? HiiGetStringInLanguage(Handle, StringId, Wanted, &Size, Empty) : EFI_OUT_OF_RESOURCES;
    if (Status == EFI_SUCCESS) {
      FreePool(Ascii);
      return Empty;
    }
  }
  // The string may still be in "en-US"; then it is fetched from there.
  BOOLEAN FromDefaultLanguage = FALSE;
  // Reached when the fallback lookup gave no size. This asks for exactly "en-US", without
  // consulting the package's language list.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Size = 0;
    Status = gHiiString->GetString(gHiiString, DEFAULT_LANGUAGE, Handle, StringId, NULL, &Size, NULL);
    if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
      FreePool(Ascii);
      // Empty is NULL unless the one-character retry allocated it, so the caller gets either NULL
      // or an empty string to free.
      return Empty;
    }
    FromDefaultLanguage = TRUE;
  }
  FreePool(Empty);

  // Size is in bytes. The extra zeroed character keeps the text terminated whatever the fetch
  // writes within Size.
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16)));
  if (Text != NULL) {
    // The text has to be fetched by the same route that measured it, or Size could belong to the
    // string of another language.
    Status = FromDefaultLanguage
                 ? gHiiString->GetString(gHiiString, DEFAULT_LANGUAGE, Handle, StringId, Text, &Size, NULL)
                 : HiiGetStringInLanguage(Handle, StringId, Wanted, &Size, Text);
    if (EFI_ERROR(Status)) {
      FreeAndClear(&Text);
    }
  }
  FreePool(Ascii);
  return Text;
}

// The platform language comes from the stored copy, so repeated lookups do not read the variable
// each time. EFI_NOT_FOUND also covers an HII String that was not located yet.
EFI_STATUS HiiGetStringInLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR8 *Language, UINTN *Size,
                                  CHAR16 *Buffer) {
  const CHAR8 *Candidates[] = {Language, GetPlatformLanguage(FALSE), DEFAULT_LANGUAGE, DEFAULT_LANGUAGE};
  return GetStringFromCandidates(Handle, StringId, Candidates, ARRAY_SIZE(Candidates), Size, Buffer);
}

EFI_STATUS GetHiiStringInPlatformLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINTN *Size, CHAR16 *Buffer) {
  const CHAR8 *Candidates[] = {GetPlatformLanguage(TRUE), DEFAULT_LANGUAGE, DEFAULT_LANGUAGE};
  return GetStringFromCandidates(Handle, StringId, Candidates, ARRAY_SIZE(Candidates), Size, Buffer);
}

EFI_STATUS GetHiiStringBuffer(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINTN *Size, CHAR16 **Buffer) {
  if (Size == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a buffer there is no capacity, so whatever the caller left in *Size is discarded and
  // the first call only measures.
  if (*Buffer == NULL) {
    *Size = 0;
  }
  EFI_STATUS Status = GetHiiStringInPlatformLanguage(Handle, StringId, Size, *Buffer);
  // The old buffer goes before the new one is allocated, so its text is lost even when memory runs
  // out. On other errors the caller's buffer stays in place and remains the caller's to free.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    FreeAndClear(Buffer);
    *Buffer = static_cast<CHAR16 *>(AllocateZeroPool(*Size));
    if (*Buffer == NULL) {
      *Size = 0;
      return EFI_OUT_OF_RESOURCES;
    }
    Status = GetHiiStringInPlatformLanguage(Handle, StringId, Size, *Buffer);
  }
  return Status;
}

// The text belongs to this module. A refresh frees the previous copy, so a pointer from an earlier
// call must not be kept across one. The result is never NULL.
const CHAR8 *GetPlatformLanguage(BOOLEAN Refresh) {
  if (mPlatformLanguage == NULL || Refresh) {
    UINTN Size = 0;
    CHAR8 *Value = static_cast<CHAR8 *>(ReadVariableCopy(u"PlatformLang", &gEfiGlobalVariableGuid, NULL, &Size));
    if (Value == NULL) {
      // The default is copied to pool memory because mPlatformLanguage is later released with
      // FreePool, which a literal would not allow.
      Value = static_cast<CHAR8 *>(AllocateCopyPool(AsciiStrSize(DEFAULT_LANGUAGE), DEFAULT_LANGUAGE));
    }
    // When even the copy fails, the previous language stays in use.
    if (Value != NULL) {
      FreePool(mPlatformLanguage);
      mPlatformLanguage = Value;
    }
  }
  return mPlatformLanguage != NULL ? mPlatformLanguage : DEFAULT_LANGUAGE;
}

// A NULL language is refused here rather than replaced by the engine's language, because the
// conversion gives NULL for it.
EFI_STRING_ID SetHiiString(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16 *Language, const CHAR16 *Text) {
  if (EFI_ERROR(LocateHiiProtocols()) || Text == NULL) {
    return INVALID_STRING_ID;
  }
  CHAR8 *Ascii = WideToAsciiCopy(Language);
  if (Ascii == NULL) {
    return INVALID_STRING_ID;
  }
  // StoreString writes a newly assigned id into this local copy; for an existing id it comes back
  // unchanged.
  EFI_STRING_ID Id = StringId;
  EFI_STATUS Status = StoreString(ResolveHandle(Handle), &Id, Ascii, Text);
  FreePool(Ascii);
  return EFI_ERROR(Status) ? INVALID_STRING_ID : Id;
}

// Starting from 0, the first language that succeeds creates the string and the rest are stored
// under its id. Languages that fail are passed over, and when all fail the id passed in is
// returned.
EFI_STRING_ID SetStringAllLanguages(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16 *Text) {
  for (UINTN Index = 0; Index < gSetupTables.LanguageCount; Index++) {
    EFI_STRING_ID Id = SetHiiString(Handle, StringId, gSetupTables.Languages[Index].UnicodeCode, Text);
    if (Id != INVALID_STRING_ID) {
      StringId = Id;
    }
  }
  return StringId;
}

EFI_STRING_ID AddStringAllLanguages(EFI_HII_HANDLE Handle, const CHAR16 *Text) {
  if (Text == NULL || gSetupTables.LanguageCount == 0 || EFI_ERROR(LocateHiiProtocols())) {
    return INVALID_STRING_ID;
  }
  Handle = ResolveHandle(Handle);
  EFI_STRING_ID Id = 0;
  // Each round either sets every language or moves to the id that the
  // refusing language gave, so a few rounds always end it.
  for (UINTN Round = 0; Round <= gSetupTables.LanguageCount; Round++) {
    // LanguageCount is no valid index, so it serves as the mark that no language refused.
    UINTN Refused = gSetupTables.LanguageCount;
    for (UINTN Index = 0; Index < gSetupTables.LanguageCount; Index++) {
      EFI_STATUS Status = StoreString(Handle, &Id, gSetupTables.Languages[Index].Code, Text);
      if (Status == EFI_INVALID_LANGUAGE) {
        continue;  // not a language of this package
      }
      if (EFI_ERROR(Status)) {
        Refused = Index;
        break;
      }
    }
    if (Refused == gSetupTables.LanguageCount) {
      // Id is still 0 when the package has none of the table's languages, which counts as a
      // failure.
      return Id != 0 ? Id : INVALID_STRING_ID;
    }
    EFI_STRING_ID NewId = 0;
    // Getting the same id again would only repeat the round that just failed, so that ends the
    // attempt too.
    if (EFI_ERROR(StoreString(Handle, &NewId, gSetupTables.Languages[Refused].Code, Text)) || NewId == Id) {
      return INVALID_STRING_ID;
    }
    Id = NewId;
  }
  return INVALID_STRING_ID;
}

UINTN GetStringWidth(const CHAR16 *Text) { return Text != NULL ? LineWidth(Text, StrLen(Text)) : 0; }

// The next width request allocates a fresh, empty cache, so measuring still works after this.
VOID FreeStringWidthCache(VOID) { FreeAndClear(&mGlyphWidths); }

// Measures the text as a single line, with line breaks going through the glyph lookup like other
// characters. A width of 190 gives 10 columns.
UINTN GetStringColumns(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId) {
  if (StringId == INVALID_STRING_ID) {
    return 0;
  }
  CHAR16 *Text = GetHiiString(Handle, StringId, NULL);
  UINTN Columns = GetStringWidth(Text) / STRING_WIDTH_UNIT;
  FreePool(Text);
  return Columns;
}

UINTN GetMultiLineStringColumns(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId) {
  if (StringId == INVALID_STRING_ID) {
    return 0;
  }
  CHAR16 *Text = GetHiiString(Handle, StringId, NULL);
  if (Text == NULL) {
    return 0;
  }
  UINTN Widest = 0;
  // With 8-pixel glyphs "ab", CR LF, "abcd" measures 38 and then 76, and 76 / 19 gives 4 columns.
  for (const CHAR16 *Line = Text; *Line != 0;) {
    UINTN Length = 0;
    while (Line[Length] != 0 && Line[Length] != u'\r' && Line[Length] != u'\n') {
      Length++;
    }
    UINTN Width = LineWidth(Line, Length);
    Widest = Width > Widest ? Width : Widest;
    Line += Length;
    // CR LF is skipped as one break; a lone CR or LF counts as a break too. At the terminator
    // neither branch moves, and the loop ends.
    if (Line[0] == u'\r' && Line[1] == u'\n') {
      Line += 2;
    } else if (*Line != 0) {
      Line++;
    }
  }
  FreePool(Text);
  return Widest / STRING_WIDTH_UNIT;
}

EFI_STATUS GetGlyphBitmap(const CHAR16 *Text, UINT32 Foreground, UINT32 Background,
                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL **Bitmap, UINTN *LineWidth, UINTN *LineHeight) {
  if (Text == NULL || Bitmap == NULL || LineWidth == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Bitmap = NULL;
  EFI_STATUS Status = LocateHiiProtocols();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FONT_DISPLAY_INFO Info = {};
  Info.ForegroundColor = ArgbToPixel(Foreground);
  Info.BackgroundColor = ArgbToPixel(Background);
  // Font, size and style come from the system default. The system colour flags are left out, so
  // the two colours set above apply.
  Info.FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;

  // First pass: with no image given, the font allocates one itself and reports its rows. Only the
  // measurements are used, and both allocations are freed again.
  EFI_IMAGE_OUTPUT *Measured = NULL;
  EFI_HII_ROW_INFO *Rows = NULL;
  UINTN RowCount = 0;
  Status = gHiiFont->StringToImage(gHiiFont, EFI_HII_OUT_FLAG_WRAP, Text, &Info, &Measured, 0, 0, &Rows, &RowCount,
                                   NULL);
  if (EFI_ERROR(Status)) {
    FreeImageOutput(Measured);
    FreePool(Rows);
    return Status;
  }
  // The first row's size is preferred over the image's, which may be larger than the text; the
  // image's size is used when no row is reported.
  UINTN Width = RowCount != 0 && Rows != NULL ? Rows[0].LineWidth : (Measured != NULL ? Measured->Width : 0);
  UINTN Height = RowCount != 0 && Rows != NULL ? Rows[0].LineHeight : (Measured != NULL ? Measured->Height : 0);
  FreeImageOutput(Measured);
  FreePool(Rows);
  // The image structure holds its sizes in 16 bits, so larger ones are refused before the casts
  // below. An empty result is refused too.
  if (Width == 0 || Height == 0 || Width > MAX_UINT16 || Height > MAX_UINT16) {
    return EFI_NOT_FOUND;
  }

  EFI_IMAGE_OUTPUT *Target = static_cast<EFI_IMAGE_OUTPUT *>(AllocateZeroPool(sizeof(EFI_IMAGE_OUTPUT)));
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(
      AllocateZeroPool(Width * Height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  if (Target == NULL || Pixels == NULL) {
    FreePool(Target);
    FreePool(Pixels);
    return EFI_OUT_OF_RESOURCES;
  }
  Target->Width = static_cast<UINT16>(Width);
  Target->Height = static_cast<UINT16>(Height);
  // Second pass: a preset image makes the font draw into this bitmap instead of allocating its
  // own.
  Target->Image.Bitmap = Pixels;
  Status = gHiiFont->StringToImage(gHiiFont, EFI_HII_OUT_FLAG_WRAP, Text, &Info, &Target, 0, 0, NULL, NULL, NULL);
  // Frees only the structure; the pixels live on and go to the caller on success.
  FreePool(Target);
  if (EFI_ERROR(Status)) {
    FreePool(Pixels);
    return Status;
  }
  *Bitmap = Pixels;
  *LineWidth = Width;
  if (LineHeight != NULL) {
    *LineHeight = Height;
  }
  return EFI_SUCCESS;
}

EFI_STATUS LocateUnicodeCollation(EFI_UNICODE_COLLATION_PROTOCOL **Collation) {
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, NULL, reinterpret_cast<VOID **>(Collation));
  if (EFI_ERROR(Status)) {
    Status = gBS->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, NULL, reinterpret_cast<VOID **>(Collation));
  }
  return Status;
}

// The parser keeps no formset entries yet, so no handle has one.
EFI_STATUS GetFormsetTitleHelp(EFI_HII_HANDLE Handle, EFI_STRING_ID *Title, EFI_STRING_ID *Help) {
  return EFI_INVALID_PARAMETER;
}

namespace {

// A driver that has Component Name 2 but gives no name in either language ends the search here,
// without a try of the older protocol.
BOOLEAN NameFromAgent(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16 **Name) {
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = NULL;
  if (!EFI_ERROR(
          gBS->HandleProtocol(Agent, &gEfiComponentName2ProtocolGuid, reinterpret_cast<VOID **>(&ComponentName)))) {
    const CHAR8 *Languages[] = {"en-US", "en"};
    for (const CHAR8 *Language : Languages) {
      if (!EFI_ERROR(ComponentName->GetControllerName(ComponentName, Controller, Child, Language, Name))) {
        return TRUE;
      }
    }
    return FALSE;
  }
  if (!EFI_ERROR(
          gBS->HandleProtocol(Agent, &gEfiComponentNameProtocolGuid, reinterpret_cast<VOID **>(&ComponentName)))) {
    // The older protocol has the same function layout, so the same pointer type serves, but it
    // takes three-letter codes such as "eng" instead of "en-US".
    return !EFI_ERROR(ComponentName->GetControllerName(ComponentName, Controller, Child, "eng", Name));
  }
  return FALSE;
}

}  // namespace

BOOLEAN GetControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16 **Name) {
  EFI_GUID **Protocols = NULL;
  UINTN ProtocolCount = 0;
  if (Name == NULL || EFI_ERROR(gBS->ProtocolsPerHandle(Controller, &Protocols, &ProtocolCount))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < ProtocolCount && !Found; Index++) {
    // An agent that has only Disk I/O open on the controller is not asked for a name.
    if (CompareGuid(Protocols[Index], &gEfiDiskIoProtocolGuid)) {
      continue;
    }
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
    UINTN EntryCount = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, Protocols[Index], &Entries, &EntryCount))) {
      continue;
    }
    for (UINTN Entry = 0; Entry < EntryCount && !Found; Entry++) {
      // Without a child, the manager is the agent that opened the protocol by driver. With one, it
      // is the agent that opened it on behalf of exactly that child.
      BOOLEAN Managing = Child == NULL ? (Entries[Entry].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0
                                       : (Entries[Entry].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
                                             Entries[Entry].ControllerHandle == Child;
      if (Managing) {
        // A manager that gives no name does not end the search; the first name found stops both
        // loops, and the arrays are still freed.
        Found = NameFromAgent(Entries[Entry].AgentHandle, Controller, Child, Name);
      }
    }
    FreePool(Entries);
  }
  FreePool(Protocols);
  return Found;
}
