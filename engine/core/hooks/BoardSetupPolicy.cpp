/*
 * Keeps the CSM, TPM and Secure Boot settings consistent around a setup session. It works on two
 * kinds of data: cached copies reached through FindCached, and stored UEFI variables reached
 * through gRT. PrepareCsmPolicy notes the stored CSM state and arms ApplyCsmRulesBeforeSave, which
 * corrects the cache on each save; SyncCsmSettingsAfterSave applies an explicit choice to the
 * stored variable. UpdateSecureVarPresent checks and classifies the six key variables, stores one
 * state byte for each and has RefreshSecureBootBrowserData pass the result to the form browser.
 */
#include "engine/core/hooks/BoardSetupPolicy.h"

#include "engine/core/boot/BootLaunch.h"
#include "engine/forms/ConfigStrings.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/VariableCache.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/IoLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/Digest.h"
#include "platform/Protocol/EngineAccessInterface.h"
#include "platform/Protocol/TpmInfo.h"

namespace {

constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kSecureBootSetupGuid = {
    0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
constexpr EFI_GUID kSaveCountGuid = {0x81C76078, 0xBFDE, 0x4368, {0x97, 0x90, 0x57, 0x09, 0x14, 0xC0, 0x1A, 0x65}};
constexpr EFI_GUID kPcrBitmapGuid = {0x70FFF0FF, 0xA543, 0x45B9, {0x8B, 0xE3, 0x1B, 0xDB, 0x90, 0x41, 0x20, 0x80}};
constexpr EFI_GUID kCnfgGuid = {0x91B89306, 0x5BAC, 0x4AE0, {0xAA, 0xB3, 0x20, 0x7E, 0xC1, 0x2E, 0x98, 0x9B}};

constexpr UINTN kSetupSize = 462;
constexpr UINTN kSecureBootSetupSize = 7;
constexpr UINTN kCnfgSize = 256;
constexpr UINTN kCnfgPresetByte = 213;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// "Setup" bytes.
constexpr UINTN kCnfgDerivedByte = 1;
constexpr UINTN kTpmMissingByte = 18;
constexpr UINTN kTpmSettingByte = 42;
constexpr UINTN kPcrBitsByte = 28;
constexpr UINTN kPcrBitCount = 5;
// The choice is 0 for automatic, 1 for on and 2 for off. The state is the outcome, 1 on or 2 off,
// which the rules derive from the choice.
constexpr UINTN kCsmChoiceByte = 444;
constexpr UINTN kCsmStateByte = 445;
constexpr UINTN kCsmOptionBytes = 450;  // 450-454
constexpr UINTN kCsmOptionCount = 5;
constexpr UINTN kCsmBootOptionByte = 453;

// One value for each of bytes 450-454. The fourth, byte 453, is the one SyncCsmSettingsAfterSave
// also sets on its own: 2 with CSM on, 1 with it off.
constexpr UINT8 kAutomaticOptions[kCsmOptionCount] = {0, 5, 5, 2, 5};
constexpr UINT8 kCsmOffOptions[kCsmOptionCount] = {2, 6, 6, 1, 6};

// The TPM record's bytes and where they land in "Setup".
struct TPM_BYTE_COPY {
  UINT8 Record;
  UINT8 Setup;
};
// Pairs of record offset and "Setup" offset. The record is read without a check per offset, so an
// added one must stay below TPM_INFO_RECORD_MIN_SIZE.
constexpr TPM_BYTE_COPY kTpmCopies[] = {{19, 20}, {3, 17}, {4, 9},   {8, 16},  {9, 10}, {10, 11},
                                        {11, 12}, {12, 14}, {13, 15}, {14, 19}, {23, 25}};

// The CSM state stored when PrepareCsmPolicy last ran, not the cached one; 2 (off) also stands for
// a "Setup" that cannot be read.
UINT8 mStoredCsmState = 2;
BOOLEAN mForceCsmEnable = FALSE;
EFI_EVENT mBeforeSaveEvent = NULL;
VOID *mBeforeSaveRegistration = NULL;

// A view of one cached variable: SetByte writes through Buffer, and nothing here frees it. A NULL
// buffer with size 0 means not found.
struct CACHED_BYTES {
  UINT8 *Buffer;
  UINTN Size;
};

CACHED_BYTES FindCached(const CHAR16 *Name, const EFI_GUID *Guid) {
  CACHED_BYTES Found = {NULL, 0};
  ENGINE_ACCESS_INTERFACE *Access = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEngineAccessInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Access))) ||
      Access == NULL || Access->FindVariable == NULL) {
    return Found;
  }
  VOID *Buffer = NULL;
  UINTN Size = 0;
  if (!EFI_ERROR(Access->FindVariable(Name, Guid, &Buffer, &Size)) && Buffer != NULL) {
    Found.Buffer = static_cast<UINT8 *>(Buffer);
    Found.Size = Size;
  }
  return Found;
}

