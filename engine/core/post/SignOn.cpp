// The language table and the sign-on strings.
#include "engine/core/post/SignOn.h"

#include "engine/core/post/DriverEntry.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/PlatformData.h"

namespace {

// The version when the board cannot tell its own: 2.17.1246 of 2020.
constexpr UINTN kFallbackMajor = 2;
// The numbers are hex so that their digits read like decimal ones, the same encoding
// FormatVersionText builds from the board's record: "17" is 0x17, not 17.
constexpr UINTN kFallbackMinor = 0x17;
constexpr UINTN kFallbackBuild = 0x1246;
constexpr UINTN kFallbackYear = 0x2020;
// Room for the numbers the format's placeholders expand to.
constexpr UINTN kVersionTextSlack = 32;
constexpr EFI_STRING_ID kSignOnStrings[] = {STR_SETUP_TITLE, STR_VERSION_LINE};

// Adds one language entry; FALSE when out of memory.
BOOLEAN AddLanguage(const CHAR8 *Code, UINTN Length) {
  // The table pointer is replaced only after the allocation succeeded, so a failure here leaves
  // the entries added so far in place.
  LANGUAGE_ENTRY *Grown = static_cast<LANGUAGE_ENTRY *>(
      ReallocatePoolZeroed(gSetupTables.Languages, gSetupTables.LanguageCount * sizeof(LANGUAGE_ENTRY),
                           (gSetupTables.LanguageCount + 1) * sizeof(LANGUAGE_ENTRY)));
  if (Grown == NULL) {
    return FALSE;
  }
  gSetupTables.Languages = Grown;
  LANGUAGE_ENTRY &Entry = Grown[gSetupTables.LanguageCount];
  // Length excludes a terminator, because the code may lie in the middle of a ';' list; the extra
  // zeroed byte ends the copy, and the conversion below relies on it.
  Entry.Code = static_cast<CHAR8 *>(AllocateZeroPool(Length + 1));
  Entry.UnicodeCode = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Entry.Code == NULL || Entry.UnicodeCode == NULL) {
    FreeAndClear(&Entry.Code);
    FreeAndClear(&Entry.UnicodeCode);
    return FALSE;
  }
  CopyMem(Entry.Code, Code, Length);
  AsciiStrToUnicodeStrS(Entry.Code, Entry.UnicodeCode, Length + 1);
  // Counted last, so every entry below LanguageCount has both code strings, and a half-built one
  // stays outside the table.
  gSetupTables.LanguageCount++;
  return TRUE;
}

// The languages of the package, ';'-separated, in a new buffer.
CHAR8 *GetPackageLanguages(EFI_HII_HANDLE Handle) {
  // A size of zero makes the first call fail with the size needed; any answer but
  // EFI_BUFFER_TOO_SMALL means there is nothing to fetch.
  UINTN Size = 0;
  CHAR8 Probe = 0;
  if (gHiiString->GetLanguages(gHiiString, Handle, &Probe, &Size) != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  CHAR8 *Languages = static_cast<CHAR8 *>(AllocateZeroPool(Size + 1));
  if (Languages != NULL && EFI_ERROR(gHiiString->GetLanguages(gHiiString, Handle, Languages, &Size))) {
    FreeAndClear(&Languages);
  }
  return Languages;
}

// The string in exactly that language of the package, or NULL.
CHAR16 *GetExactString(EFI_HII_HANDLE Handle, const CHAR8 *Language, EFI_STRING_ID Id) {
  // Same two calls as in GetPackageLanguages, but this size is in bytes, so the spare terminator
  // is a whole CHAR16.
  UINTN Size = 0;
  CHAR16 Probe = 0;
  if (gHiiString->GetString(gHiiString, Language, Handle, Id, &Probe, &Size, NULL) != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16)));
  if (Text != NULL && EFI_ERROR(gHiiString->GetString(gHiiString, Language, Handle, Id, Text, &Size, NULL))) {
    FreeAndClear(&Text);
  }
  return Text;
}

// The stored string is both the format and the target: once rewritten, a later run formats the
// already expanded text.
VOID UpdateSignOnString(const CHAR8 *Language, EFI_STRING_ID Id) {
  CHAR16 *Format = GetExactString(gDriverHiiHandle, Language, Id);
  if (Format == NULL) {
    return;
  }
  CHAR16 *Text = NULL;
  // Only the version line asks for the board's version; the title goes straight to the built-in
  // numbers, as does the version line when FormatVersionText fails.
  if (Id != STR_VERSION_LINE || EFI_ERROR(FormatVersionText(Format, &Text))) {
    Text = PoolPrint(Format, kFallbackMajor, kFallbackMinor, kFallbackBuild, kFallbackYear);
  }
  if (Text != NULL) {
    gHiiString->SetString(gHiiString, gDriverHiiHandle, Id, Language, Text, NULL);
    FreePool(Text);
  }
  FreePool(Format);
}

}  // namespace

VOID FreeLanguageList(VOID) {
  for (UINTN K = 0; K < gSetupTables.LanguageCount; K++) {
    FreeAndClear(&gSetupTables.Languages[K].Code);
    FreeAndClear(&gSetupTables.Languages[K].UnicodeCode);
    FreeAndClear(&gSetupTables.Languages[K].Name);
  }
  FreeAndClear(&gSetupTables.Languages);
  gSetupTables.LanguageCount = 0;
}

