// HII String over the string packages of the HII database: one package per
// language in a list, string ids shared by all of them.
//
// String packages are decoded when a list arrives (a malformed one makes
// NewPackageList fail) and encoded again, after NewString or SetString
// changed them, when they are next exported.
//
// Use:
//   sim::HiiString &Strings = Machine.OwnForBoot<sim::HiiString>(Database);
//   Strings.Install();
//   Strings.RefuseSetString("fr-FR", 12);   // SetString(12, "fr-FR") is EFI_NOT_FOUND
//   Strings.Text(Handle, "en-US", 3), Strings.Counters()
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Protocol/HiiString.h"
#include "sim/DeviceHandle.h"
#include "sim/BoundProtocol.h"
#include "sim/services/HiiDatabase.h"
#include "sim/InjectedFailure.h"
#include "sim/Machine.h"

namespace sim {

// A string package decoded.
struct HiiStringPackage {
  std::string Language;
  EFI_STRING_ID LanguageName = 0;
  std::array<CHAR16, 16> LanguageWindow = {};
  // Ids 1 to IdCount belong to the package; those skipped have no text.
  UINT32 IdCount = 0;
  struct Entry {
    std::u16string Text;
    UINT8 FontId = 0;
  };
  std::map<EFI_STRING_ID, Entry> Strings;
  struct Font {
    UINT16 Size = 0;
    EFI_HII_FONT_STYLE Style = 0;
    std::u16string Name;
  };
  std::map<UINT8, Font> Fonts;
  // The extended and font blocks as they came: they give no id its text.
  std::vector<std::vector<UINT8>> ExtendedBlocks;
  // Changed since the bytes were last made.
  bool Dirty = false;

  // False for a malformed package; nothing outside Package[0, Size) is read.
  static bool Decode(const UINT8 *Package, size_t Size, HiiStringPackage &Out);
  // Header, the extended blocks, one block per text (skips for the ids
  // without), END.
  std::vector<UINT8> Encode() const;
};

struct HiiStringCounters {
  uint64_t NewString = 0;
  uint64_t GetString = 0;
  uint64_t SetString = 0;
  uint64_t GetLanguages = 0;
  uint64_t GetSecondaryLanguages = 0;
};

class HiiString {
 public:
  explicit HiiString(HiiDatabase &Database);
  ~HiiString();
  HiiString(const HiiString &) = delete;
  HiiString &operator=(const HiiString &) = delete;

  // Installs the HII String protocol on a new handle, as the platform.
  EFI_STATUS Install();
  void Uninstall();
  EFI_HANDLE Handle() const { return m_device.Handle(); }
  EFI_HII_STRING_PROTOCOL *Protocol() { return &m_protocol.Interface; }
  HiiDatabase &Database() { return m_database; }

  // SetString of Id in Language answers EFI_NOT_FOUND, as if the language
  // lacked the id, so that callers' fallbacks can be exercised.
  void RefuseSetString(const std::string &Language, EFI_STRING_ID Id) { m_refused.insert({Language, Id}); }
  void ClearRefusals() { m_refused.clear(); }
  void FailNewString(EFI_STATUS Status, uint64_t Nth = 1, uint64_t Count = 1) { m_failNew.Set(Status, Nth, Count); }

  // The package of Language in the list, or null.
  HiiStringPackage *Package(EFI_HII_HANDLE List, const std::string &Language) const;
  std::optional<std::u16string> Text(EFI_HII_HANDLE List, const std::string &Language, EFI_STRING_ID Id) const;
  // The list's languages in package order.
  std::vector<std::string> Languages(EFI_HII_HANDLE List) const;
  const HiiStringCounters &Counters() const { return m_counters; }
  void ResetCounters() { m_counters = HiiStringCounters(); }

 private:
  friend struct HiiStringServices;

  EFI_STATUS NewString(EFI_HII_HANDLE List, EFI_STRING_ID *Id, const CHAR8 *Language, const CHAR16 *LanguageName,
                       const CHAR16 *String);
  EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE List, EFI_STRING_ID Id, EFI_STRING String,
                       UINTN *StringSize, EFI_FONT_INFO **FontInfo);
  EFI_STATUS SetString(EFI_HII_HANDLE List, EFI_STRING_ID Id, const CHAR8 *Language, const CHAR16 *String);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE List, CHAR8 *Languages, UINTN *Size);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE List, const CHAR8 *Primary, CHAR8 *Secondary, UINTN *Size);

  // The string packages of a list, in list order.
  std::vector<HiiStringPackage *> PackagesOf(const HiiDatabase::PackageList &List) const;
  HiiStringPackage &AddLanguage(HiiDatabase::PackageList &List, const std::string &Language);
  EFI_STATUS CopyFontInfo(const HiiStringPackage &P, UINT8 FontId, EFI_FONT_INFO **FontInfo);

  Machine &m_machine;
  HiiDatabase &m_database;
  DeviceHandle m_device;
  BoundProtocol<EFI_HII_STRING_PROTOCOL, HiiString> m_protocol;

  std::set<std::pair<std::string, EFI_STRING_ID>> m_refused;
  InjectedFailure m_failNew;
  HiiStringCounters m_counters;
};

}  // namespace sim
