/*
 * Routes UEFI configuration strings to the drivers they name and converts between such strings and
 * raw bytes. ExtractConfig and RouteConfig share Route, which splits the text, decodes each
 * header's device path, finds the driver with that path through the HII database and calls its
 * Config Access protocol. BlockToConfig and ConfigToBlock involve no driver: they use the same
 * header reader, then walk the offset and width elements against the caller's block. Progress is a
 * pointer into the caller's own string and marks where parsing or routing stopped. Strings handed
 * back are pool memory that the caller must free.
 */
#include "sim/services/HiiConfigRouting.h"

#include <algorithm>
#include <cstring>

#include "platform/Library/DevicePathLib.h"
#include "platform/Protocol/DevicePath.h"
#include "sim/InterfaceList.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// The labels after the first include their leading '&', so matching a label also checks the
// separator that ends the value before it.
constexpr std::u16string_view kGuidLabel = u"GUID=";
constexpr std::u16string_view kNameLabel = u"&NAME=";
constexpr std::u16string_view kPathLabel = u"&PATH=";
constexpr std::u16string_view kOffsetLabel = u"&OFFSET=";
constexpr std::u16string_view kWidthLabel = u"&WIDTH=";
constexpr std::u16string_view kValueLabel = u"&VALUE=";
// Each configuration of a multi-configuration string starts with this.
constexpr std::u16string_view kNextConfig = u"&GUID=";
// Two digits for each of the 16 bytes, so a whole GUID has 32.
constexpr size_t kGuidDigits = 2 * sizeof(EFI_GUID);
// Used for output only; parsing goes through HexDigitValue.
constexpr char16_t kLowerDigits[] = u"0123456789abcdef";

// Counts the hex digits from Pos on; a Pos at or past the end gives 0. The result never reaches
// beyond the text, so Pos plus the count is a valid place to test for the next label.
size_t HexRun(std::u16string_view Text, size_t Pos) {
  size_t Count = 0;
  while (Pos + Count < Text.size() && HexDigitValue(Text[Pos + Count]) >= 0) {
    Count++;
  }
  return Count;
}

// The bounds test comes first because substr throws when Pos is greater than the size. Near the
// end substr returns a shorter piece, which then simply differs from the label.
bool StartsAt(std::u16string_view Text, size_t Pos, std::u16string_view Label) {
  return Pos <= Text.size() && Text.substr(Pos, Label.size()) == Label;
}

// Pos must not exceed the text's size, as with a position that HexRun has just advanced.
bool EndsElement(std::u16string_view Text, size_t Pos) { return Pos == Text.size() || Text[Pos] == u'&'; }

// A hex number at Pos, ended by '&' or the end; Pos moves behind it. False
// without digits or when the value does not fit 64 bits.
bool ReadNumber(std::u16string_view Text, size_t &Pos, uint64_t &Value) {
  // A run cut short by a character that is neither hex nor '&' is refused as a whole: "12G" does
  // not read as 0x12.
  size_t Digits = HexRun(Text, Pos);
  if (Digits == 0 || !EndsElement(Text, Pos + Digits)) {
    return false;
  }
  uint64_t Result = 0;
  for (size_t K = 0; K < Digits; K++) {
    // Tests the top digit before the shift would push it out. The number of digits is not limited,
    // so leading zeros are fine: seventeen digits fit if the first is 0.
    if ((Result >> 60) != 0) {
      return false;
    }
    Result = (Result << 4) | static_cast<uint64_t>(HexDigitValue(Text[Pos + K]));
  }
  // Pos and Value change only on success.
  Pos += Digits;
  Value = Result;
  return true;
}

// "GUID=<hex>&NAME=<hex>&PATH=<hex>", each value ended by the next label,
// the path's by '&' or the end.
struct ConfigHeader {
  // Offset just behind the path's digits, where the first block element or the end of the text is
  // expected.
  size_t End = 0;
  size_t GuidDigits = 0;
  size_t NameDigits = 0;
  // A view into the text that was parsed; it must not outlive that text.
  std::u16string_view PathHex;
};

