// Fuzz target of the NVAR store reader: any bytes as a defaults image.
// Every record the walk yields is matched and its data taken, as
// LoadVariableDefault does, and the data is copied out; a read outside the
// image shows under AddressSanitizer, which sees the exact-size copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/defaults/NvarStore.h"

namespace {

constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kOtherGuid = {0x01234567, 0x89AB, 0x4CDE, {0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
const CHAR16 *const kNames[] = {u"Setup", u"A", u"", u"ZORVLOSetup", u"LongerNameThanMostRecordsHold"};

void ReadOut(const CHAR16 *Name, const EFI_GUID *Guid, const NVAR_STORE_INFO *Store) {
  UINTN Size = 0;
  if (GetVariableFromNvarStore(Name, Guid, nullptr, &Size, nullptr, Store) != EFI_BUFFER_TOO_SMALL) {
    return;
  }
  void *Data = std::malloc(Size);
  if (Data != nullptr && GetVariableFromNvarStore(Name, Guid, nullptr, &Size, Data, Store) != EFI_SUCCESS) {
    std::abort();  // the size query and the read disagree
  }
  std::free(Data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t Size) {
  uint8_t *Image = static_cast<uint8_t *>(std::malloc(Size == 0 ? 1 : Size));
  if (Image == nullptr) {
    return 0;
  }
  if (Size != 0) {
    std::memcpy(Image, Input, Size);
  }

  NVAR_STORE_INFO Store;
  InitNvarStore(&Store, Image, Size, 0);
  // Every step moves forward by at least a header, so the walk ends; the
  // bound only guards against a reader that would not.
  size_t Steps = 0;
  for (const UINT8 *Record = FirstNvarRecord(&Store); Record != nullptr && Steps <= Size; Record = NextNvarRecord(Record, &Store)) {
    if (Record < Image || Record >= Image + Size) {
      std::abort();
    }
    UINTN NameLength = 0;
    UINTN DataSize = 0;
    MatchNvarRecord(Record, kNames[0], &kSetupGuid, &NameLength, &Store);
    const UINT8 *Data = GetNvarData(Record, NameLength, &DataSize, &Store);
    if (Data != nullptr && (Data < Image || Data + DataSize > Image + Size)) {
      std::abort();
    }
    Steps++;
  }
  for (const CHAR16 *Name : kNames) {
    ReadOut(Name, &kSetupGuid, &Store);
    ReadOut(Name, &kOtherGuid, &Store);
  }
  std::free(Image);
  return 0;
}