// Codes come from PlatformLangCodes, else from PlatformLang, else "en-US" alone. Any earlier table
// is freed first, so this can be called again.
VOID BuildLanguageList(VOID) {
  FreeLanguageList();
  UINTN Size = 0;
  CHAR8 *Codes = static_cast<CHAR8 *>(ReadVariableCopy(u"PlatformLangCodes", &gEfiGlobalVariableGuid, NULL, &Size));
  if (Codes == NULL) {
    Codes = static_cast<CHAR8 *>(ReadVariableCopy(u"PlatformLang", &gEfiGlobalVariableGuid, NULL, &Size));
  }
  if (Codes != NULL) {
    // Empty codes (";;", a trailing ';') name no language.
    UINTN Start = 0;
    // K runs up to Size itself so that a last code without a terminator is still added; K == Size
    // is tested first to keep Codes[K] in bounds. For "en-US;fr-FR", K = 5 adds five characters
    // from 0, Start becomes 6, and K = 11 adds the second code.
    for (UINTN K = 0; K <= Size; K++) {
      if (K == Size || Codes[K] == ';' || Codes[K] == 0) {
        if (K > Start && !AddLanguage(Codes + Start, K - Start)) {
          break;
        }
        Start = K + 1;
        if (K < Size && Codes[K] == 0) {
          break;
        }
      }
    }
    FreePool(Codes);
  }
  // Also reached when the variable held nothing but empty codes or when no entry could be added.
  if (gSetupTables.LanguageCount == 0) {
    AddLanguage("en-US", 5);
  }
  for (UINTN K = 0; K < gSetupTables.LanguageCount; K++) {
    LANGUAGE_ENTRY &Entry = gSetupTables.Languages[K];
    // The name is read in the entry's own language, then added under all languages, so its id does
    // not depend on the language being shown.
    Entry.Name = GetHiiString(gDriverHiiHandle, STR_LANGUAGE_NAME, Entry.UnicodeCode);
    if (Entry.Name != NULL) {
      Entry.NameStringId = AddStringAllLanguages(gDriverHiiHandle, Entry.Name);
    }
  }
}

// On failure *Text stays NULL and the status tells why; on success the caller frees the string.
EFI_STATUS FormatVersionText(const CHAR16 *Format, CHAR16 **Text) {
  *Text = NULL;
  PLATFORM_DATA_INTERFACE *Data = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gPlatformDataInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Data));
  if (EFI_ERROR(Status) || Data == NULL || Data->GetRecord == NULL) {
    // A successful lookup can still give an unusable interface; its success status must not be
    // returned then.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  VOID *RecordData = NULL;
  UINTN Size = 0;
  Status = Data->GetRecord(PLATFORM_DATA_VERSION_RECORD, &RecordData, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // "M.mm.bbbb.yyyy": every digit is one hex digit of its number.
  const CHAR8 *Record = static_cast<const CHAR8 *>(RecordData);
  // The offsets skip the dots at 1, 4 and 9; the last one, 13, is why at least 14 bytes are
  // required.
  constexpr UINTN kDigitAt[] = {0, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13};
  if (Record == NULL || Size < 14) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Digit[ARRAY_SIZE(kDigitAt)];
  for (UINTN K = 0; K < ARRAY_SIZE(kDigitAt); K++) {
    CHAR8 C = Record[kDigitAt[K]];
    if (C < '0' || C > '9') {
      return EFI_INVALID_PARAMETER;
    }
    Digit[K] = static_cast<UINTN>(C - '0');
  }
  UINTN Major = Digit[0];
  // Each digit fills four bits: for "2.17.1246.2020", Minor is 1 << 4 | 7 = 0x17 and Build is
  // 0x1246.
  UINTN Minor = Digit[1] << 4 | Digit[2];
  UINTN Build = Digit[3] << 12 | Digit[4] << 8 | Digit[5] << 4 | Digit[6];
  UINTN Year = Digit[7] << 12 | Digit[8] << 8 | Digit[9] << 4 | Digit[10];
  // A new string rather than the caller's: the expanded text may be
  // longer than the format.
  UINTN Count = StrLen(Format) + kVersionTextSlack;
  CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool(Count * sizeof(CHAR16)));
  if (Out == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SPrint(Out, Count, Format, Major, Minor, Build, Year);
  *Text = Out;
  return EFI_SUCCESS;
}

VOID UpdateSignOnStrings(VOID) {
  // LocateHiiProtocols has to succeed before the helpers run, since they call through gHiiString.
  if (gDriverHiiHandle == NULL || EFI_ERROR(LocateHiiProtocols())) {
    return;
  }
  CHAR8 *Languages = GetPackageLanguages(gDriverHiiHandle);
  if (Languages == NULL) {
    return;
  }
  for (CHAR8 *Language = Languages; *Language != 0;) {
    CHAR8 *End = Language;
    while (*End != 0 && *End != ';') {
      End++;
    }
    // The separator is saved before a zero overwrites it, which lets each code be passed as a
    // string from within the list; afterwards it tells whether another code follows.
    CHAR8 Separator = *End;
    *End = 0;
    for (EFI_STRING_ID Id : kSignOnStrings) {
      UpdateSignOnString(Language, Id);
    }
    // At the list's own terminator, End + 1 would lie past the text.
    if (Separator == 0) {
      break;
    }
    Language = End + 1;
  }
  FreePool(Languages);
}
