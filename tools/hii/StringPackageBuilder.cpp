/*
 * Serializes HII string packages in two layers. The block writer appends encoded blocks to one
 * byte buffer in call order and leaves their sense to the caller; the package function puts a
 * header in front of that buffer. The package builder sits on top: it keeps texts sorted by id,
 * turns gaps into skip blocks, adds the end block and passes the result on. Blocks do not store
 * the ids of their strings: a reader counts from 1, so order and skip counts alone decide which id
 * a text gets.
 */
#include "tools/hii/StringPackageBuilder.h"

#include <algorithm>

namespace hiibuild {

namespace {

// Header layout: package header (4), HdrSize (4), StringInfoOffset (4),
// LanguageWindow (32), LanguageName (2), then the NUL-terminated language.
constexpr size_t kFixedHeaderSize = EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE;
// Type, subtype and a length field of 1, 2 or 4 bytes make 3, 4 and 6.
constexpr size_t kExt1HeaderSize = 3;
constexpr size_t kExt2HeaderSize = 4;
constexpr size_t kExt4HeaderSize = 6;

// HII data is little-endian whatever the host, hence the byte-wise writes: 0x1234 becomes 34 12.
void Put16At(std::vector<UINT8> &Out, UINT16 Value) {
  Out.push_back(static_cast<UINT8>(Value));
  Out.push_back(static_cast<UINT8>(Value >> 8));
}

void Put32At(std::vector<UINT8> &Out, UINT32 Value) {
  for (int I = 0; I < 4; I++) {
    Out.push_back(static_cast<UINT8>(Value >> (8 * I)));
  }
}

}  // namespace

void StringBlocks::Put16(UINT16 Value) { Put16At(m_bytes, Value); }
void StringBlocks::Put32(UINT32 Value) { Put32At(m_bytes, Value); }

// The terminator is the only mark of the end, so a zero character inside Text would end the string
// early for a reader. An empty text is two zero bytes.
void StringBlocks::Text16(const std::u16string &Text) {
  for (char16_t C : Text) {
    Put16(C);
  }
  Put16(0);
}

void StringBlocks::Text8(const std::string &Text) {
  m_bytes.insert(m_bytes.end(), Text.begin(), Text.end());
  m_bytes.push_back(0);
}

StringBlocks &StringBlocks::Ucs2(const std::u16string &Text) {
  m_bytes.push_back(EFI_HII_SIBT_STRING_UCS2);
  Text16(Text);
  return *this;
}

StringBlocks &StringBlocks::Ucs2Font(UINT8 FontId, const std::u16string &Text) {
  m_bytes.push_back(EFI_HII_SIBT_STRING_UCS2_FONT);
  m_bytes.push_back(FontId);
  Text16(Text);
  return *this;
}

// One block for several texts, which take consecutive ids. The count field has 16 bits, so at most
// 65535 texts fit.
StringBlocks &StringBlocks::Ucs2Run(const std::vector<std::u16string> &Texts) {
  m_bytes.push_back(EFI_HII_SIBT_STRINGS_UCS2);
  Put16(static_cast<UINT16>(Texts.size()));
  for (const std::u16string &Text : Texts) {
    Text16(Text);
  }
  return *this;
}

StringBlocks &StringBlocks::Ucs2RunFont(UINT8 FontId, const std::vector<std::u16string> &Texts) {
  m_bytes.push_back(EFI_HII_SIBT_STRINGS_UCS2_FONT);
  m_bytes.push_back(FontId);
  Put16(static_cast<UINT16>(Texts.size()));
  for (const std::u16string &Text : Texts) {
    Text16(Text);
  }
  return *this;
}

StringBlocks &StringBlocks::Scsu(const std::string &Text) {
  m_bytes.push_back(EFI_HII_SIBT_STRING_SCSU);
  Text8(Text);
  return *this;
}

StringBlocks &StringBlocks::ScsuFont(UINT8 FontId, const std::string &Text) {
  m_bytes.push_back(EFI_HII_SIBT_STRING_SCSU_FONT);
  m_bytes.push_back(FontId);
  Text8(Text);
  return *this;
}

StringBlocks &StringBlocks::ScsuRun(const std::vector<std::string> &Texts) {
  m_bytes.push_back(EFI_HII_SIBT_STRINGS_SCSU);
  Put16(static_cast<UINT16>(Texts.size()));
  for (const std::string &Text : Texts) {
    Text8(Text);
  }
  return *this;
}

StringBlocks &StringBlocks::ScsuRunFont(UINT8 FontId, const std::vector<std::string> &Texts) {
  m_bytes.push_back(EFI_HII_SIBT_STRINGS_SCSU_FONT);
  m_bytes.push_back(FontId);
  Put16(static_cast<UINT16>(Texts.size()));
  for (const std::string &Text : Texts) {
    Text8(Text);
  }
  return *this;
}

// Takes the next id, as a text block would, but stores only the id whose text it shares. Of is not
// checked against the blocks written so far.
StringBlocks &StringBlocks::Duplicate(EFI_STRING_ID Of) {
  m_bytes.push_back(EFI_HII_SIBT_DUPLICATE);
  Put16(Of);
  return *this;
}

StringBlocks &StringBlocks::Skip1(UINT8 Count) {
  m_bytes.push_back(EFI_HII_SIBT_SKIP1);
  m_bytes.push_back(Count);
  return *this;
}

StringBlocks &StringBlocks::Skip2(UINT16 Count) {
  m_bytes.push_back(EFI_HII_SIBT_SKIP2);
  Put16(Count);
  return *this;
}

// Zero writes nothing. 255 fits one SKIP1, 300 becomes one SKIP2, and 65540 becomes a SKIP2 of
// 65535 followed by a SKIP1 of 5.
StringBlocks &StringBlocks::Skip(UINT32 Count) {
  while (Count > 0xFF) {
    UINT16 Run = static_cast<UINT16>(std::min<UINT32>(Count, 0xFFFF));
    Skip2(Run);
    Count -= Run;
  }
  if (Count > 0) {
    Skip1(static_cast<UINT8>(Count));
  }
  return *this;
}

StringBlocks &StringBlocks::Ext1(UINT8 Subtype, const std::vector<UINT8> &Payload) {
  m_bytes.push_back(EFI_HII_SIBT_EXT1);
  m_bytes.push_back(Subtype);
  // The one-byte length includes the 3 header bytes, which leaves room for 252 bytes of payload.
  m_bytes.push_back(static_cast<UINT8>(kExt1HeaderSize + Payload.size()));
  m_bytes.insert(m_bytes.end(), Payload.begin(), Payload.end());
  return *this;
}

StringBlocks &StringBlocks::Ext2(UINT8 Subtype, const std::vector<UINT8> &Payload) {
  m_bytes.push_back(EFI_HII_SIBT_EXT2);
  m_bytes.push_back(Subtype);
  // With 4 header bytes counted in, the payload can be up to 65531 bytes.
  Put16(static_cast<UINT16>(kExt2HeaderSize + Payload.size()));
  m_bytes.insert(m_bytes.end(), Payload.begin(), Payload.end());
  return *this;
}

StringBlocks &StringBlocks::Ext4(UINT8 Subtype, const std::vector<UINT8> &Payload) {
  m_bytes.push_back(EFI_HII_SIBT_EXT4);
  m_bytes.push_back(Subtype);
  Put32(static_cast<UINT32>(kExt4HeaderSize + Payload.size()));
  m_bytes.insert(m_bytes.end(), Payload.begin(), Payload.end());
  return *this;
}

// The payload is the font id, size, style and terminated name. For the name "A" that is 1 + 2 + 4
// + 4 = 11 bytes, and Ext2 records a length of 15.
StringBlocks &StringBlocks::Font(UINT8 FontId, UINT16 Size, UINT32 Style, const std::u16string &Name) {
  std::vector<UINT8> Payload = {FontId};
  Put16At(Payload, Size);
  Put32At(Payload, Style);
  for (char16_t C : Name) {
    Put16At(Payload, C);
  }
  Put16At(Payload, 0);
  return Ext2(EFI_HII_SIBT_FONT, Payload);
}

// Only appends the marker: later calls still add bytes behind it.
StringBlocks &StringBlocks::End() {
  m_bytes.push_back(EFI_HII_SIBT_END);
  return *this;
}

StringBlocks &StringBlocks::Raw(const std::vector<UINT8> &Bytes) {
  m_bytes.insert(m_bytes.end(), Bytes.begin(), Bytes.end());
  return *this;
}

// For "en-US" the header is 46 + 5 + 1 = 52 bytes. Values set in Header replace only the written
// fields; the layout stays as computed here.
std::vector<UINT8> StringPackage(const StringPackageHeader &Header, const StringBlocks &Blocks) {
  UINT32 HdrSize = static_cast<UINT32>(kFixedHeaderSize + Header.Language.size() + 1);
  UINT32 Length = static_cast<UINT32>(HdrSize + Blocks.Bytes().size());
  std::vector<UINT8> Out;
  // Length and type share one word, the length in the low 24 bits. The mask keeps a chosen length
  // from spilling into the type byte.
  Put32At(Out, (Header.PackageLength.value_or(Length) & 0xFFFFFF) |
                   (static_cast<UINT32>(EFI_HII_PACKAGE_STRINGS) << 24));
  Put32At(Out, Header.HdrSize.value_or(HdrSize));
  // The blocks follow the header directly, so their offset equals the header size.
  Put32At(Out, Header.StringInfoOffset.value_or(HdrSize));
  for (CHAR16 C : Header.LanguageWindow) {
    Put16At(Out, C);
  }
  Put16At(Out, Header.LanguageName);
  Out.insert(Out.end(), Header.Language.begin(), Header.Language.end());
  Out.push_back(0);
  Out.insert(Out.end(), Blocks.Bytes().begin(), Blocks.Bytes().end());
  return Out;
}

StringPackageBuilder::StringPackageBuilder(std::string Language, EFI_STRING_ID LanguageName)
    : m_header(std::move(Language), LanguageName) {}

StringPackageBuilder &StringPackageBuilder::Add(EFI_STRING_ID Id, std::u16string Text) {
  m_strings[Id] = std::move(Text);
  return *this;
}

std::vector<UINT8> StringPackageBuilder::Build() const {
  StringBlocks Blocks;
  // The id a reader would give the next block. For ids 1, 2 and 6 it is 3 after the second text,
  // so three ids are skipped. It is 32 bits wide because it reaches 65536 after id 65535.
  UINT32 Next = 1;
  for (const auto &String : m_strings) {
    // Beyond being invalid, id 0 would make the unsigned subtraction below wrap to a huge skip.
    // For other ids, the map's ascending order keeps the difference at zero or more.
    if (String.first == 0) {
      continue;  // no string has id 0
    }
    Blocks.Skip(String.first - Next);
    Blocks.Ucs2(String.second);
    Next = String.first + 1u;
  }
  Blocks.End();
  return StringPackage(m_header, Blocks);
}

}  // namespace hiibuild