// Checks the labels and their order but not the lengths, so empty values pass. That is enough for
// the block conversions, which carry the header along without using it; ReadRoutingPath adds the
// stricter checks. On failure Header may be partly filled.
bool ReadHeader(std::u16string_view Text, ConfigHeader &Header) {
  if (!StartsAt(Text, 0, kGuidLabel)) {
    return false;
  }
  size_t Pos = kGuidLabel.size();
  Header.GuidDigits = HexRun(Text, Pos);
  Pos += Header.GuidDigits;
  if (!StartsAt(Text, Pos, kNameLabel)) {
    return false;
  }
  Pos += kNameLabel.size();
  Header.NameDigits = HexRun(Text, Pos);
  Pos += Header.NameDigits;
  if (!StartsAt(Text, Pos, kPathLabel)) {
    return false;
  }
  Pos += kPathLabel.size();
  size_t PathDigits = HexRun(Text, Pos);
  if (!EndsElement(Text, Pos + PathDigits)) {
    return false;
  }
  Header.PathHex = Text.substr(Pos, PathDigits);
  Header.End = Pos + PathDigits;
  return true;
}

// The device path a configuration is routed by: a header with a whole
// GUID, a name of four digits per character and a path whose bytes are
// exactly one valid device path.
bool ReadRoutingPath(std::u16string_view Config, std::vector<uint8_t> &Path) {
  ConfigHeader Header;
  if (!ReadHeader(Config, Header) || Header.GuidDigits != kGuidDigits || Header.NameDigits % 4 != 0 ||
      Header.PathHex.empty() || Header.PathHex.size() % 2 != 0) {
    return false;
  }
  Path.clear();
  for (size_t K = 0; K < Header.PathHex.size(); K += 2) {
    // The path's digits stand in memory order, high digit first: "0104" becomes 01 04. This
    // differs from a block's VALUE, which is one number with its last byte first.
    Path.push_back(static_cast<uint8_t>(HexDigitValue(Header.PathHex[K]) << 4 | HexDigitValue(Header.PathHex[K + 1])));
  }
  const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  // Validity is tested first, with the buffer's size as the limit, because GetDevicePathSize walks
  // to the end node without one. Comparing the sizes then rejects extra bytes behind that end
  // node.
  return IsDevicePathValid(Node, Path.size()) && GetDevicePathSize(Node) == Path.size();
}

// [Begin, End) of each configuration; empty when the text does not begin
// with "GUID=". A '&' that ends the text is an empty element and left out.
struct ConfigSpan {
  size_t Begin;
  size_t End;
};

// Cuts only where a new GUID label begins, because '&' alone also separates the elements inside
// one configuration. "GUID=A&GUID=B" gives [0, 6) and [7, 13): the '&' at 6 belongs to neither
// span.
std::vector<ConfigSpan> SplitConfigs(std::u16string_view Text) {
  std::vector<ConfigSpan> Spans;
  if (!StartsAt(Text, 0, kGuidLabel)) {
    return Spans;
  }
  size_t Begin = 0;
  for (;;) {
    size_t Next = Text.find(kNextConfig, Begin);
    Spans.push_back({Begin, Next == std::u16string_view::npos ? Text.size() : Next});
    if (Next == std::u16string_view::npos) {
      break;
    }
    // Steps over the '&', so the next search cannot find the same separator again. It also makes
    // Begin - 1 the '&' before any later span, which Route relies on for Progress.
    Begin = Next + 1;
  }
  ConfigSpan &Last = Spans.back();
  if (Last.End > Last.Begin && Text[Last.End - 1] == u'&') {
    Last.End--;
  }
  return Spans;
}

// "&OFFSET=<hex>&WIDTH=<hex>" at Pos, then with WithValue "&VALUE=<hex>".
struct BlockElement {
  uint64_t Offset = 0;
  uint64_t Width = 0;
  // An index into the text passed to ReadBlock; the digits themselves are not copied.
  size_t ValueBegin = 0;
  size_t ValueDigits = 0;
};

