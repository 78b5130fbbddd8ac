// String packages as bytes, for the string-package compiler and for tests.
//
// StringPackageBuilder makes a well-formed package from a map of ids to
// texts: the header, one STRING_UCS2 block per text in id order, SKIP1 or
// SKIP2 blocks over the ids without text, and the END block.
//
// StringBlocks writes blocks one by one, every block type included, and
// StringPackage puts a header of the caller's choosing in front, so that
// tests can make any package, malformed ones too:
//
//   hiibuild::StringBlocks Blocks;
//   Blocks.Ucs2(u"One").Skip(3).Duplicate(1).Ext1(0x99, {1, 2}).End();
//   std::vector<UINT8> Package = hiibuild::StringPackage({"en-US"}, Blocks);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Protocol/HiiPackages.h"

namespace hiibuild {

class StringBlocks {
 public:
  StringBlocks &Ucs2(const std::u16string &Text);
  StringBlocks &Ucs2Font(UINT8 FontId, const std::u16string &Text);
  StringBlocks &Ucs2Run(const std::vector<std::u16string> &Texts);
  StringBlocks &Ucs2RunFont(UINT8 FontId, const std::vector<std::u16string> &Texts);
  // The SCSU forms, with texts of 8-bit characters.
  StringBlocks &Scsu(const std::string &Text);
  StringBlocks &ScsuFont(UINT8 FontId, const std::string &Text);
  StringBlocks &ScsuRun(const std::vector<std::string> &Texts);
  StringBlocks &ScsuRunFont(UINT8 FontId, const std::vector<std::string> &Texts);
  StringBlocks &Duplicate(EFI_STRING_ID Of);
  StringBlocks &Skip1(UINT8 Count);
  StringBlocks &Skip2(UINT16 Count);
  // As few SKIP1 and SKIP2 blocks as cover Count ids.
  StringBlocks &Skip(UINT32 Count);
  // Extended blocks: the length field counts the whole block.
  StringBlocks &Ext1(UINT8 Subtype, const std::vector<UINT8> &Payload);
  StringBlocks &Ext2(UINT8 Subtype, const std::vector<UINT8> &Payload);
  StringBlocks &Ext4(UINT8 Subtype, const std::vector<UINT8> &Payload);
  // A font declaration: an EXT2 block of subtype FONT.
  StringBlocks &Font(UINT8 FontId, UINT16 Size, UINT32 Style, const std::u16string &Name);
  StringBlocks &End();
  StringBlocks &Raw(const std::vector<UINT8> &Bytes);

  const std::vector<UINT8> &Bytes() const { return m_bytes; }

 private:
  void Text16(const std::u16string &Text);
  void Text8(const std::string &Text);
  void Put16(UINT16 Value);
  void Put32(UINT32 Value);

  std::vector<UINT8> m_bytes;
};

struct StringPackageHeader {
  StringPackageHeader(std::string Code = "en-US", EFI_STRING_ID Name = 0)
      : Language(std::move(Code)), LanguageName(Name) {}

  std::string Language;
  EFI_STRING_ID LanguageName;
  std::array<CHAR16, 16> LanguageWindow = {};
  // Set to write a wrong value instead of the right one.
  std::optional<UINT32> HdrSize;
  std::optional<UINT32> StringInfoOffset;
  std::optional<UINT32> PackageLength;
};

// The header, then the blocks exactly as given (no END is added).
std::vector<UINT8> StringPackage(const StringPackageHeader &Header, const StringBlocks &Blocks);

class StringPackageBuilder {
 public:
  StringPackageBuilder(std::string Language, EFI_STRING_ID LanguageName);

  // Gives Id its text (replacing an earlier one); ids start at 1.
  StringPackageBuilder &Add(EFI_STRING_ID Id, std::u16string Text);
  bool Has(EFI_STRING_ID Id) const { return m_strings.count(Id) != 0; }
  std::vector<UINT8> Build() const;

 private:
  StringPackageHeader m_header;
  std::map<EFI_STRING_ID, std::u16string> m_strings;
};

}  // namespace hiibuild