// A missing variable or an offset past its end reads as 0, and SetByte drops such a write. Callers
// can thus work on a short or absent variable without tests of their own, but a stored 0 and a
// missing byte look the same.
UINT8 ByteAt(const CACHED_BYTES &Bytes, UINTN Offset) {
  return Bytes.Buffer != NULL && Offset < Bytes.Size ? Bytes.Buffer[Offset] : 0;
}

VOID SetByte(CACHED_BYTES &Bytes, UINTN Offset, UINT8 Value) {
  if (Bytes.Buffer != NULL && Offset < Bytes.Size) {
    Bytes.Buffer[Offset] = Value;
  }
}

VOID SetCsmPreset(CACHED_BYTES &Setup, UINT8 State, const UINT8 *Options) {
  SetByte(Setup, kCsmStateByte, State);
  for (UINTN Index = 0; Index < kCsmOptionCount; Index++) {
    SetByte(Setup, kCsmOptionBytes + Index, Options[Index]);
  }
}

}  // namespace

VOID EFIAPI ApplyCsmRulesBeforeSave(EFI_EVENT Event, VOID *Context) {
  CACHED_BYTES Setup = FindCached(u"Setup", &kSetupGuid);
  // All 455 bytes up to the last option must be there, or nothing changes: a partial preset would
  // leave the state and the options at odds.
  if (Setup.Buffer == NULL || Setup.Size <= kCsmOptionBytes + kCsmOptionCount - 1) {
    return;
  }
  // A missing "SecureBootSetup" reads as Secure Boot off and is not written.
  CACHED_BYTES SecureBoot = FindCached(u"SecureBootSetup", &kSecureBootSetupGuid);
  UINT8 Choice = ByteAt(Setup, kCsmChoiceByte);
  if (Choice != 0) {
    SetByte(Setup, kCsmStateByte, Choice);
  } else {
    // Automatic follows Secure Boot: byte 0 equal to 1 gives CSM off, anything else on, with the
    // same automatic option bytes in both cases. A forced CSM then overrides the state alone. With
    // Secure Boot off the result is state 1 and options 0, 5, 5, 2, 5.
    SetCsmPreset(Setup, ByteAt(SecureBoot, 0) == 1 ? 2 : 1, kAutomaticOptions);
    if (mForceCsmEnable) {
      SetByte(Setup, kCsmStateByte, 1);
    }
  }
  // Only a change from off to on drops the two default orders; attributes 0 and size 0 delete a
  // variable. mStoredCsmState is not updated here, so a second save compares with the same
  // starting state and deletes them again.
  if (mStoredCsmState == 2 && ByteAt(Setup, kCsmStateByte) == 1) {
    gRT->SetVariable(u"DefaultBootOrder", &gDefaultBootOrderGuid, 0, 0, NULL);
    gRT->SetVariable(u"DefaultLegacyDevOrder", &gDefaultLegacyDevOrderGuid, 0, 0, NULL);
  }
}