// Works on a cursor and moves Pos only when the whole element is good. Callers depend on this:
// after a failure Pos still marks the start of the bad element, which they report as Progress.
bool ReadBlock(std::u16string_view Text, size_t &Pos, bool WithValue, BlockElement &Block) {
  size_t Cursor = Pos;
  if (!StartsAt(Text, Cursor, kOffsetLabel)) {
    return false;
  }
  Cursor += kOffsetLabel.size();
  if (!ReadNumber(Text, Cursor, Block.Offset) || !StartsAt(Text, Cursor, kWidthLabel)) {
    return false;
  }
  Cursor += kWidthLabel.size();
  // An empty block is refused, and so is one whose end would wrap around 64 bits, so callers can
  // add Offset and Width without checking.
  if (!ReadNumber(Text, Cursor, Block.Width) || Block.Width == 0 || Block.Offset > UINT64_MAX - Block.Width) {
    return false;
  }
  if (WithValue) {
    if (!StartsAt(Text, Cursor, kValueLabel)) {
      return false;
    }
    Cursor += kValueLabel.size();
    Block.ValueBegin = Cursor;
    Block.ValueDigits = HexRun(Text, Cursor);
    // A value is a number of Width bytes: no more digits than those hold.
    if (Block.ValueDigits == 0 || (Block.ValueDigits + 1) / 2 > Block.Width ||
        !EndsElement(Text, Cursor + Block.ValueDigits)) {
      return false;
    }
    Cursor += Block.ValueDigits;
  }
  Pos = Cursor;
  return true;
}

// A single '&' as the last character counts as the end of the string and not as a broken element,
// as in SplitConfigs.
bool AtLoneAmpersand(std::u16string_view Text, size_t Pos) { return Pos + 1 == Text.size() && Text[Pos] == u'&'; }

// Pointers are compared as integers because a driver may return one that has nothing to do with
// the string it was given, and ordering unrelated pointers has no defined result.
uintptr_t Address(const void *Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }

}  // namespace

// The functions of the interface table: each finds its instance from This.
struct HiiConfigRoutingServices {
  using Bound = BoundProtocol<EFI_HII_CONFIG_ROUTING_PROTOCOL, HiiConfigRouting>;

  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
    HiiConfigRouting *Self = Bound::From(This, "HiiConfigRouting.ExtractConfig");
    return Self ? Self->ExtractConfig(Request, Progress, Results) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
    HiiConfigRouting *Self = Bound::From(This, "HiiConfigRouting.ExportConfig");
    // Results is cleared even though the service is unsupported, so a caller that frees it without
    // checking the status sees null.
    if (Self == nullptr || Results == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.ExportConfig++;
    *Results = nullptr;
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                                       EFI_STRING *Progress) {
    HiiConfigRouting *Self = Bound::From(This, "HiiConfigRouting.RouteConfig");
    return Self ? Self->RouteConfig(Configuration, Progress) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                         const UINT8 *Block, UINTN BlockSize, EFI_STRING *Config,
                                         EFI_STRING *Progress) {
    HiiConfigRouting *Self = Bound::From(This, "HiiConfigRouting.BlockToConfig");
    return Self ? Self->BlockToConfig(ConfigRequest, Block, BlockSize, Config, Progress) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                         UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
    HiiConfigRouting *Self = Bound::From(This, "HiiConfigRouting.ConfigToBlock");
    return Self ? Self->ConfigToBlock(ConfigResp, Block, BlockSize, Progress) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                        const EFI_GUID *, const CHAR16 *, const EFI_DEVICE_PATH_PROTOCOL *,
                                        const UINT16 *, EFI_STRING *AltCfgResp) {
    // The arguments that would select an alternative configuration are ignored; only the two
    // strings are checked before the call is counted and refused.
    HiiConfigRouting *Self = Bound::From(This, "HiiConfigRouting.GetAltConfig");
    if (Self == nullptr || ConfigResp == nullptr || AltCfgResp == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.GetAltConfig++;
    *AltCfgResp = nullptr;
    return EFI_UNSUPPORTED;
  }
};

// Binds to the machine that is current at construction, so one must be current by then. The
// protocol is not published until Install.
HiiConfigRouting::HiiConfigRouting(HiiDatabase &Database)
    : m_machine(CurrentMachine()), m_database(Database), m_device(m_machine) {
  m_protocol.Owner = this;
  EFI_HII_CONFIG_ROUTING_PROTOCOL &P = m_protocol.Interface;
  P.ExtractConfig = HiiConfigRoutingServices::ExtractConfig;
  P.ExportConfig = HiiConfigRoutingServices::ExportConfig;
  P.RouteConfig = HiiConfigRoutingServices::RouteConfig;
  P.BlockToConfig = HiiConfigRoutingServices::BlockToConfig;
  P.ConfigToBlock = HiiConfigRoutingServices::ConfigToBlock;
  P.GetAltConfig = HiiConfigRoutingServices::GetAltConfig;
}

HiiConfigRouting::~HiiConfigRouting() { Uninstall(); }

EFI_STATUS HiiConfigRouting::Install() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiHiiConfigRoutingProtocolGuid, &m_protocol.Interface);
  EFI_STATUS Status = m_device.Install(Interfaces);
  if (!EFI_ERROR(Status)) {
    m_machine.Trace().Addf("hii", "HII config routing installed on handle %p", m_device.Handle());
  }
  return Status;
}

