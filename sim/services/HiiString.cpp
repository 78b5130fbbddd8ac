/*
 * Turns the bytes of a string package into a map from string id to text and back, and serves the
 * string and language calls over those maps. Decode checks the package header and hands the rest
 * to BlockDecoder, which walks the blocks with a running id; Encode writes the ids back in
 * ascending order, with skips over the gaps. A protocol call checks its arguments, finds the list
 * in the database and then searches the list's packages for the language. The decoded packages
 * belong to the database's lists, so an edit made here changes them in place and sets Dirty to
 * tell that their bytes are out of date.
 */
#include "sim/services/HiiString.h"

#include <algorithm>
#include <cstring>

#include "sim/formats/ByteReader.h"
#include "sim/InterfaceList.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

//
// String package layout (offsets in bytes): 0 package header (length,
// type 4), 4 HdrSize, 8 StringInfoOffset, 12 LanguageWindow (16 CHAR16),
// 44 LanguageName (string id), 46 the NUL-terminated ASCII language;
// blocks from StringInfoOffset to the END block. Every string block gives
// the next id its text; ids start at 1.
//
constexpr size_t kHdrSizeOffset = 4;
constexpr size_t kStringInfoOffset = 8;
constexpr size_t kLanguageWindowOffset = 12;
constexpr size_t kLanguageNameOffset = 44;
constexpr size_t kFixedHeaderSize = EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE;
static_assert(kFixedHeaderSize == 46, "string package header");

// Extended blocks: type, subtype, then a length (1, 2 or 4 bytes) that
// counts the whole block. A font block travels as an EXT2 block of
// subtype FONT; one standing alone is taken to have the same layout.
constexpr size_t kExt1HeaderSize = 3;
constexpr size_t kExt2HeaderSize = 4;
constexpr size_t kExt4HeaderSize = 6;
// After the EXT2 header: font id (1), size (2), style (4), NUL-terminated
// CHAR16 name.
constexpr size_t kFontFixedSize = kExt2HeaderSize + 1 + 2 + 4;
// Ids are 16 bits wide in a package, but the code counts them in 32 bits, so that a step past the
// last id is seen instead of wrapping to 0.
constexpr UINT32 kMaxStringId = 0xFFFF;

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12. It overwrites bytes
// in place, so At + 1 must already lie inside Out.
void Put16(std::vector<UINT8> &Out, size_t At, UINT16 Value) {
  Out[At] = static_cast<UINT8>(Value);
  Out[At + 1] = static_cast<UINT8>(Value >> 8);
}

// Low byte first like Put16, and also in place. Encode needs that to fill in the package length at
// offset 0 after everything else has been appended.
void Put32(std::vector<UINT8> &Out, size_t At, UINT32 Value) {
  for (int I = 0; I < 4; I++) {
    Out[At + I] = static_cast<UINT8>(Value >> (8 * I));
  }
}

void Append16(std::vector<UINT8> &Out, UINT16 Value) {
  Out.push_back(static_cast<UINT8>(Value));
  Out.push_back(static_cast<UINT8>(Value >> 8));
}

// Appends skip blocks that move the id forward by Count in total; a Count of 0 appends nothing. Up
// to 255 takes one SKIP1, a Count of 300 takes one SKIP2 holding 2C 01, and 65540 would take a
// SKIP2 of 65535 followed by a SKIP1 of 5.
void AppendSkip(std::vector<UINT8> &Out, UINT32 Count) {
  while (Count > 0) {
    if (Count <= 0xFF) {
      Out.push_back(EFI_HII_SIBT_SKIP1);
      Out.push_back(static_cast<UINT8>(Count));
      return;
    }
    UINT16 Run = static_cast<UINT16>(std::min<UINT32>(Count, 0xFFFF));
    Out.push_back(EFI_HII_SIBT_SKIP2);
    Append16(Out, Run);
    Count -= Run;
  }
}