VOID PrepareCsmPolicy(VOID) {
  gRT->SetVariable(u"VgaNotFoundFlag", &kSetupGuid, 0, 0, NULL);
  UINT8 *Stored = static_cast<UINT8 *>(AllocateZeroPool(kSetupSize));
  UINTN Size = kSetupSize;
  // Set first, since the value of an earlier run could otherwise survive a failed read. A "Setup"
  // larger than 462 bytes fails the read too and counts as off.
  mStoredCsmState = 2;
  if (Stored != NULL && !EFI_ERROR(gRT->GetVariable(u"Setup", &kSetupGuid, NULL, &Size, Stored)) &&
      Size > kCsmStateByte) {
    mStoredCsmState = Stored[kCsmStateByte];
  }
  FreePool(Stored);
  UINT8 Force = 0;
  Size = sizeof(Force);
  // The variable's presence counts, not its value; it must fit in one byte for the read to
  // succeed.
  mForceCsmEnable = !EFI_ERROR(gRT->GetVariable(u"ForceCsmEnable", &kSetupGuid, NULL, &Size, &Force));
  // One listener for every save of this and later setup runs: a second
  // save applies the rules again.
  if (mBeforeSaveEvent != NULL) {
    return;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ApplyCsmRulesBeforeSave, NULL, &mBeforeSaveEvent))) {
    mBeforeSaveEvent = NULL;
    return;
  }
  gBS->RegisterProtocolNotify(&gNotifyBeforeSaveGuid, mBeforeSaveEvent, &mBeforeSaveRegistration);
}

VOID SetupSaveCountVariable(VOID) {
  UINT32 Count = 0;
  UINTN Size = sizeof(Count);
  // A missing counter or one of another size starts over, and the increment then stores 1.
  if (EFI_ERROR(gRT->GetVariable(u"SetUpdateCountVar", &kSaveCountGuid, NULL, &Size, &Count)) ||
      Size != sizeof(Count)) {
    Count = 0;
  }
  Count++;
  gRT->SetVariable(u"SetUpdateCountVar", &kSaveCountGuid, kNvBsRt, sizeof(Count), &Count);
}

VOID SyncCsmSettingsAfterSave(VOID) {
  UINT8 SecureBoot[kSecureBootSetupSize];
  UINTN Size = sizeof(SecureBoot);
  // Serves as a gate: the bytes read are not used, but without a readable "SecureBootSetup" of at
  // most 7 bytes the stored "Setup" is left alone.
  if (EFI_ERROR(gRT->GetVariable(u"SecureBootSetup", &kSecureBootSetupGuid, NULL, &Size, SecureBoot))) {
    return;
  }
  UINT8 *Setup = static_cast<UINT8 *>(AllocateZeroPool(kSetupSize));
  UINT32 Attributes = 0;
  Size = kSetupSize;
  // Only a whole "Setup" is written back: bytes never read are never stored.
  if (Setup == NULL || EFI_ERROR(gRT->GetVariable(u"Setup", &kSetupGuid, &Attributes, &Size, Setup)) ||
      Size != kSetupSize) {
    FreePool(Setup);
    return;
  }
  // An automatic choice (0) matches neither branch, so the state the before-save rules chose
  // stays. The write keeps the attributes that came with the read.
  if (Setup[kCsmChoiceByte] == 1) {
    Setup[kCsmStateByte] = 1;
    Setup[kCsmBootOptionByte] = 2;
  } else if (Setup[kCsmChoiceByte] == 2) {
    Setup[kCsmStateByte] = 2;
    Setup[kCsmBootOptionByte] = 1;
  }
  gRT->SetVariable(u"Setup", &kSetupGuid, Attributes, kSetupSize, Setup);
  FreePool(Setup);
}