// Builds the same list as Install, so exactly the interface that was added is taken away. The
// destructor calls this whether or not Install ran.
void HiiConfigRouting::Uninstall() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiHiiConfigRoutingProtocolGuid, &m_protocol.Interface);
  m_device.Uninstall(Interfaces);
}

// Looks only at drivers that registered a package list with a driver handle; others cannot be
// reached by routing. The first handle with an identical path and a Config Access protocol wins,
// and a null result means there is none.
EFI_HII_CONFIG_ACCESS_PROTOCOL *HiiConfigRouting::FindConfigAccess(const std::vector<uint8_t> &DevicePath) const {
  for (EFI_HII_HANDLE Handle : m_database.Handles()) {
    const HiiDatabase::PackageList *List = m_database.Find(Handle);
    if (List == nullptr || List->DriverHandle == nullptr) {
      continue;
    }
    const auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        m_machine.Protocols().Find(List->DriverHandle, gEfiDevicePathProtocolGuid));
    if (Path == nullptr) {
      continue;
    }
    UINTN Size = GetDevicePathSize(Path);
    // Sizes are compared first so that memcmp stays inside both paths. The match is exact, end
    // node included: a parent or child of the path does not count.
    if (Size != DevicePath.size() || std::memcmp(Path, DevicePath.data(), Size) != 0) {
      continue;
    }
    if (auto *Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
            m_machine.Protocols().Find(List->DriverHandle, gEfiHiiConfigAccessProtocolGuid))) {
      return Access;
    }
  }
  return nullptr;
}

// Copies the text with its terminator into pool memory, which then belongs to the service's
// caller. Returns null when the allocation fails.
CHAR16 *HiiConfigRouting::PoolString(const std::u16string &Text) const {
  const size_t Bytes = (Text.size() + 1) * sizeof(CHAR16);
  auto *Out = static_cast<CHAR16 *>(m_machine.Memory().Allocate(EfiBootServicesData, Bytes));
  if (Out != nullptr) {
    std::memcpy(Out, Text.c_str(), Bytes);
  }
  return Out;
}

// A non-null Results means extraction, null means routing. Configurations are handled in order and
// the first failure ends the call; what earlier drivers have already been told is not undone.
EFI_STATUS HiiConfigRouting::Route(const CHAR16 *Text, EFI_STRING *Progress, std::u16string *Results,
                                   const char *Service) {
  CHAR16 *Base = const_cast<CHAR16 *>(Text);
  const std::u16string_view All(Text);
  const std::vector<ConfigSpan> Spans = SplitConfigs(All);
  if (Spans.empty()) {
    *Progress = Base;
    return EFI_INVALID_PARAMETER;
  }
  for (const ConfigSpan &Span : Spans) {
    // Progress of a failure inside a configuration: the '&' before it.
    CHAR16 *Before = Base + (Span.Begin == 0 ? 0 : Span.Begin - 1);
    // A copy, because the span is not terminated inside the full text and the driver expects a
    // terminated string holding just its own configuration.
    const std::u16string Config(All.substr(Span.Begin, Span.End - Span.Begin));
    std::vector<uint8_t> Path;
    if (!ReadRoutingPath(Config, Path)) {
      m_machine.Trace().Addf("hii", "%s: malformed configuration header at %zu", Service, Span.Begin);
      *Progress = Before;
      return EFI_INVALID_PARAMETER;
    }
    // When no driver is found, Progress points at the configuration itself, not at the '&' before
    // it as for a malformed header.
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = FindConfigAccess(Path);
    if (Access == nullptr) {
      m_machine.Trace().Addf("hii", "%s: no driver for path %s", Service, HexBytes(Path.data(), Path.size()).c_str());
      *Progress = Base + Span.Begin;
      return EFI_NOT_FOUND;
    }
    m_counters.Routed++;
    m_machine.Trace().Addf("hii", "%s to the driver of %s: %s", Service, HexBytes(Path.data(), Path.size()).c_str(),
                           ToUtf8(Config).c_str());
    EFI_STRING DriverProgress = nullptr;
    EFI_STRING Answer = nullptr;
    EFI_STATUS Status = Results != nullptr ? Access->ExtractConfig(Access, Config.c_str(), &DriverProgress, &Answer)
                                           : Access->RouteConfig(Access, Config.c_str(), &DriverProgress);
    // Only live pool memory may be read as a string or freed below, so any other pointer is
    // reported and dropped. The driver's status still stands, and on success the answer just adds
    // nothing.
    if (Answer != nullptr && !m_machine.Memory().IsLive(Answer)) {
      m_machine.Trace().Fault("%s: a driver's results are not pool memory", Service);
      Answer = nullptr;
    }
    if (EFI_ERROR(Status)) {
      if (Answer != nullptr) {
        m_machine.Memory().FreePool(Answer);
      }
      // The driver's progress points into the temporary copy and must be translated into the
      // caller's string while the copy exists. With the span at 40 and the pointer 12 bytes in,
      // that is character 6, so Progress becomes Base + 46. A null or foreign pointer falls back
      // to the separator.
      const uintptr_t Start = Address(Config.c_str());
      const uintptr_t Where = Address(DriverProgress);
      *Progress = Where >= Start && Where <= Start + Config.size() * sizeof(CHAR16)
                      ? Base + Span.Begin + (Where - Start) / sizeof(CHAR16)
                      : Before;
      return Status;
    }
    if (Answer != nullptr) {
      // Joins answers with '&', so the result has the same form as a request for several
      // configurations and has no leading separator.
      if (!Results->empty()) {
        *Results += u'&';
      }
      *Results += Answer;
      m_machine.Memory().FreePool(Answer);
    }
  }
  *Progress = Base + All.size();
  return EFI_SUCCESS;
}