// Reads a font block's font into Fonts; Block starts at its type byte.
bool DecodeFont(const UINT8 *Block, size_t Length, std::map<UINT8, HiiStringPackage::Font> &Fonts) {
  // The fixed part is 11 bytes and the name needs at least its two-byte NUL, so the shortest font
  // block has 13. After this check the id, size and style are sure to be there, which is why their
  // reads go untested.
  if (Length < kFontFixedSize + sizeof(CHAR16)) {
    return false;
  }
  // The reader covers this block alone, so a name without a NUL cannot run on into the next block.
  ByteReader R(Block + kExt2HeaderSize, Length - kExt2HeaderSize);
  UINT8 Id = 0;
  HiiStringPackage::Font F;
  R.U8(Id);
  R.U16(F.Size);
  R.U32(F.Style);
  if (!R.Text16(F.Name)) {
    return false;
  }
  // A later font block with the same id replaces the earlier font.
  Fonts[Id] = F;
  return true;
}

}  // namespace

//
// Decoding and encoding.
//

namespace {

// Walks the blocks once, keeping in m_next the id that the next text will take. A string, a SKIP1
// of 3 and another string give ids 1 and 5 and an IdCount of 5. It holds references to the reader
// and the package, so both must outlive it.
class BlockDecoder {
 public:
  BlockDecoder(ByteReader &R, HiiStringPackage &Out) : m_r(R), m_out(Out) {}

  // Returns true only on reaching an END block; bytes after it are not looked at. When it returns
  // false, the package still holds what was decoded up to the bad block, so the caller has to
  // discard it.
  bool Run() {
    for (;;) {
      // Taken before the type byte is read, because an extended block's length counts from that
      // byte and the block is kept whole.
      const UINT8 *Block = m_r.Here();
      UINT8 Type = 0;
      if (!m_r.U8(Type)) {
        return false;  // no END block
      }
      if (Type == EFI_HII_SIBT_END) {
        // m_next is one past the last id given out, so a package with no strings and no skips gets
        // an IdCount of 0.
        m_out.IdCount = m_next - 1;
        return true;
      }
      if (!One(Type, Block)) {
        return false;
      }
    }
  }

 private:
  // Handles one block whose type byte has been read and must leave the reader at the next block's
  // type byte. The reads in each condition follow the order of the fields in the block and stop at
  // the first that fails.
  bool One(UINT8 Type, const UINT8 *Block) {
    switch (Type) {
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_UCS2:
        // A single string is handled as a run of one, and font 0 stands for no font.
        return Strings(Type == EFI_HII_SIBT_STRING_UCS2, 0, 1);
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2_FONT: {
        UINT8 Font = 0;
        return m_r.U8(Font) && Strings(Type == EFI_HII_SIBT_STRING_UCS2_FONT, Font, 1);
      }
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_UCS2: {
        UINT16 Count = 0;
        return m_r.U16(Count) && Strings(Type == EFI_HII_SIBT_STRINGS_UCS2, 0, Count);
      }
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        UINT8 Font = 0;
        UINT16 Count = 0;
        return m_r.U8(Font) && m_r.U16(Count) && Strings(Type == EFI_HII_SIBT_STRINGS_UCS2_FONT, Font, Count);
      }
      case EFI_HII_SIBT_DUPLICATE: {
        UINT16 Of = 0;
        // A duplicate may only name an id already passed: with m_next at 5, Of can be 1 to 4. Its
        // own id and later ones are refused.
        if (!m_r.U16(Of) || Of == 0 || Of >= m_next || m_next > kMaxStringId) {
          return false;
        }
        auto It = m_out.Strings.find(Of);
        // The id named may have been skipped and have no text. The duplicate then has none either,
        // but it still uses up an id.
        if (It != m_out.Strings.end()) {
          // The copy takes the font id along and is independent from here on: a later SetString on
          // one id leaves the other alone, and Encode writes both as full strings.
          HiiStringPackage::Entry Copy = It->second;
          m_out.Strings[static_cast<EFI_STRING_ID>(m_next)] = Copy;
        }
        m_next++;
        return true;
      }
      case EFI_HII_SIBT_SKIP2: {
        UINT16 Count = 0;
        return m_r.U16(Count) && Skip(Count);
      }
      case EFI_HII_SIBT_SKIP1: {
        UINT8 Count = 0;
        return m_r.U8(Count) && Skip(Count);
      }
      case EFI_HII_SIBT_EXT1: {
        UINT8 Subtype = 0, Length = 0;
        return m_r.U8(Subtype) && m_r.U8(Length) && Extended(Block, Length, kExt1HeaderSize, Subtype);
      }
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_FONT: {
        UINT8 Subtype = 0;
        UINT16 Length = 0;
        // A font block standing alone is only skipped: its font is read
        // when it comes as an EXT2 block of subtype FONT.
        bool Alone = Type == EFI_HII_SIBT_FONT;
        // A subtype of 0 keeps Extended from decoding the font, while the block's bytes are still
        // kept for Encode.
        return m_r.U8(Subtype) && m_r.U16(Length) && Extended(Block, Length, kExt2HeaderSize, Alone ? 0 : Subtype);
      }
      case EFI_HII_SIBT_EXT4: {
        UINT8 Subtype = 0;
        UINT32 Length = 0;
        return m_r.U8(Subtype) && m_r.U32(Length) && Extended(Block, Length, kExt4HeaderSize, Subtype);
      }
      default:
        // An unknown block has no length to skip it by.
        return false;
    }
  }

