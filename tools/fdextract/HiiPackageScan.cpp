/*
 * Finds HII packages in driver bytes by their shape alone, without using the PE headers.
 * CollectDriverPackages runs FindHiiPackages over every PE32 body of a file and gathers the
 * matches per file; the scan accepts a candidate only if its length prefix, package header and
 * inner structure agree. BuildPackageList and DescribeFormset then work on the packages collected
 * this way.
 */
#include "tools/fdextract/HiiPackageScan.h"

#include <cstring>

#include "sim/formats/ByteReader.h"
#include "tools/hii/PackageListBuilder.h"

namespace fdextract {

namespace {

constexpr size_t kArrayLengthSize = 4;
constexpr size_t kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr size_t kIfrHeaderSize = 2;
// A FORM_SET without class GUIDs ends where the first one would start, at 23 bytes.
constexpr size_t kIfrFormSetMinLength = kIfrFormSetClassGuidOffset;

// The package's own length and type, from its header.
bool PackageHeader(const UINT8 *Data, size_t Size, UINT32 &Length, UINT8 &Type) {
  if (Size < kPackageHeaderSize) {
    return false;
  }
  Length = Data[0] | Data[1] << 8 | static_cast<UINT32>(Data[2]) << 16;
  Type = Data[3];
  return Length >= kPackageHeaderSize && Length <= Size;
}

}  // namespace

bool IsFormsPackage(const UINT8 *Data, size_t Size) {
  UINT32 Length = 0;
  UINT8 Type = 0;
  // Size must be the package's exact length, so trailing bytes make the answer false.
  if (!PackageHeader(Data, Size, Length, Type) || Type != EFI_HII_PACKAGE_FORMS || Length != Size) {
    return false;
  }
  const UINT8 *Ifr = Data + kPackageHeaderSize;
  size_t IfrSize = Size - kPackageHeaderSize;
  // Asks for room for the smallest FORM_SET and an END, 25 bytes. DescribeFormset relies on this
  // when it reads the GUID and flags unchecked.
  if (IfrSize < kIfrFormSetMinLength + kIfrHeaderSize || Ifr[0] != kIfrFormSetOp ||
      (Ifr[1] & kIfrLengthMask) < kIfrFormSetMinLength) {
    return false;
  }
  // A cheap look at the last two bytes before the full walk. The length byte is compared unmasked,
  // so an END with the scope bit set is refused.
  if (Ifr[IfrSize - 2] != kIfrEndOp || Ifr[IfrSize - 1] != kIfrHeaderSize) {
    return false;
  }
  // The opcodes' lengths must tile the package exactly.
  size_t Offset = 0;
  while (Offset < IfrSize) {
    if (IfrSize - Offset < kIfrHeaderSize) {
      return false;
    }
    size_t OpLength = Ifr[Offset + 1] & kIfrLengthMask;
    // A length below 2 could stall the loop; one beyond the remaining bytes would overshoot the
    // end.
    if (OpLength < kIfrHeaderSize || OpLength > IfrSize - Offset) {
      return false;
    }
    Offset += OpLength;
  }
  return true;
}

bool IsStringPackage(const UINT8 *Data, size_t Size) {
  UINT32 Length = 0;
  UINT8 Type = 0;
  if (!PackageHeader(Data, Size, Length, Type) || Type != EFI_HII_PACKAGE_STRINGS || Length != Size ||
      Size <= EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE) {
    return false;
  }
  UINT32 HdrSize = 0;
  UINT32 StringInfoOffset = 0;
  sim::ByteReader R(Data + kPackageHeaderSize, 8);
  R.U32(HdrSize);
  R.U32(StringInfoOffset);
  size_t LanguageLength = 0;
  const UINT8 *Language = Data + EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE;
  size_t Room = Size - EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE;
  // Stops at the NUL, at the end of the package or one character past the longest accepted tag. A
  // byte that is not printable ASCII, a space included, refuses the package at once.
  while (LanguageLength < Room && LanguageLength <= kMaxLanguageLength && Language[LanguageLength] != 0) {
    UINT8 C = Language[LanguageLength];
    if (C < 0x21 || C > 0x7E) {
      return false;
    }
    LanguageLength++;
  }
  // Refuses an empty tag, one with no NUL before the package ends, and one that is too long.
  if (LanguageLength == 0 || LanguageLength >= Room || LanguageLength > kMaxLanguageLength) {
    return false;
  }
  // For "en-US" HdrSize must be 46 + 5 + 1 = 52, and the string data must start at 52 or later but
  // inside the package.
  return HdrSize == EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE + LanguageLength + 1 && StringInfoOffset >= HdrSize &&
         StringInfoOffset < Size;
}

// The bound on the package's size ends the loop even without a NUL; a package too short for the
// field gives an empty string.
std::string StringPackageLanguage(const std::vector<UINT8> &Package) {
  std::string Language;
  for (size_t I = EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE; I < Package.size() && Package[I] != 0; I++) {
    Language += static_cast<char>(Package[I]);
  }
  return Language;
}

void FindHiiPackages(const UINT8 *Data, size_t Size, DriverPackages &Out) {
  size_t Offset = 0;
  // An accepted package fits in the remaining bytes, so Offset does not pass Size and the
  // subtraction cannot wrap.
  while (Size - Offset > kArrayLengthSize + kPackageHeaderSize) {
    const UINT8 *Here = Data + Offset;
    UINT32 ArrayLength = 0;
    sim::ByteReader R(Here, kArrayLengthSize);
    R.U32(ArrayLength);
    UINT32 Length = 0;
    UINT8 Type = 0;
    const UINT8 *Package = Here + kArrayLengthSize;
    // The two lengths must agree, as with a prefix of 0x104 before a package of 0x100 bytes. This
    // rules out most offsets before the costlier structure checks.
    bool Framed = PackageHeader(Package, Size - Offset - kArrayLengthSize, Length, Type) &&
                  ArrayLength == Length + kArrayLengthSize;
    if (Framed && Type == EFI_HII_PACKAGE_FORMS && IsFormsPackage(Package, Length)) {
      Out.Forms.emplace_back(Package, Package + Length);
      Offset += kArrayLengthSize + Length;
    } else if (Framed && Type == EFI_HII_PACKAGE_STRINGS && IsStringPackage(Package, Length)) {
      Out.Strings.emplace_back(Package, Package + Length);
      Offset += kArrayLengthSize + Length;
    } else {
      // Moves a single byte because packages are not assumed to be aligned.
      Offset++;
    }
  }
}

std::vector<DriverPackages> CollectDriverPackages(const FirmwareImage &Image) {
  std::vector<DriverPackages> Drivers;
  for (const FirmwareFile &File : Image.Files) {
    DriverPackages Driver;
    Driver.File = File.Name;
    Driver.UiName = File.UiName;
    // Packages from all PE32 images of one file end up in the same entry, so their strings are
    // shared by all its forms packages.
    for (const std::vector<UINT8> &Pe32 : File.Pe32Images) {
      FindHiiPackages(Pe32.data(), Pe32.size(), Driver);
    }
    // A file with string packages but no forms is dropped, strings included.
    if (!Driver.Forms.empty()) {
      Drivers.push_back(std::move(Driver));
    }
  }
  return Drivers;
}

// An index past the last forms package is not an error: the list then holds only the string
// packages.
std::vector<UINT8> BuildPackageList(const DriverPackages &Driver, size_t FormsIndex) {
  hiibuild::PackageListBuilder List(Driver.File);
  if (FormsIndex < Driver.Forms.size()) {
    List.Add(Driver.Forms[FormsIndex]);
  }
  for (const std::vector<UINT8> &Package : Driver.Strings) {
    List.Add(Package);
  }
  return List.Build();
}

FormsetSummary DescribeFormset(const std::vector<UINT8> &FormsPackage) {
  FormsetSummary Summary;
  if (!IsFormsPackage(FormsPackage.data(), FormsPackage.size())) {
    return Summary;
  }
  const UINT8 *FormSet = FormsPackage.data() + kPackageHeaderSize;
  size_t Length = FormSet[1] & kIfrLengthMask;
  std::memcpy(&Summary.FormSetGuid, FormSet + kIfrFormSetGuidOffset, sizeof(EFI_GUID));
  size_t Classes = FormSet[kIfrFormSetFlagsOffset] & kIfrFormSetClassCountMask;
  // The class count alone is not trusted; the opcode must also be long enough to hold a GUID, 23 +
  // 16 = 39 bytes. Otherwise FirstClassGuid stays unset.
  if (Classes > 0 && Length >= kIfrFormSetClassGuidOffset + sizeof(EFI_GUID)) {
    EFI_GUID Class;
    std::memcpy(&Class, FormSet + kIfrFormSetClassGuidOffset, sizeof(EFI_GUID));
    Summary.FirstClassGuid = Class;
  }
  return Summary;
}

}  // namespace fdextract