EFI_STATUS HiiConfigRouting::ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *Results) {
  m_counters.ExtractConfig++;
  if (Progress == nullptr || Results == nullptr) {
    m_machine.Trace().Fault("HiiConfigRouting.ExtractConfig: Progress or Results is NULL");
    return EFI_INVALID_PARAMETER;
  }
  *Progress = const_cast<CHAR16 *>(Request);
  *Results = nullptr;
  if (Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Collected;
  EFI_STATUS Status = Route(Request, Progress, &Collected, "ExtractConfig");
  // Answers collected before the failure are discarded; Results stays null and Progress is where
  // Route left it.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Results = PoolString(Collected);
  // Route has moved Progress to the end by now, so it is set back to the start to show that
  // nothing was delivered.
  if (*Results == nullptr) {
    *Progress = const_cast<CHAR16 *>(Request);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiConfigRouting::RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress) {
  m_counters.RouteConfig++;
  if (Progress == nullptr) {
    m_machine.Trace().Fault("HiiConfigRouting.RouteConfig: Progress is NULL");
    return EFI_INVALID_PARAMETER;
  }
  *Progress = const_cast<CHAR16 *>(Configuration);
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Route(Configuration, Progress, nullptr, "RouteConfig");
}

// Copies the header and each request element unchanged and adds the value read from Block. On any
// error Config stays null, even if earlier elements were converted.
EFI_STATUS HiiConfigRouting::BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize,
                                           EFI_STRING *Config, EFI_STRING *Progress) {
  m_counters.BlockToConfig++;
  if (Progress == nullptr) {
    m_machine.Trace().Fault("HiiConfigRouting.BlockToConfig: Progress is NULL");
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Base = const_cast<CHAR16 *>(ConfigRequest);
  *Progress = Base;
  if (ConfigRequest == nullptr || Block == nullptr || Config == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Config = nullptr;
  const std::u16string_view Text(ConfigRequest);
  ConfigHeader Header;
  if (!ReadHeader(Text, Header)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out(Text.substr(0, Header.End));
  size_t Pos = Header.End;
  bool AnyBlock = false;
  while (Pos < Text.size() && !AtLoneAmpersand(Text, Pos)) {
    const size_t Element = Pos;
    BlockElement B;
    if (!ReadBlock(Text, Pos, false, B)) {
      *Progress = Base + Element;
      return EFI_INVALID_PARAMETER;
    }
    // Width is tested first so that the subtraction cannot wrap. In a block of 4 bytes, width 2
    // allows offsets up to 2; offset 3 would read past the end.
    if (B.Width > BlockSize || B.Offset > BlockSize - B.Width) {
      *Progress = Base + Element;
      return EFI_DEVICE_ERROR;
    }
    // Takes the caller's text and does not format the numbers again, so leading zeros and the case
    // of digits survive.
    Out += Text.substr(Element, Pos - Element);
    Out += kValueLabel;
    // The block's bytes as one little-endian number: its last byte first.
    for (uint64_t K = B.Width; K > 0; K--) {
      // For a width of 2, bytes 34 12 give "1234". Each byte always yields two digits, so the
      // value has full width and ConfigToBlock can read it back.
      UINT8 Byte = Block[B.Offset + K - 1];
      Out += kLowerDigits[Byte >> 4];
      Out += kLowerDigits[Byte & 0xF];
    }
    AnyBlock = true;
  }
  // A header without elements is an error here, with or without a trailing '&'.
  if (!AnyBlock) {
    *Progress = Base + Header.End;
    return EFI_INVALID_PARAMETER;
  }
  *Config = PoolString(Out);
  // Progress still points at the start of the request, as set on entry.
  if (*Config == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Progress = Base + Text.size();
  return EFI_SUCCESS;
}

// Works in two passes: it first parses the elements and finds the space they need, then writes. A
// block that is too small is therefore left untouched.
EFI_STATUS HiiConfigRouting::ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                           EFI_STRING *Progress) {
  m_counters.ConfigToBlock++;
  if (Progress == nullptr) {
    m_machine.Trace().Fault("HiiConfigRouting.ConfigToBlock: Progress is NULL");
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Base = const_cast<CHAR16 *>(ConfigResp);
  *Progress = Base;
  if (ConfigResp == nullptr || BlockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string_view Text(ConfigResp);
  ConfigHeader Header;
  if (!ReadHeader(Text, Header)) {
    return EFI_INVALID_PARAMETER;
  }
  // The blocks up to the first element that is not one: those before it
  // are still written, as UEFI leaves the block updated.
  std::vector<BlockElement> Blocks;
  size_t Pos = Header.End;
  size_t Invalid = std::u16string_view::npos;
  while (Pos < Text.size() && !AtLoneAmpersand(Text, Pos)) {
    BlockElement B;
    if (!ReadBlock(Text, Pos, true, B)) {
      // ReadBlock left Pos at the start of the bad element, so this is the Progress to report
      // after the good ones are written.
      Invalid = Pos;
      break;
    }
    Blocks.push_back(B);
  }
  if (Blocks.empty()) {
    *Progress = Base + (Invalid != std::u16string_view::npos ? Invalid : Header.End);
    return EFI_INVALID_PARAMETER;
  }
  // The highest end of any block, not the sum of widths, since elements may come in any order,
  // overlap or leave gaps. Offset 4 with width 2 and offset 0 with width 1 need 6 bytes.
  uint64_t Needed = 0;
  for (const BlockElement &B : Blocks) {
    Needed = std::max(Needed, B.Offset + B.Width);
  }
  // A null Block thus serves as a size query. This answer comes before the one for an invalid
  // element.
  if (Block == nullptr || *BlockSize < Needed) {
    *BlockSize = static_cast<UINTN>(Needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  for (const BlockElement &B : Blocks) {
    UINT8 *Out = Block + B.Offset;
    // Clearing first lets the nibbles be combined with OR and zeroes the high bytes of a short
    // value. Bytes outside the named blocks keep their contents, and where blocks overlap the
    // later one wins.
    std::memset(Out, 0, static_cast<size_t>(B.Width));
    // Digit k from the end fills byte k / 2, the low nibble for even k.
    for (size_t K = 0; K < B.ValueDigits; K++) {
      // Reads the digits from the last to the first. "1A2" with width 2 puts 2 and A into byte 0
      // and 1 into byte 1, giving A2 01.
      UINT8 Nibble = static_cast<UINT8>(HexDigitValue(Text[B.ValueBegin + B.ValueDigits - 1 - K]));
      Out[K / 2] |= (K % 2 == 0) ? Nibble : static_cast<UINT8>(Nibble << 4);
    }
  }
  // Reported only now, after the valid elements have been written. BlockSize keeps the caller's
  // value in this case; on success it becomes the offset of the last byte covered, 5 when 6 bytes
  // were needed.
  if (Invalid != std::u16string_view::npos) {
    *Progress = Base + Invalid;
    return EFI_INVALID_PARAMETER;
  }
  *BlockSize = static_cast<UINTN>(Needed - 1);
  *Progress = Base + Text.size();
  return EFI_SUCCESS;
}

}  // namespace sim