  // Gives Count consecutive ids their texts, all in the same font. A Count of 0 succeeds and uses
  // no id.
  bool Strings(bool Wide, UINT8 Font, UINT32 Count) {
    for (UINT32 I = 0; I < Count; I++) {
      std::u16string Text;
      // The limit is tested before storing: id 65535 is still accepted and moves m_next to 65536,
      // and one more text fails here. Without the test the cast below would turn 65536 into id 0.
      if (!(Wide ? m_r.Text16(Text) : m_r.Text8(Text)) || m_next > kMaxStringId) {
        return false;
      }
      m_out.Strings[static_cast<EFI_STRING_ID>(m_next++)] = {std::move(Text), Font};
    }
    return true;
  }

  // Leaves Count ids without text. The sum cannot overflow, since Count is at most 65535 and
  // m_next at most 65536. Skipping up to and including id 65535 is allowed, hence the comparison
  // with m_next - 1.
  bool Skip(UINT32 Count) {
    m_next += Count;
    return m_next - 1 <= kMaxStringId;
  }

  // Block points at the type byte; the reader stands after the header.
  bool Extended(const UINT8 *Block, UINT64 Length, size_t HeaderSize, UINT8 Subtype) {
    // Length includes the header already read, so a smaller value would make the subtraction wrap.
    // An EXT2 block of length 20 has 16 bytes left to skip. Once the skip succeeds, all bytes from
    // Block to Block + Length are known to lie in the package, which the two uses below depend on.
    if (Length < HeaderSize || !m_r.Skip(Length - HeaderSize)) {
      return false;
    }
    // The header size is part of the test because DecodeFont expects the fields right after a
    // four-byte header. An EXT1 or EXT4 block with the same subtype number is only kept as bytes.
    if (Subtype == EFI_HII_SIBT_FONT && HeaderSize == kExt2HeaderSize && !DecodeFont(Block, Length, m_out.Fonts)) {
      return false;
    }
    // Encode writes these bytes and does not look at Fonts, so a font changed only in Fonts would
    // not reach the encoded package.
    m_out.ExtendedBlocks.emplace_back(Block, Block + Length);
    return true;
  }