VOID RefreshTpmSetupValues(VOID) {
  CACHED_BYTES Setup = FindCached(u"Setup", &kSetupGuid);
  if (Setup.Buffer == NULL) {
    return;
  }
  UINT8 Pcr = 0;
  UINTN Size = sizeof(Pcr);
  // A bitmap longer than one byte makes the first read fail and report the true size; it is then
  // read whole and only its first byte is kept.
  if (gRT->GetVariable(u"PCRBitmap", &kPcrBitmapGuid, NULL, &Size, &Pcr) == EFI_BUFFER_TOO_SMALL) {
    UINT8 *Whole = static_cast<UINT8 *>(AllocateZeroPool(Size));
    if (Whole != NULL && !EFI_ERROR(gRT->GetVariable(u"PCRBitmap", &kPcrBitmapGuid, NULL, &Size, Whole))) {
      Pcr = Whole[0];
    }
    FreePool(Whole);
  } else if (Size != sizeof(Pcr)) {
    Pcr = 0;
  }
  // A register that nothing answers reads as all ones, so 0xFF means no TPM there. It is reported
  // only when byte 42 is not 0, and stored only if the record below is found.
  UINT8 Missing = ByteAt(Setup, kTpmSettingByte) != 0 && MmioRead8(TPM_ACCESS_REGISTER) == 0xFF ? 1 : 0;
  TPM_INFO_RECORD *Record = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gTpmInfoRecordGuid, NULL, reinterpret_cast<VOID **>(&Record))) ||
      Record == NULL || Record->Bytes == NULL || Record->Size < TPM_INFO_RECORD_MIN_SIZE) {
    return;
  }
  for (const TPM_BYTE_COPY &Copy : kTpmCopies) {
    SetByte(Setup, Copy.Setup, Record->Bytes[Copy.Record]);
  }
  SetByte(Setup, kTpmMissingByte, Missing);
  for (UINTN Bit = 0; Bit < kPcrBitCount; Bit++) {
    // Each byte keeps its bit in place instead of 0 or 1: a bitmap of 0x05 stores 1, 0, 4, 0, 0 in
    // bytes 28-32. Readers must test for nonzero.
    SetByte(Setup, kPcrBitsByte + Bit, (UINT8)(Pcr & (1u << Bit)));
  }
}

VOID ApplyCnfgPresetToCache(VOID) {
  UINT8 Cnfg[kCnfgSize];
  UINTN Size = sizeof(Cnfg);
  if (EFI_ERROR(gRT->GetVariable(u"CNFG", &kCnfgGuid, NULL, &Size, Cnfg)) || Size <= kCnfgPresetByte) {
    // All ones is the fallback for a missing, short or oversized "CNFG". It leads to choice 1,
    // state 1, and 0 in byte 1 and in both Secure Boot bytes.
    SetMem(Cnfg, sizeof(Cnfg), 0xFF);
  }
  UINT8 Preset = Cnfg[kCnfgPresetByte];
  CACHED_BYTES Setup = FindCached(u"Setup", &kSetupGuid);
  if (Setup.Buffer != NULL) {
    // Bit 0 set means CSM on, while the other three bits count when clear. A preset of 0x00 thus
    // gives choice 2, state 2, options 2, 6, 6, 1, 6, and 1 in byte 1 and in both
    // "SecureBootSetup" bytes.
    BOOLEAN CsmOn = (Preset & 0x01) != 0;
    SetByte(Setup, kCsmChoiceByte, CsmOn ? 1 : 2);
    SetCsmPreset(Setup, CsmOn ? 1 : 2, CsmOn ? kAutomaticOptions : kCsmOffOptions);
    SetByte(Setup, kCnfgDerivedByte, (Preset & 0x04) == 0 ? 1 : 0);
  }
  // The browser's "SecureBootSetup" is the cached one; without it nothing
  // is pushed and its other settings keep their values.
  CACHED_BYTES SecureBoot = FindCached(u"SecureBootSetup", &kSecureBootSetupGuid);
  if (SecureBoot.Buffer != NULL) {
    SetByte(SecureBoot, 0, (Preset & 0x02) == 0 ? 1 : 0);
    SetByte(SecureBoot, 2, (Preset & 0x80) == 0 ? 1 : 0);
  }
}

