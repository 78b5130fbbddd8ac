// The HII packages a driver image carries as a standard VFR compiler and
// string compiler leave them in its data: each an array of a u32 (the
// package's length + 4) followed by the package.
//
//   forms package: header (u24 length, type 2), then IFR opcodes {opcode,
//     length in bits 0-6 with the scope bit 0x80, ...} from a FORM_SET 0x0E
//     (GUID @2, title @18, help @20, flags @22 with the class GUID count in
//     bits 0-1, class GUIDs @23) to its END, 29 02, at the package's end.
//   string package: header (u24 length, type 4), HdrSize (u32 @4),
//     StringInfoOffset (u32 @8), LanguageWindow (16 UCS-2 @12),
//     LanguageName (u16 @44), NUL-terminated ASCII language @46; HdrSize is
//     46 + the language's length + 1.
//
// One package list is made per forms package, as a driver registers each
// of its formsets, in the form HII Database ExportPackageLists writes: the
// file's GUID, that forms package, the driver's string packages and the
// END package. (The setup engine reads only a list's first forms package,
// and in several drivers the first one is not the setup formset.)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Protocol/HiiPackages.h"
#include "tools/fdextract/FirmwareImage.h"

namespace fdextract {

inline constexpr UINT8 kIfrFormSetOp = 0x0E;
inline constexpr UINT8 kIfrEndOp = 0x29;
inline constexpr UINT8 kIfrLengthMask = 0x7F;
inline constexpr size_t kIfrFormSetGuidOffset = 2;
inline constexpr size_t kIfrFormSetFlagsOffset = 22;
inline constexpr size_t kIfrFormSetClassGuidOffset = 23;
inline constexpr UINT8 kIfrFormSetClassCountMask = 0x03;
// A language tag such as "en-US" or "zh-Hant-TW" is short; longer text is
// not a package.
inline constexpr size_t kMaxLanguageLength = 64;

struct DriverPackages {
  EFI_GUID File = {};
  std::u16string UiName;
  // Whole packages, headers included, in the order found.
  std::vector<std::vector<UINT8>> Forms;
  std::vector<std::vector<UINT8>> Strings;
};

struct FormsetSummary {
  EFI_GUID FormSetGuid = {};
  std::optional<EFI_GUID> FirstClassGuid;
};

// Whether the bytes are one whole package of that kind: the forms
// package's opcodes run from FORM_SET exactly to the closing END.
bool IsFormsPackage(const UINT8 *Data, size_t Size);
bool IsStringPackage(const UINT8 *Data, size_t Size);
// The ASCII language of a string package that IsStringPackage accepts.
std::string StringPackageLanguage(const std::vector<UINT8> &Package);

// Adds to Out the packages found in a driver's bytes. Matches do not
// overlap; the scan goes on after each package found.
void FindHiiPackages(const UINT8 *Data, size_t Size, DriverPackages &Out);
// The drivers of the image that carry at least one forms package, in
// image order.
std::vector<DriverPackages> CollectDriverPackages(const FirmwareImage &Image);

// The list of the driver's FormsIndex-th forms package.
std::vector<UINT8> BuildPackageList(const DriverPackages &Driver, size_t FormsIndex);
// The FORM_SET of a forms package; all zero for bytes IsFormsPackage refuses.
FormsetSummary DescribeFormset(const std::vector<UINT8> &FormsPackage);

}  // namespace fdextract