  ByteReader &m_r;
  HiiStringPackage &m_out;
  // 32 bits wide so that it can hold 65536, the value reached after the last possible id.
  UINT32 m_next = 1;
};

}  // namespace

// Size must equal the length in the header exactly. The first word holds the length in its low 24
// bits and the type above them: 0x04000120 is a package of type 4 with 288 bytes. On failure Out
// may be partly filled.
bool HiiStringPackage::Decode(const UINT8 *Package, size_t Size, HiiStringPackage &Out) {
  // Clears whatever Out held before, so that no text or font of an earlier package survives in it.
  Out = HiiStringPackage();
  ByteReader R(Package, Size);
  UINT32 Header = 0, HdrSize = 0, InfoOffset = 0;
  if (!R.U32(Header) || (Header & 0xFFFFFF) != Size || (Header >> 24) != EFI_HII_PACKAGE_STRINGS ||
      !R.U32(HdrSize) || !R.U32(InfoOffset)) {
    return false;
  }
  // The three reads above took 12 bytes, so the reader now stands at the language window. These
  // reads depend on being done in layout order.
  for (CHAR16 &C : Out.LanguageWindow) {
    UINT16 Value = 0;
    if (!R.U16(Value)) {
      return false;
    }
    C = Value;
  }
  // The header must be longer than its fixed 46 bytes to leave room for the language, and at least
  // one byte must remain for the blocks. The checks come before the subtractions below, which
  // would wrap otherwise.
  if (!R.U16(Out.LanguageName) || HdrSize <= kFixedHeaderSize || HdrSize > Size || InfoOffset < HdrSize ||
      InfoOffset >= Size) {
    return false;
  }
  // The reader ends where the header ends, so a language without its NUL is not continued into the
  // blocks.
  ByteReader Language(Package + kFixedHeaderSize, HdrSize - kFixedHeaderSize);
  std::u16string Code;
  if (!Language.Text8(Code) || Code.empty()) {
    return false;
  }
  Out.Language.assign(Code.begin(), Code.end());
  // The blocks are found by their offset and not by the end of the header. Bytes between the two
  // are accepted but not kept, so Encode does not write them back.
  ByteReader Blocks(Package + InfoOffset, Size - InfoOffset);
  return BlockDecoder(Blocks, Out).Run();
}

// Keeps the ids and texts but not necessarily the original bytes: compressed strings, multi-string
// blocks and duplicates all come out as single UCS-2 strings. It leaves Dirty as it is, so
// clearing that flag is up to the caller.
std::vector<UINT8> HiiStringPackage::Encode() const {
  // The header with its language and NUL, sized once: a range inserted
  // after a fixed-size start makes gcc 12 at -O3 warn falsely
  // (-Warray-bounds) inside std::vector::insert.
  UINT32 HdrSize = static_cast<UINT32>(kFixedHeaderSize + Language.size() + 1);
  std::vector<UINT8> Out(HdrSize, 0);
  Put32(Out, kHdrSizeOffset, HdrSize);
  Put32(Out, kStringInfoOffset, HdrSize);
  for (size_t I = 0; I < LanguageWindow.size(); I++) {
    Put16(Out, kLanguageWindowOffset + 2 * I, LanguageWindow[I]);
  }
  Put16(Out, kLanguageNameOffset, LanguageName);
  std::copy(Language.begin(), Language.end(), Out.begin() + kFixedHeaderSize);
  // Extended blocks use no id, so gathering them at the front shifts no string, and each font is
  // defined before the strings that use it.
  for (const std::vector<UINT8> &Block : ExtendedBlocks) {
    Out.insert(Out.end(), Block.begin(), Block.end());
  }
  // Next is the lowest id not yet written. The map runs in ascending order, so the difference
  // below is the gap in front of each text; this needs every key to be 1 or more. For ids 1 and 5
  // the result is a string, a skip of 3 and a string.
  UINT32 Next = 1;
  for (const auto &String : Strings) {
    AppendSkip(Out, String.first - Next);
    if (String.second.FontId != 0) {
      Out.push_back(EFI_HII_SIBT_STRING_UCS2_FONT);
      Out.push_back(String.second.FontId);
    } else {
      Out.push_back(EFI_HII_SIBT_STRING_UCS2);
    }
    for (char16_t C : String.second.Text) {
      Append16(Out, C);
    }
    Append16(Out, 0);
    Next = String.first + 1u;
  }
  // Ids at the end that have no text must still be counted, or a later Decode would find a smaller
  // IdCount and NewString could give them out again. With a last text at 5 and an IdCount of 8,
  // Next is 6 and the skip is 3.
  if (IdCount >= Next) {
    AppendSkip(Out, IdCount - Next + 1);
  }
  Out.push_back(EFI_HII_SIBT_END);
  UINT32 Length = static_cast<UINT32>(Out.size());
  // The length includes the END block, so it can only be filled in now.
  Put32(Out, 0, (Length & 0xFFFFFF) | (static_cast<UINT32>(EFI_HII_PACKAGE_STRINGS) << 24));
  return Out;
}