namespace {

constexpr UINTN kMaxSignatureData = 0x20000;
// 28 bytes of list header, 16 of owner and at least one byte of data make 45.
constexpr UINTN kMinListSize = 45;
constexpr UINTN kListHeaderSize = 28;
constexpr UINTN kSignatureOwnerSize = 16;

struct SIGNATURE_TYPE {
  EFI_GUID Guid;
  UINT32 FixedSize;  // the UEFI signature size of the type, 0 when it varies
};

// The accepted types; a fixed-size type's signatures are owner plus data.
constexpr SIGNATURE_TYPE kSignatureTypes[] = {
    {{0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}}, 16 + 32 + 16},  // X509_SHA256
    {{0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}}, 16 + 48 + 16},  // X509_SHA384
    {{0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}}, 16 + 64 + 16},  // X509_SHA512
    {{0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}}, 16 + 32},       // SHA256
    {{0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}}, 0},             // X509
    {{0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}}, 16 + 256},      // RSA2048
    {{0xE2B36190, 0x879B, 0x4A3D, {0xAD, 0x8D, 0xF2, 0xE7, 0xBB, 0xA3, 0x27, 0x84}}, 16 + 256},      // RSA2048_SHA256
    {{0x67F8444F, 0x8743, 0x48F1, {0xA3, 0x28, 0x1E, 0xAA, 0xB8, 0x73, 0x60, 0x80}}, 16 + 256},      // RSA2048_SHA1
    {{0x452E8CED, 0xDFFF, 0x4B8C, {0xAE, 0x01, 0x51, 0x18, 0x86, 0x2E, 0x68, 0x2C}}, 0},
};

// A signature list's header: its type, whole size, header size and the
// size of each signature; the caller has kListHeaderSize bytes there.
VOID ReadListHeader(const UINT8 *List, EFI_GUID *Type, UINT32 *ListSize, UINT32 *HeaderSize, UINT32 *SignatureSize) {
  // The fields are copied out instead of read through a struct pointer, since a list that follows
  // one of odd length starts unaligned.
  CopyMem(Type, List, sizeof(*Type));
  CopyMem(ListSize, List + 16, sizeof(*ListSize));
  CopyMem(HeaderSize, List + 20, sizeof(*HeaderSize));
  CopyMem(SignatureSize, List + 24, sizeof(*SignatureSize));
}

const SIGNATURE_TYPE *FindSignatureType(const EFI_GUID *Guid) {
  for (const SIGNATURE_TYPE &Type : kSignatureTypes) {
    if (CompareGuid(&Type.Guid, Guid)) {
      return &Type;
    }
  }
  return NULL;
}

}  // namespace

// Walks the lists from the start and counts their signatures: a SHA-256 list of 124 bytes holds
// (124 - 28) / 48 = 2. *Count stays 0 on every failure. Fewer than 28 bytes, or a list that claims
// more than is left, end the walk; the result is then a success if at least one list was accepted
// before.
EFI_STATUS ValidateSignatureLists(const UINT8 *Data, UINTN Size, UINTN *Count) {
  if (Count != NULL) {
    *Count = 0;
  }
  if (Data == NULL || Size > kMaxSignatureData) {
    return EFI_SECURITY_VIOLATION;
  }
  UINTN Signatures = 0;
  UINTN Lists = 0;
  UINTN Offset = 0;
  // The subtraction cannot wrap, because a list is stepped over only after its size was found to
  // fit in the rest. The 45-byte minimum makes each round advance.
  while (Size - Offset >= kListHeaderSize) {
    EFI_GUID Type;
    UINT32 ListSize = 0, HeaderSize = 0, SignatureSize = 0;
    ReadListHeader(Data + Offset, &Type, &ListSize, &HeaderSize, &SignatureSize);
    if (ListSize > Size - Offset) {
      break;  // too few bytes left for the next list
    }
    const SIGNATURE_TYPE *Known = FindSignatureType(&Type);
    // Every signature holds its owner and some data, fixed-size types
    // their UEFI size, and the list is a whole number of them.
    if (Known == NULL || ListSize < kMinListSize || ListSize > kMaxSignatureData || HeaderSize != 0 ||
        SignatureSize <= kSignatureOwnerSize || (Known->FixedSize != 0 && SignatureSize != Known->FixedSize) ||
        (ListSize - kListHeaderSize) % SignatureSize != 0) {
      return EFI_SECURITY_VIOLATION;
    }
    Signatures += (ListSize - kListHeaderSize) / SignatureSize;
    Lists++;
    Offset += ListSize;
  }
  if (Lists == 0) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Count != NULL) {
    *Count = Signatures;
  }
  return EFI_SUCCESS;
}

