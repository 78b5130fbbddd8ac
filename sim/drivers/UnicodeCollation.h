// The platform's Unicode Collation 2 ("en") and the older Unicode
// Collation ("eng") for English: case-insensitive comparison, pattern
// matching ('*' any run, '?' any character, "[a-z0-9]" a set with ranges)
// and conversion from and to FAT 8.3 name characters. Case folding covers
// ASCII and Latin-1.
#pragma once

#include "platform/Protocol/UnicodeCollation.h"
#include "sim/Machine.h"

namespace sim {

struct UnicodeCollationConfig {
  // Also the older protocol, as platforms of the time carried both.
  bool Older = true;
};

class UnicodeCollation {
 public:
  UnicodeCollation(Machine &M, UnicodeCollationConfig Config = UnicodeCollationConfig());
  UnicodeCollation(const UnicodeCollation &) = delete;
  UnicodeCollation &operator=(const UnicodeCollation &) = delete;

  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return m_handle; }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation2() { return &m_collation2; }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation() { return &m_collation; }

  // The services themselves, for callers without a machine.
  static bool MetaiMatch(const CHAR16 *String, const CHAR16 *Pattern);
  static int StriColl(const CHAR16 *A, const CHAR16 *B);
  static CHAR16 ToUpper(CHAR16 C);
  static CHAR16 ToLower(CHAR16 C);

 private:
  Machine &m_machine;
  UnicodeCollationConfig m_config;
  EFI_UNICODE_COLLATION_PROTOCOL m_collation2 = {};
  EFI_UNICODE_COLLATION_PROTOCOL m_collation = {};
  EFI_HANDLE m_handle = nullptr;
};

}  // namespace sim