//
// The protocol.
//

// The functions of the interface table: each finds its service from This.
struct HiiStringServices {
  using Bound = BoundProtocol<EFI_HII_STRING_PROTOCOL, HiiString>;

  // The font argument has no name because it is not used: NewString stores each new text with font
  // 0.
  static EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName,
                                     const CHAR16 *String, const EFI_FONT_INFO *) {
    HiiString *Self = Bound::From(This, "HiiString.NewString");
    return Self ? Self->NewString(PackageList, StringId, Language, LanguageName, String) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                     EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                                     UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
    HiiString *Self = Bound::From(This, "HiiString.GetString");
    return Self ? Self->GetString(Language, PackageList, StringId, String, StringSize, StringFontInfo)
                : EFI_INVALID_PARAMETER;
  }
  // A font given with the text is not applied: the string keeps its font.
  static EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                                     const EFI_FONT_INFO *) {
    HiiString *Self = Bound::From(This, "HiiString.SetString");
    return Self ? Self->SetString(PackageList, StringId, Language, String) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                        CHAR8 *Languages, UINTN *LanguagesSize) {
    HiiString *Self = Bound::From(This, "HiiString.GetLanguages");
    return Self ? Self->GetLanguages(PackageList, Languages, LanguagesSize) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                 const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                                 UINTN *SecondaryLanguagesSize) {
    HiiString *Self = Bound::From(This, "HiiString.GetSecondaryLanguages");
    return Self ? Self->GetSecondaryLanguages(PackageList, PrimaryLanguage, SecondaryLanguages,
                                              SecondaryLanguagesSize)
                : EFI_INVALID_PARAMETER;
  }
};

// Fills in the interface table and its way back to this object, but publishes nothing; that takes
// a call to Install.
HiiString::HiiString(HiiDatabase &Database) : m_machine(CurrentMachine()), m_database(Database), m_device(m_machine) {
  m_protocol.Owner = this;
  m_protocol.Interface.NewString = HiiStringServices::NewString;
  m_protocol.Interface.GetString = HiiStringServices::GetString;
  m_protocol.Interface.SetString = HiiStringServices::SetString;
  m_protocol.Interface.GetLanguages = HiiStringServices::GetLanguages;
  m_protocol.Interface.GetSecondaryLanguages = HiiStringServices::GetSecondaryLanguages;
}

// The published table is a member of this object, so it must be withdrawn before the object goes
// away.
HiiString::~HiiString() { Uninstall(); }

// Hands out the address of a table inside this object, which therefore has to stay where it is
// while installed. Copying the class is disabled for the same object-bound state.
EFI_STATUS HiiString::Install() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiHiiStringProtocolGuid, &m_protocol.Interface);
  EFI_STATUS Status = m_device.Install(Interfaces);
  return Status;
}