namespace {

constexpr EFI_GUID kImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
constexpr UINTN kSecureVariableCount = 6;
// The byte values of "SecureVarPresent". Later checks overwrite earlier ones, so 4 hides 2 or 3.
constexpr UINT8 kStateMissing = 0;
constexpr UINT8 kStatePresent = 1;
constexpr UINT8 kStateDefault = 2;
constexpr UINT8 kStateHoldsDefault = 3;
constexpr UINT8 kStateTestCertificate = 4;
constexpr UINTN kMinCertificateListSize = 76;
constexpr EFI_GUID kCertX509Guid = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
constexpr EFI_GUID kCertRsa2048Guid = {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};
// The board's two known test-certificate digests, "HEX,HEX" (a board
// build setting); an all-zero digest stands for none.
#ifndef KOVA_TEST_CERTIFICATE_DIGESTS
#define KOVA_TEST_CERTIFICATE_DIGESTS ""
#endif
// A digest is 64 hex digits and one separator parts the two, so they start at 0 and 65 and a full
// string has 129 characters.
constexpr char kTestCertificateDigests[] = KOVA_TEST_CERTIFICATE_DIGESTS;
constexpr UINTN kTestCertificateCount = 2;

struct SECURE_VARIABLE {
  const CHAR16 *Name;
  const CHAR16 *DefaultName;
  const EFI_GUID *Guid;
};
// The position here is the index in "SecureVarPresent": dbx is 0, PK is 5. Reordering the rows
// changes that layout for its readers. Defaults are looked up under the global variable GUID, not
// under Guid.
const SECURE_VARIABLE kSecureVariables[kSecureVariableCount] = {
    {u"dbx", u"dbxDefault", &kImageSecurityDatabaseGuid}, {u"dbt", u"dbtDefault", &kImageSecurityDatabaseGuid},
    {u"dbr", u"dbrDefault", &kImageSecurityDatabaseGuid}, {u"db", u"dbDefault", &kImageSecurityDatabaseGuid},
    {u"KEK", u"KEKDefault", &gEfiGlobalVariableGuid},     {u"PK", u"PKDefault", &gEfiGlobalVariableGuid},
};

// The stored data in a new buffer; NULL when missing or empty.
UINT8 *ReadWhole(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size) {
  *Size = 0;
  // The first call passes no buffer, so an existing variable answers EFI_BUFFER_TOO_SMALL and its
  // size. The caller owns the returned buffer and must free it.
  if (gRT->GetVariable(Name, Guid, NULL, Size, NULL) != EFI_BUFFER_TOO_SMALL || *Size == 0) {
    *Size = 0;
    return NULL;
  }
  UINT8 *Data = static_cast<UINT8 *>(AllocateZeroPool(*Size));
  if (Data == NULL || EFI_ERROR(gRT->GetVariable(Name, Guid, NULL, Size, Data))) {
    FreePool(Data);
    *Size = 0;
    return NULL;
  }
  return Data;
}

// 2 when the default is the data, 3 when it starts at a list boundary
// inside longer data, else the state as it was.
UINT8 CompareWithDefault(const UINT8 *Data, UINTN Size, const UINT8 *Default, UINTN DefaultSize, UINT8 State) {
  if (Default == NULL || DefaultSize == 0 || DefaultSize > Size) {
    return State;
  }
  // Tries the default at each list boundary. With 200 bytes of data, a first list of 76 and a
  // default of 124, offset 0 fails, then 76 + 124 = 200 still fits and a match gives 3. Equal
  // sizes leave only offset 0, hence 2.
  for (UINTN Offset = 0; Offset + DefaultSize <= Size;) {
    if (CompareMem(Data + Offset, Default, DefaultSize) == 0) {
      return DefaultSize == Size ? kStateDefault : kStateHoldsDefault;
    }
    if (Size - Offset < kListHeaderSize) {
      break;
    }
    UINT32 ListSize = 0;
    CopyMem(&ListSize, Data + Offset + 16, sizeof(ListSize));
    if (ListSize < kMinListSize || ListSize > kMaxSignatureData) {
      break;
    }
    Offset += ListSize;
  }
  return State;
}

INT32 HexValue(CHAR8 C) {
  return C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : C >= 'A' && C <= 'F' ? C - 'A' + 10 : -1;
}

// The Which-th stored digest; FALSE when it is missing, malformed or all
// zero (none).
BOOLEAN TestCertificateDigest(UINTN Which, UINT8 *Digest) {
  const UINTN HexChars = 2 * DIGEST_SHA256_SIZE;
  UINTN Start = Which * (HexChars + 1);
  if (Start + HexChars > sizeof(kTestCertificateDigests) - 1) {
    return FALSE;
  }
  BOOLEAN AnySet = FALSE;
  for (UINTN Index = 0; Index < DIGEST_SHA256_SIZE; Index++) {
    INT32 High = HexValue(kTestCertificateDigests[Start + 2 * Index]);
    INT32 Low = HexValue(kTestCertificateDigests[Start + 2 * Index + 1]);
    if (High < 0 || Low < 0) {
      return FALSE;
    }
    Digest[Index] = (UINT8)(High << 4 | Low);
    AnySet = AnySet || Digest[Index] != 0;
  }
  return AnySet;
}

BOOLEAN IsKnownTestCertificate(DIGEST_INTERFACE *Digests, const UINT8 *Data, UINTN Length) {
  UINT8 Digest[DIGEST_SHA256_SIZE];
  const UINT8 *Pieces[] = {Data};
  UINTN Lengths[] = {Length};
  if (Digests->Compute == NULL || EFI_ERROR(Digests->Compute(Digests, &gDigestSha256Guid, 1, Pieces, Lengths, Digest))) {
    return FALSE;
  }
  for (UINTN Which = 0; Which < kTestCertificateCount; Which++) {
    UINT8 Known[DIGEST_SHA256_SIZE];
    if (TestCertificateDigest(Which, Known) && CompareMem(Known, Digest, sizeof(Digest)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE when the first signature of an X.509 or RSA-2048 list is a known
// test certificate.
BOOLEAN HoldsTestCertificate(const UINT8 *Data, UINTN Size) {
  DIGEST_INTERFACE *Digests = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gDigestInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Digests))) ||
      Digests == NULL) {
    return FALSE;
  }
  for (UINTN Offset = 0; Size - Offset >= kListHeaderSize;) {
    EFI_GUID Type;
    UINT32 ListSize = 0, HeaderSize = 0, SignatureSize = 0;
    ReadListHeader(Data + Offset, &Type, &ListSize, &HeaderSize, &SignatureSize);
    if (ListSize < kMinCertificateListSize || ListSize > kMaxSignatureData || ListSize > Size - Offset) {
      break;
    }
    // With an empty signature header the data begin at 28 + 0 + 16 = 44. The owner GUID is left
    // out of the digest, so an RSA-2048 signature of 272 bytes is hashed over 256 and needs a list
    // of at least 300 bytes.
    UINTN First = kListHeaderSize + HeaderSize + kSignatureOwnerSize;
    if ((CompareGuid(&Type, &kCertX509Guid) || CompareGuid(&Type, &kCertRsa2048Guid)) &&
        SignatureSize > kSignatureOwnerSize && First + SignatureSize - kSignatureOwnerSize <= ListSize &&
        IsKnownTestCertificate(Digests, Data + Offset + First, SignatureSize - kSignatureOwnerSize)) {
      return TRUE;
    }
    Offset += ListSize;
  }
  return FALSE;
}

}  // namespace