// Names the same GUID and the same interface address as Install, since that pair identifies what
// to withdraw.
void HiiString::Uninstall() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiHiiStringProtocolGuid, &m_protocol.Interface);
  m_device.Uninstall(Interfaces);
}

// A package without decoded strings is of another kind and is left out. The pointers are borrowed
// from the list's packages and must not be kept beyond them.
std::vector<HiiStringPackage *> HiiString::PackagesOf(const HiiDatabase::PackageList &List) const {
  std::vector<HiiStringPackage *> Out;
  for (const auto &P : List.Packages) {
    if (P->Strings != nullptr) {
      Out.push_back(P->Strings.get());
    }
  }
  return Out;
}

// The language must match exactly, so en does not find en-US, and the first match in list order
// wins. Null can mean an unknown list as well as a missing language, which is why the protocol
// functions look the list up themselves first.
HiiStringPackage *HiiString::Package(EFI_HII_HANDLE List, const std::string &Language) const {
  HiiDatabase::PackageList *L = m_database.Find(List);
  if (L == nullptr) {
    return nullptr;
  }
  for (HiiStringPackage *P : PackagesOf(*L)) {
    if (P->Language == Language) {
      return P;
    }
  }
  return nullptr;
}

// Gives a copy of the text, or nothing when the list, the language or the id's text is missing. An
// empty text is still a value. The call counters are not touched.
std::optional<std::u16string> HiiString::Text(EFI_HII_HANDLE List, const std::string &Language,
                                              EFI_STRING_ID Id) const {
  HiiStringPackage *P = Package(List, Language);
  if (P == nullptr) {
    return std::nullopt;
  }
  auto It = P->Strings.find(Id);
  if (It == P->Strings.end()) {
    return std::nullopt;
  }
  return It->second.Text;
}

// An unknown list gives the same empty result as a list without string packages.
std::vector<std::string> HiiString::Languages(EFI_HII_HANDLE List) const {
  std::vector<std::string> Out;
  if (HiiDatabase::PackageList *L = m_database.Find(List)) {
    for (HiiStringPackage *P : PackagesOf(*L)) {
      Out.push_back(P->Language);
    }
  }
  return Out;
}

// The new package starts with an IdCount of 0 and no texts, so ids the other languages already use
// have no text in it. It is marked Dirty because no bytes have been made for it yet.
HiiStringPackage &HiiString::AddLanguage(HiiDatabase::PackageList &List, const std::string &Language) {
  auto P = std::make_unique<HiiDatabase::Package>();
  P->Type = EFI_HII_PACKAGE_STRINGS;
  P->Strings = std::make_shared<HiiStringPackage>();
  P->Strings->Language = Language;
  P->Strings->Dirty = true;
  // Taken before P is moved away, as P is null afterwards. The reference stays good because the
  // strings live in a shared object of their own.
  HiiStringPackage &Strings = *P->Strings;
  m_database.AppendPackage(List, std::move(P));
  m_machine.Trace().Addf("hii", "NewString: string package for %s added to %p", Language.c_str(), List.Handle);
  return Strings;
}