// Collects all six states first and stores them in one write, so a variable that fails validation
// leaves the stored set untouched.
VOID UpdateSecureVarPresent(VOID) {
  UINT8 States[kSecureVariableCount] = {};
  for (UINTN Index = 0; Index < kSecureVariableCount; Index++) {
    const SECURE_VARIABLE &Variable = kSecureVariables[Index];
    UINTN Size = 0;
    UINT8 *Data = ReadWhole(Variable.Name, Variable.Guid, &Size);
    if (Data == NULL) {
      States[Index] = kStateMissing;
      continue;
    }
    UINTN Count = 0;
    if (EFI_ERROR(ValidateSignatureLists(Data, Size, &Count))) {
      // One bad list and the whole state stays as it was.
      FreePool(Data);
      return;
    }
    States[Index] = kStatePresent;
    UINTN DefaultSize = 0;
    UINT8 *Default = ReadWhole(Variable.DefaultName, &gEfiGlobalVariableGuid, &DefaultSize);
    States[Index] = CompareWithDefault(Data, Size, Default, DefaultSize, States[Index]);
    FreePool(Default);
    // Comes after the comparison with the default, so a test certificate is reported even when the
    // data are the default.
    if (HoldsTestCertificate(Data, Size)) {
      States[Index] = kStateTestCertificate;
    }
    FreePool(Data);
  }
  // Boot-service access alone makes the variable volatile and hidden from the running OS. It must
  // be written before the refresh, which reads it back.
  gRT->SetVariable(u"SecureVarPresent", &kSecureBootSetupGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(States),
                   States);
  RefreshSecureBootBrowserData();
  // The Key Management page reads the cached copy.
  CACHED_BYTES Cached = FindCached(u"SecureVarPresent", &kSecureBootSetupGuid);
  for (UINTN Index = 0; Index < kSecureVariableCount; Index++) {
    SetByte(Cached, Index, States[Index]);
  }
}

namespace {

// Pushes a value into the form browser and into the cached copy the
// pages read (the browser takes no data for an EFI varstore).
VOID PushBrowserValue(const CHAR16 *Name, const EFI_GUID *Guid, const UINT8 *Data, UINTN Size) {
  SetBrowserData(Size, Data, Guid, Name);
  CACHED_BYTES Cached = FindCached(Name, Guid);
  for (UINTN Index = 0; Index < Size; Index++) {
    SetByte(Cached, Index, Data[Index]);
  }
}

}  // namespace

VOID RefreshSecureBootBrowserData(VOID) {
  // The browser takes data only from inside a driver callback.
  BOOLEAN WasInCallback = gCallbackInProgress;
  gCallbackInProgress = TRUE;
  UINT8 States[kSecureVariableCount] = {};
  UINTN Size = sizeof(States);
  if (!EFI_ERROR(gRT->GetVariable(u"SecureVarPresent", &kSecureBootSetupGuid, NULL, &Size, States)) &&
      Size == sizeof(States)) {
    PushBrowserValue(u"SecureVarPresent", &kSecureBootSetupGuid, States, sizeof(States));
  }
  const CHAR16 *const Modes[] = {u"SetupMode", u"SecureBoot", u"VendorKeys", u"AuditMode", u"DeployedMode"};
  for (const CHAR16 *Name : Modes) {
    UINT8 Value = 0;
    UINTN ValueSize = sizeof(Value);
    // A mode variable that is missing or not one byte long is skipped, so nothing is pushed for
    // it.
    if (!EFI_ERROR(gRT->GetVariable(Name, &gEfiGlobalVariableGuid, NULL, &ValueSize, &Value)) && ValueSize == 1) {
      PushBrowserValue(Name, &gEfiGlobalVariableGuid, &Value, sizeof(Value));
    }
  }
  // Puts back the former value instead of FALSE, so a call from within a real callback does not
  // end that callback's state early.
  gCallbackInProgress = WasInCallback;
}