// Adds one text to every language of the list and returns its id, creating the package of Language
// if needed. Nothing in the list changes until the arguments, the injected failure and the id
// range have been checked.
EFI_STATUS HiiString::NewString(EFI_HII_HANDLE List, EFI_STRING_ID *Id, const CHAR8 *Language,
                                const CHAR16 *LanguageName, const CHAR16 *String) {
  // Counted before any check, so refused calls are counted too; the other protocol functions do
  // the same.
  m_counters.NewString++;
  if (List == nullptr || Id == nullptr || Language == nullptr || String == nullptr) {
    m_machine.Trace().Fault("HiiString.NewString: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  // Asked after the argument check, so a null argument gives the same answer whether or not a
  // failure has been set up.
  EFI_STATUS Injected = m_failNew.Take();
  if (EFI_ERROR(Injected)) {
    return Injected;
  }
  HiiDatabase::PackageList *L = m_database.Find(List);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The new id follows the highest id of every language, so that it means
  // the same string in all of them.
  UINT32 Next = 1;
  // With packages at IdCount 7 and 9 the new id is 10; a list without string packages starts at 1.
  for (HiiStringPackage *P : PackagesOf(*L)) {
    Next = std::max(Next, P->IdCount + 1);
  }
  HiiStringPackage *Target = Package(List, Language);
  // The language's name is stored only when the language is new. For a language already in the
  // list, LanguageName is ignored.
  bool NamesLanguage = Target == nullptr && LanguageName != nullptr;
  // A named new language needs two ids. At Next 65535 a plain string still fits, but a name and a
  // string do not. The test comes before AddLanguage so that a refusal leaves the list as it was.
  if (Next + (NamesLanguage ? 1 : 0) > kMaxStringId) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Target == nullptr) {
    Target = &AddLanguage(*L, Language);
  }
  // The name takes the first id and the string the one after: from Next 10 the name gets 10 and
  // the caller receives 11. The name has text only in the new package; in the others id 10 is
  // counted but stays empty.
  if (NamesLanguage) {
    Target->Strings[static_cast<EFI_STRING_ID>(Next)] = {ToU16(LanguageName), 0};
    Target->LanguageName = static_cast<EFI_STRING_ID>(Next);
    Next++;
  }
  // The new id is reserved in every language of the list: the others get
  // the same text until SetString gives them their own.
  for (HiiStringPackage *P : PackagesOf(*L)) {
    // The packages are gathered again for this loop, so one just added is included. Afterwards all
    // have the same IdCount: a package that was at 4 jumps to 10, and its ids 5 to 9 stay without
    // text.
    P->Strings[static_cast<EFI_STRING_ID>(Next)] = {ToU16(String), 0};
    P->IdCount = Next;
    P->Dirty = true;
  }
  *Id = static_cast<EFI_STRING_ID>(Next);
  return EFI_SUCCESS;
}

// A string without a font, or with a font id the package does not define, succeeds with a null
// result. GetString calls this after copying the text, so when the allocation fails the text and
// its size have already been delivered.
EFI_STATUS HiiString::CopyFontInfo(const HiiStringPackage &P, UINT8 FontId, EFI_FONT_INFO **FontInfo) {
  *FontInfo = nullptr;
  auto It = P.Fonts.find(FontId);
  if (FontId == 0 || It == P.Fonts.end()) {
    return EFI_SUCCESS;
  }
  const HiiStringPackage::Font &F = It->second;
  // The name is stored at the end of the structure with its NUL: Arial adds (5 + 1) * 2 = 12 bytes
  // after the fixed fields.
  UINTN Size = offsetof(EFI_FONT_INFO, FontName) + (F.Name.size() + 1) * sizeof(CHAR16);
  VOID *Buffer = nullptr;
  // Allocated in the caller's name: the caller frees it.
  if (EFI_ERROR(m_machine.BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Info = static_cast<EFI_FONT_INFO *>(Buffer);
  Info->FontStyle = F.Style;
  Info->FontSize = F.Size;
  CHAR16 *Name = reinterpret_cast<CHAR16 *>(static_cast<UINT8 *>(Buffer) + offsetof(EFI_FONT_INFO, FontName));
  std::memcpy(Name, F.Name.c_str(), (F.Name.size() + 1) * sizeof(CHAR16));
  *FontInfo = Info;
  return EFI_SUCCESS;
}

// Can be called twice: with size 0 to learn the size, then with a buffer. An unknown list or id
// gives EFI_NOT_FOUND, an unknown language EFI_INVALID_LANGUAGE.
EFI_STATUS HiiString::GetString(const CHAR8 *Language, EFI_HII_HANDLE List, EFI_STRING_ID Id, EFI_STRING String,
                                UINTN *StringSize, EFI_FONT_INFO **FontInfo) {
  m_counters.GetString++;
  // A null String is allowed with size 0 only. At least two bytes are needed for any text, so such
  // a call ends at EFI_BUFFER_TOO_SMALL and does not reach the copy.
  if (Language == nullptr || List == nullptr || StringSize == nullptr || (String == nullptr && *StringSize != 0)) {
    m_machine.Trace().Fault("HiiString.GetString: NULL Language, PackageList or StringSize, or a size without String");
    return EFI_INVALID_PARAMETER;
  }
  HiiDatabase::PackageList *L = m_database.Find(List);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  HiiStringPackage *P = Package(List, Language);
  if (P == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  auto It = P->Strings.find(Id);
  if (It == P->Strings.end()) {
    return EFI_NOT_FOUND;
  }
  const std::u16string &Text = It->second.Text;
  // In bytes, with the NUL: a text of four characters needs 10.
  UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, Text.c_str(), Needed);
  *StringSize = Needed;
  return FontInfo != nullptr ? CopyFontInfo(*P, It->second.FontId, FontInfo) : EFI_SUCCESS;
}

// Replaces the text in one language and leaves the others as they are. It creates nothing: an id
// that was skipped and has no text is answered with EFI_NOT_FOUND, just like one beyond IdCount.
EFI_STATUS HiiString::SetString(EFI_HII_HANDLE List, EFI_STRING_ID Id, const CHAR8 *Language, const CHAR16 *String) {
  m_counters.SetString++;
  if (List == nullptr || Language == nullptr || String == nullptr) {
    m_machine.Trace().Fault("HiiString.SetString: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  if (m_database.Find(List) == nullptr) {
    return EFI_NOT_FOUND;
  }
  HiiStringPackage *P = Package(List, Language);
  if (P == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  auto It = P->Strings.find(Id);
  if (It == P->Strings.end() || m_refused.count({Language, Id}) != 0) {
    return EFI_NOT_FOUND;
  }
  // Only the text is assigned, so the entry keeps its font id.
  It->second.Text = ToU16(String);
  P->Dirty = true;
  return EFI_SUCCESS;
}

// Gives the languages in package order, separated by semicolons: en-US;fr-FR needs 12 bytes with
// its NUL. A list without string packages gives an empty string of one byte.
EFI_STATUS HiiString::GetLanguages(EFI_HII_HANDLE List, CHAR8 *Languages, UINTN *Size) {
  m_counters.GetLanguages++;
  if (List == nullptr || Size == nullptr || (Languages == nullptr && *Size != 0)) {
    m_machine.Trace().Fault("HiiString.GetLanguages: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  if (m_database.Find(List) == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::string Joined;
  // The parameter Languages hides the method of that name, hence the explicit this.
  for (const std::string &Language : this->Languages(List)) {
    Joined += (Joined.empty() ? "" : ";") + Language;
  }
  UINTN Needed = Joined.size() + 1;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, Joined.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

// Secondary and Size are checked but not written. The status tells an unknown primary language,
// EFI_INVALID_LANGUAGE, from a known one, EFI_NOT_FOUND.
EFI_STATUS HiiString::GetSecondaryLanguages(EFI_HII_HANDLE List, const CHAR8 *Primary, CHAR8 *Secondary,
                                            UINTN *Size) {
  m_counters.GetSecondaryLanguages++;
  if (List == nullptr || Primary == nullptr || Size == nullptr || (Secondary == nullptr && *Size != 0)) {
    m_machine.Trace().Fault("HiiString.GetSecondaryLanguages: NULL argument");
    return EFI_INVALID_PARAMETER;
  }
  if (m_database.Find(List) == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Package(List, Primary) == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  // The board's packages declare no secondary languages.
  return EFI_NOT_FOUND;
}

}  // namespace sim
