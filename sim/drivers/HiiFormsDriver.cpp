/*
 * Implements a simulated driver that answers HII Config Access calls out of blocks and named
 * values held in memory. The constructor scans the package list for varstores and creates their
 * storage, and Install loads or seeds the variables if asked, publishes the protocols and then
 * registers the list. Calls come in through static thunks that find the driver object; the string
 * services turn the caller's text into elements, and Extract or Route works on the storage those
 * elements name. Both check a string to its end before they commit anything, and report how far
 * they got as a character offset. Callback goes to a handler, to the rules or to a fixed answer,
 * and the outcome is put in the same log as the string services.
 */
#include "sim/drivers/HiiFormsDriver.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/FormBrowser2.h"
#include "platform/Protocol/HiiDatabase.h"
#include "sim/InterfaceList.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"

namespace sim {

namespace {

// Seeding and later writes must share these attributes, because UEFI SetVariable refuses to
// rewrite an existing variable under different ones.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
// VARSTORE: GUID @2, id @18, size @20, name @22. VARSTORE_NAME_VALUE: id
// @2, GUID @4.
constexpr size_t kVarStoreNameOffset = 22;
// Two bytes of opcode header, two of id and sixteen of GUID, the least an opcode must have for
// both fields to be read.
constexpr size_t kNameValueSize = 20;

constexpr UINTN kActionChanging = 0;
constexpr UINTN kActionChanged = 1;

const char *ActionName(UINTN Action) {
  switch (Action) {
    case 0: return "CHANGING";
    case 1: return "CHANGED";
    case 2: return "RETRIEVE";
    case 3: return "FORM_OPEN";
    case 4: return "FORM_CLOSE";
    case 5: return "SUBMITTED";
    case 0x1000: return "DEFAULT_STANDARD";
    case 0x1001: return "DEFAULT_MANUFACTURING";
    default: return "OTHER";
  }
}

const char16_t kHexDigits[] = u"0123456789abcdef";

void AppendHexByte(std::u16string &Out, UINT8 Byte) {
  Out += kHexDigits[Byte >> 4];
  Out += kHexDigits[Byte & 0xF];
}

// Keeps memory order, as GUID and PATH need: bytes 34 12 become "3412", where HexOfValue gives
// "1234".
std::u16string HexOfBytes(const UINT8 *Data, size_t Size) {
  std::u16string Out;
  for (size_t K = 0; K < Size; K++) {
    AppendHexByte(Out, Data[K]);
  }
  return Out;
}

// A value as a little-endian number: its last byte first.
std::u16string HexOfValue(const UINT8 *Data, size_t Size) {
  std::u16string Out;
  for (size_t K = Size; K > 0; K--) {
    AppendHexByte(Out, Data[K - 1]);
  }
  return Out;
}

// Writes no leading zeros, so 0x1A0 becomes "1a0". The loop tests at its end so that zero still
// yields the digit "0".
std::u16string HexOfNumber(UINT64 Value) {
  std::u16string Out;
  do {
    Out.insert(Out.begin(), kHexDigits[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  return Out;
}

// Empty text passes, so a caller that needs at least one digit has to test for that itself.
bool AllHex(const std::u16string &Text) {
  for (char16_t C : Text) {
    if (HexDigitValue(C) < 0) {
      return false;
    }
  }
  return true;
}

// Bytes written as two digits each, in order.
bool BytesOfHex(const std::u16string &Text, std::vector<UINT8> &Out) {
  // Empty text is accepted and gives no bytes; ParseHeader therefore rejects an empty path on its
  // own.
  if (Text.size() % 2 != 0 || !AllHex(Text)) {
    return false;
  }
  Out.clear();
  for (size_t K = 0; K < Text.size(); K += 2) {
    Out.push_back(static_cast<UINT8>(HexDigitValue(Text[K]) << 4 | HexDigitValue(Text[K + 1])));
  }
  return true;
}

// 1 to 16 digits.
bool NumberOfHex(const std::u16string &Text, UINT64 &Out) {
  // Sixteen digits fill a UINT64; one more would shift the top digit out unnoticed.
  if (Text.empty() || Text.size() > 16 || !AllHex(Text)) {
    return false;
  }
  Out = 0;
  for (char16_t C : Text) {
    Out = Out << 4 | static_cast<UINT64>(HexDigitValue(C));
  }
  return true;
}

// A little-endian value of Width bytes; fewer digits are zero-extended.
bool ValueOfHex(const std::u16string &Text, size_t Width, std::vector<UINT8> &Out) {
  if (Text.empty() || Text.size() % 2 != 0 || Text.size() > 2 * Width || !AllHex(Text)) {
    return false;
  }
  // The last digit pair is the lowest byte, so the text is read from its end: "1234" with Width 4
  // gives 34 12 00 00. The bytes that have no digits keep the zero set here.
  Out.assign(Width, 0);
  size_t Bytes = Text.size() / 2;
  for (size_t K = 0; K < Bytes; K++) {
    size_t At = Text.size() - 2 * (K + 1);
    Out[K] = static_cast<UINT8>(HexDigitValue(Text[At]) << 4 | HexDigitValue(Text[At + 1]));
  }
  return true;
}

// The elements of a configuration after its header: each starts at an
// '&' (Start is its index in the whole string) and runs to the next.
struct Element {
  // Extract and Route return this index as Progress when the element is refused, so it points at
  // the '&' and not at the key.
  size_t Start;
  std::u16string Key;
  bool HasValue;
  std::u16string Value;
};

std::vector<Element> SplitElements(const std::u16string &Text, size_t From) {
  std::vector<Element> Out;
  size_t At = From;
  while (At < Text.size()) {
    // The search starts one past At because At is itself an '&'; starting on it would find the
    // same element again and never advance.
    size_t Next = Text.find(u'&', At + 1);
    if (Next == std::u16string::npos) {
      Next = Text.size();
    }
    std::u16string Body = Text.substr(At + 1, Next - At - 1);
    size_t Equals = Body.find(u'=');
    // Without an '=' the whole body is the key, since substr takes npos as "to the end". HasValue
    // keeps "&A" apart from "&A=", which both have an empty Value. A lone trailing '&' gives an
    // element with an empty key.
    Element E{At, Body.substr(0, Equals), Equals != std::u16string::npos,
              Equals == std::u16string::npos ? std::u16string() : Body.substr(Equals + 1)};
    Out.push_back(E);
    At = Next;
  }
  return Out;
}

// GUID=...&NAME=...&PATH=...: the parts and where the rest starts. The
// rest is empty or starts with '&'.
struct Header {
  EFI_GUID Guid;
  std::u16string Name;
  std::vector<UINT8> Path;
  size_t End;
};

// Reads what ConfigHeader writes. The three parts must come in this order, and whatever stands
// between two markers must be hex, so an extra element inside the header makes it fail. Out may be
// partly filled when the result is false.
bool ParseHeader(const std::u16string &Text, Header &Out) {
  static const std::u16string kGuid = u"GUID=";
  static const std::u16string kName = u"&NAME=";
  static const std::u16string kPath = u"&PATH=";
  if (Text.compare(0, kGuid.size(), kGuid) != 0) {
    return false;
  }
  size_t NameAt = Text.find(kName, kGuid.size());
  if (NameAt == std::u16string::npos) {
    return false;
  }
  std::vector<UINT8> GuidBytes;
  if (!BytesOfHex(Text.substr(kGuid.size(), NameAt - kGuid.size()), GuidBytes) ||
      GuidBytes.size() != sizeof(EFI_GUID)) {
    return false;
  }
  // The digits are the GUID's bytes in memory order, so a plain copy restores it with no swapping
  // of its fields.
  std::memcpy(&Out.Guid, GuidBytes.data(), sizeof(EFI_GUID));
  size_t PathAt = Text.find(kPath, NameAt + kName.size());
  if (PathAt == std::u16string::npos) {
    return false;
  }
  std::u16string NameHex = Text.substr(NameAt + kName.size(), PathAt - NameAt - kName.size());
  // Each character takes four digits, high byte first: "00530065" is "Se". An empty name is valid,
  // and it is what ConfigHeader writes for a name/value varstore.
  if (NameHex.size() % 4 != 0 || !AllHex(NameHex)) {
    return false;
  }
  Out.Name.clear();
  for (size_t K = 0; K < NameHex.size(); K += 4) {
    UINT64 Char = 0;
    // The result can be ignored because four valid digits are already assured by the check above.
    NumberOfHex(NameHex.substr(K, 4), Char);
    Out.Name += static_cast<char16_t>(Char);
  }
  size_t PathStart = PathAt + kPath.size();
  size_t PathEnd = Text.find(u'&', PathStart);
  if (PathEnd == std::u16string::npos) {
    PathEnd = Text.size();
  }
  if (!BytesOfHex(Text.substr(PathStart, PathEnd - PathStart), Out.Path) || Out.Path.empty()) {
    return false;
  }
  Out.End = PathEnd;
  return true;
}

}  // namespace

// The protocol calls plain functions with a This pointer, so each of these finds the owning driver
// and forwards to its private method. When no driver is found the caller gets
// EFI_INVALID_PARAMETER and nothing is logged.
struct HiiFormsDriverServices {
  using Bound = BoundProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL, HiiFormsDriver>;

  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
    HiiFormsDriver *Self = Bound::From(This, "HiiConfigAccess.ExtractConfig");
    return Self ? Self->ExtractConfig(Request, Progress, Results) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                       EFI_STRING *Progress) {
    HiiFormsDriver *Self = Bound::From(This, "HiiConfigAccess.RouteConfig");
    return Self ? Self->RouteConfig(Configuration, Progress) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, UINTN Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
    HiiFormsDriver *Self = Bound::From(This, "HiiConfigAccess.Callback");
    return Self ? Self->Callback(Action, QuestionId, Type, Value, ActionRequest) : EFI_INVALID_PARAMETER;
  }
};

// The storage is created here and not in Install, so that a test can set bytes in a block before
// the driver is published.
HiiFormsDriver::HiiFormsDriver(Machine &M, HiiDatabase &Database, Config C)
    : m_machine(M), m_database(Database), m_config(std::move(C)), m_device(M) {
  m_access.Owner = this;
  m_access.Interface.ExtractConfig = HiiFormsDriverServices::ExtractConfig;
  m_access.Interface.RouteConfig = HiiFormsDriverServices::RouteConfig;
  m_access.Interface.Callback = HiiFormsDriverServices::Callback;
  TakeStorageFromForms();
}

// Must name the same GUID and pointer pairs as Install. Both interfaces point into members of this
// object, so they have to be gone before the members are destroyed.
HiiFormsDriver::~HiiFormsDriver() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiDevicePathProtocolGuid, m_config.DevicePath.data());
  Interfaces.Add(gEfiHiiConfigAccessProtocolGuid, &m_access.Interface);
  m_device.Uninstall(Interfaces);
}

void HiiFormsDriver::TakeStorageFromForms() {
  const std::vector<uint8_t> &List = m_config.PackageList;
  if (List.size() < kListHeaderSize) {
    return;
  }
  UINT32 ListLength = 0;
  std::memcpy(&ListLength, List.data() + sizeof(EFI_GUID), sizeof(ListLength));
  // The list states its own length; taking the smaller of that and the real size keeps the walk
  // inside the vector when the stated length is too large.
  size_t End = ListLength < List.size() ? ListLength : List.size();
  size_t At = kListHeaderSize;
  // The first forms package only, as the browser takes it.
  while (At + kPackageHeaderSize <= End) {
    UINT32 Word = 0;
    std::memcpy(&Word, List.data() + At, sizeof(Word));
    // A package header packs a 24-bit length and an 8-bit type into one word: 0x02000104 is type 2
    // with 0x104 bytes, its header included.
    size_t Length = Word & 0xFFFFFF;
    UINT8 Type = static_cast<UINT8>(Word >> 24);
    // A length below the header size could leave At where it is and loop forever, so a malformed
    // package ends the scan just as the end package does.
    if (Length < kPackageHeaderSize || At + Length > End || Type == EFI_HII_PACKAGE_END) {
      return;
    }
    if (Type != EFI_HII_PACKAGE_FORMS) {
      At += Length;
      continue;
    }
    const UINT8 *Ifr = List.data() + At + kPackageHeaderSize;
    size_t IfrSize = Length - kPackageHeaderSize;
    size_t Op = 0;
    while (Op + 2 <= IfrSize) {
      UINT8 Code = Ifr[Op];
      // The low seven bits are the opcode's length with its two header bytes; the top bit is the
      // scope flag and must be masked off.
      size_t OpLength = Ifr[Op + 1] & 0x7F;
      // A length under 2 would stall or misalign the walk. Varstores found before the bad opcode
      // are kept.
      if (OpLength < 2 || Op + OpLength > IfrSize) {
        break;
      }
      const UINT8 *P = Ifr + Op;
      // Strictly greater, so that at least one byte of the name field lies inside the opcode.
      if (Code == EFI_IFR_VARSTORE_OP && OpLength > kVarStoreNameOffset) {
        BufferStorage B;
        std::memcpy(&B.Guid, P + 2, sizeof(EFI_GUID));
        std::memcpy(&B.Id, P + 18, sizeof(B.Id));
        UINT16 Size = 0;
        std::memcpy(&Size, P + 20, sizeof(Size));
        // The name is stored as 8-bit characters and widened here, because configuration strings
        // and variables use 16-bit names. OpLength bounds the loop if the terminator is absent.
        for (size_t K = kVarStoreNameOffset; K < OpLength && P[K] != 0; K++) {
          B.Name += static_cast<char16_t>(P[K]);
        }
        B.Data.assign(Size, 0);
        m_buffers.push_back(B);
      } else if (Code == EFI_IFR_VARSTORE_NAME_VALUE_OP && OpLength >= kNameValueSize) {
        NameValueStorage N;
        std::memcpy(&N.Id, P + 2, sizeof(N.Id));
        std::memcpy(&N.Guid, P + 4, sizeof(EFI_GUID));
        m_nameValues.push_back(N);
      }
      Op += OpLength;
    }
    return;
  }
}

// Both parts must match, as one GUID may serve several varstores. The pointer stays good for the
// driver's lifetime, since m_buffers gains entries only during construction.
HiiFormsDriver::BufferStorage *HiiFormsDriver::FindBuffer(const std::u16string &Name, const EFI_GUID &Guid) {
  for (BufferStorage &B : m_buffers) {
    if (B.Name == Name && SameGuid(B.Guid, Guid)) {
      return &B;
    }
  }
  return nullptr;
}

HiiFormsDriver::BufferStorage *HiiFormsDriver::FindBuffer(UINT16 VarstoreId) {
  for (BufferStorage &B : m_buffers) {
    if (B.Id == VarstoreId) {
      return &B;
    }
  }
  return nullptr;
}

HiiFormsDriver::NameValueStorage *HiiFormsDriver::FindNameValue(UINT16 VarstoreId) {
  for (NameValueStorage &N : m_nameValues) {
    if (N.Id == VarstoreId) {
      return &N;
    }
  }
  return nullptr;
}

// The order matters: blocks are filled before Config Access can be reached, and the protocols come
// before the package list because registering it needs the handle they create.
EFI_STATUS HiiFormsDriver::Install() {
  if (m_config.DevicePath.size() < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (m_config.PersistBuffers) {
    VariableStore &Vars = m_machine.Variables();
    for (BufferStorage &B : m_buffers) {
      std::optional<VariableStore::Variable> Stored = Vars.Find(B.Name, B.Guid);
      if (Stored) {
        // Copies only what both sides hold, so the block keeps the size its varstore declares. A
        // 4-byte variable loaded into a 6-byte block replaces the first four bytes and leaves the
        // last two as they were.
        size_t Size = Stored->Data.size() < B.Data.size() ? Stored->Data.size() : B.Data.size();
        std::memcpy(B.Data.data(), Stored->Data.data(), Size);
      } else {
        Vars.Seed(B.Name, B.Guid, kNvBsRt, B.Data);
      }
    }
  }
  InterfaceList Interfaces;
  // The interfaces are raw pointers into m_config and m_access, so the device path vector must not
  // be resized or replaced while they are installed.
  Interfaces.Add(gEfiDevicePathProtocolGuid, m_config.DevicePath.data());
  Interfaces.Add(gEfiHiiConfigAccessProtocolGuid, &m_access.Interface);
  EFI_STATUS Status = m_device.Install(Interfaces);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PlatformScope Scope;
  EFI_HII_DATABASE_PROTOCOL *Hii = m_database.Protocol();
  // If this fails the error is returned but the two protocols stay installed until the destructor
  // removes them.
  Status = Hii->NewPackageList(Hii, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(m_config.PackageList.data()),
                               m_device.Handle(), &m_hiiHandle);
  m_machine.Trace().Addf("hii", "forms driver %s on handle %p: %s", m_config.Label.c_str(), m_device.Handle(),
                         StatusToString(Status).c_str());
  return Status;
}

std::u16string HiiFormsDriver::ConfigHeader(const EFI_GUID &Guid, const std::u16string &Name) const {
  std::u16string Out = u"GUID=" + HexOfBytes(reinterpret_cast<const UINT8 *>(&Guid), sizeof(Guid)) + u"&NAME=";
  // High byte first, unlike the GUID and the path, so 'S' is written as "0053".
  for (char16_t C : Name) {
    AppendHexByte(Out, static_cast<UINT8>(C >> 8));
    AppendHexByte(Out, static_cast<UINT8>(C));
  }
  return Out + u"&PATH=" + HexOfBytes(m_config.DevicePath.data(), m_config.DevicePath.size());
}

// One block covering everything: data 34 12 ends in "&OFFSET=0&WIDTH=2&VALUE=1234". WIDTH is hex
// too, so 16 bytes are written as "10".
std::u16string HiiFormsDriver::WholeConfig(const BufferStorage &B) const {
  return ConfigHeader(B.Guid, B.Name) + u"&OFFSET=0&WIDTH=" + HexOfNumber(B.Data.size()) + u"&VALUE=" +
         HexOfValue(B.Data.data(), B.Data.size());
}

std::u16string HiiFormsDriver::WholeConfig(const NameValueStorage &N) const {
  std::u16string Out = ConfigHeader(N.Guid, u"");
  // The map is ordered by name, so the elements come out sorted and not in the order they were
  // routed.
  for (const auto &Entry : N.Values) {
    Out += u"&" + Entry.first + u"=" + HexOfValue(Entry.second.data(), Entry.second.size());
  }
  return Out;
}

// The answer goes to the protocol's caller, who frees it with FreePool, hence a pool allocation
// and not a C++ one. Size includes the terminating null; a null result means the allocation
// failed.
EFI_STRING HiiFormsDriver::PoolString(const std::u16string &Text) const {
  VOID *Buffer = nullptr;
  UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(m_machine.BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Text.c_str(), Size);
  return static_cast<EFI_STRING>(Buffer);
}

// Progress is an offset into Request: 0 when the header or the target is refused, the start of the
// offending element, or the full length on success. Results is assigned only on success.
EFI_STATUS HiiFormsDriver::Extract(const std::u16string &Request, size_t &Progress, std::u16string &Results) {
  Progress = 0;
  Header H;
  if (!ParseHeader(Request, H)) {
    return EFI_INVALID_PARAMETER;
  }
  if (H.Path != m_config.DevicePath) {
    return EFI_NOT_FOUND;
  }
  std::vector<Element> Elements = SplitElements(Request, H.End);
  for (const Element &E : Elements) {
    if (E.Key == u"GUID") {
      Progress = E.Start;  // one configuration per call
      return EFI_INVALID_PARAMETER;
    }
  }
  // Buffer varstores are tried first, by name and GUID; the name/value varstores come after and
  // are matched by GUID alone.
  BufferStorage *B = FindBuffer(H.Name, H.Guid);
  if (B != nullptr) {
    if (Elements.empty()) {
      Results = WholeConfig(*B);
      Progress = Request.size();
      return EFI_SUCCESS;
    }
    // The answer repeats the caller's own header and numbers, so their letter case and leading
    // zeros come back unchanged.
    std::u16string Out = Request.substr(0, H.End);
    // Elements are taken as OFFSET and WIDTH pairs. A request that already carries VALUE elements
    // fails at the next pair, because VALUE stands where OFFSET is expected.
    for (size_t K = 0; K < Elements.size(); K += 2) {
      const Element &Offset = Elements[K];
      UINT64 At = 0;
      UINT64 Width = 0;
      // The order of the tests matters: the count is checked before element K + 1 is read, and At
      // is checked before the subtraction so it can't wrap. In an 8-byte block, offset 6 allows
      // width 2 but not 3.
      if (Offset.Key != u"OFFSET" || !NumberOfHex(Offset.Value, At) || K + 1 >= Elements.size() ||
          Elements[K + 1].Key != u"WIDTH" || !NumberOfHex(Elements[K + 1].Value, Width) || Width == 0 ||
          At > B->Data.size() || Width > B->Data.size() - At) {
        Progress = Offset.Start;
        return EFI_INVALID_PARAMETER;
      }
      Out += u"&OFFSET=" + Offset.Value + u"&WIDTH=" + Elements[K + 1].Value + u"&VALUE=" +
             HexOfValue(B->Data.data() + At, Width);
    }
    Results = Out;
    Progress = Request.size();
    return EFI_SUCCESS;
  }
  for (NameValueStorage &N : m_nameValues) {
    if (!SameGuid(N.Guid, H.Guid)) {
      continue;
    }
    if (Elements.empty()) {
      Results = WholeConfig(N);
      Progress = Request.size();
      return EFI_SUCCESS;
    }
    std::u16string Out = Request.substr(0, H.End);
    for (const Element &E : Elements) {
      auto Found = N.Values.find(E.Key);
      // A request lists bare names, so one with a value is malformed, while an unknown name is
      // reported as not found. Either one discards the answer built so far.
      if (E.HasValue || Found == N.Values.end()) {
        Progress = E.Start;
        return E.HasValue ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
      }
      Out += u"&" + E.Key + u"=" + HexOfValue(Found->second.data(), Found->second.size());
    }
    Results = Out;
    Progress = Request.size();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Wraps Extract with the pointer checks, the pool copy and the log entry. A null Request asks for
// all storage, and Progress is then null because there is no string to point into.
EFI_STATUS HiiFormsDriver::ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *Results) {
  Call C;
  C.Service = "ExtractConfig";
  C.NullString = Request == nullptr;
  if (Request != nullptr) {
    C.String = ToU16(Request);
  }
  if (Progress == nullptr || Results == nullptr) {
    m_machine.Trace().Fault("HiiConfigAccess.ExtractConfig: Progress or Results is NULL");
    C.Status = EFI_INVALID_PARAMETER;
    m_log.push_back(C);
    return C.Status;
  }
  *Results = nullptr;
  std::u16string Answer;
  size_t At = 0;
  if (Request == nullptr) {
    // Everything the driver keeps, one configuration after another.
    for (const BufferStorage &B : m_buffers) {
      // Each configuration begins with "GUID=" and no '&', so the separator is added only between
      // two of them.
      Answer += (Answer.empty() ? u"" : u"&") + WholeConfig(B);
    }
    for (const NameValueStorage &N : m_nameValues) {
      Answer += (Answer.empty() ? u"" : u"&") + WholeConfig(N);
    }
    C.Status = Answer.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
    *Progress = nullptr;
  } else {
    C.Status = Extract(C.String, At, Answer);
    *Progress = const_cast<EFI_STRING>(Request) + At;
    C.Progress = static_cast<long>(At);
  }
  if (!EFI_ERROR(C.Status)) {
    *Results = PoolString(Answer);
    // Running out of pool turns a successful extraction into an error; the log then keeps the
    // status without the text, as the caller never received it.
    if (*Results == nullptr) {
      C.Status = EFI_OUT_OF_RESOURCES;
    } else {
      C.Results = Answer;
    }
  }
  m_log.push_back(C);
  return C.Status;
}

// Reports Progress the way Extract does. Storage changes only when the whole string is valid, so a
// refused call leaves the old values in place.
EFI_STATUS HiiFormsDriver::Route(const std::u16string &Configuration, size_t &Progress) {
  Progress = 0;
  Header H;
  if (!ParseHeader(Configuration, H)) {
    return EFI_INVALID_PARAMETER;
  }
  if (H.Path != m_config.DevicePath) {
    return EFI_NOT_FOUND;
  }
  std::vector<Element> Elements = SplitElements(Configuration, H.End);
  BufferStorage *B = FindBuffer(H.Name, H.Guid);
  if (B != nullptr) {
    // Checked whole before anything is stored.
    std::vector<UINT8> Block = B->Data;
    // Elements are taken as OFFSET, WIDTH and VALUE triples and applied in order to the copy, so a
    // later block wins where two overlap. A header with no elements succeeds and leaves the bytes
    // as they were.
    for (size_t K = 0; K < Elements.size(); K += 3) {
      const Element &Offset = Elements[K];
      UINT64 At = 0;
      UINT64 Width = 0;
      std::vector<UINT8> Value;
      // VALUE may have fewer digits than WIDTH allows and is zero-extended: width 2 with "05"
      // stores 05 00. More digits than the width, or an odd number of them, is refused.
      if (Offset.Key != u"OFFSET" || !NumberOfHex(Offset.Value, At) || K + 2 >= Elements.size() ||
          Elements[K + 1].Key != u"WIDTH" || !NumberOfHex(Elements[K + 1].Value, Width) || Width == 0 ||
          At > Block.size() || Width > Block.size() - At || Elements[K + 2].Key != u"VALUE" ||
          !ValueOfHex(Elements[K + 2].Value, Width, Value)) {
        Progress = Offset.Start;
        return EFI_INVALID_PARAMETER;
      }
      std::memcpy(Block.data() + At, Value.data(), Width);
    }
    // The variable is written before the block in memory, so a failed write leaves the block
    // unchanged. Progress is still 0 in that case.
    if (m_config.PersistBuffers) {
      EFI_STATUS Status = m_machine.Variables().SetVariable(B->Name.c_str(), &B->Guid, kNvBsRt, Block.size(),
                                                            Block.data());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    B->Data = Block;
    Progress = Configuration.size();
    return EFI_SUCCESS;
  }
  for (NameValueStorage &N : m_nameValues) {
    if (!SameGuid(N.Guid, H.Guid)) {
      continue;
    }
    // Starting from the present values means names the string leaves out are kept, new names are
    // added, and the last of a repeated name wins.
    std::map<std::u16string, std::vector<uint8_t>> Values = N.Values;
    for (const Element &E : Elements) {
      std::vector<UINT8> Value;
      // The digits set the width here, so "0500" is stored as two bytes. ValueOfHex still refuses
      // an empty or odd-length value, so the rounding up never lets one through.
      if (E.Key.empty() || !E.HasValue || !ValueOfHex(E.Value, (E.Value.size() + 1) / 2, Value)) {
        Progress = E.Start;
        return EFI_INVALID_PARAMETER;
      }
      Values[E.Key] = Value;
    }
    N.Values = Values;
    Progress = Configuration.size();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// A null argument is traced as a fault and logged before returning, and neither pointer is used.
// Otherwise Progress is set on failure as well, pointing into the caller's own string.
EFI_STATUS HiiFormsDriver::RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress) {
  Call C;
  C.Service = "RouteConfig";
  C.NullString = Configuration == nullptr;
  if (Configuration == nullptr || Progress == nullptr) {
    m_machine.Trace().Fault("HiiConfigAccess.RouteConfig: Configuration or Progress is NULL");
    C.Status = EFI_INVALID_PARAMETER;
    m_log.push_back(C);
    return C.Status;
  }
  C.String = ToU16(Configuration);
  size_t At = 0;
  C.Status = Route(C.String, At);
  *Progress = const_cast<EFI_STRING>(Configuration) + At;
  C.Progress = static_cast<long>(At);
  m_log.push_back(C);
  return C.Status;
}

// The log entry is added last, so a call that comes back into this driver from the handler or a
// rule is logged ahead of the callback that caused it.
EFI_STATUS HiiFormsDriver::Callback(UINTN Action, EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  Call C;
  C.Service = "Callback";
  C.Action = Action;
  C.QuestionId = QuestionId;
  C.Type = Type;
  if (Value != nullptr) {
    // Taken before the handler or the rules run, so the log shows the value the browser sent and
    // not the one it was given back.
    std::memcpy(C.Value.data(), Value, C.Value.size());
  }
  if (ActionRequest != nullptr) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  // A handler replaces everything below it, so rules have no effect while one is set. Rules also
  // need both pointers, since they write through them.
  if (m_callbackHandler) {
    C.Status = m_callbackHandler(Action, QuestionId, Type, Value, ActionRequest);
  } else if (Action == kActionChanging && Value != nullptr && ActionRequest != nullptr) {
    C.Status = ApplyRules(QuestionId, Value, ActionRequest, C.Note);
  } else if (Action == kActionChanging || Action == kActionChanged) {
    C.Status = Value == nullptr || ActionRequest == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  } else {
    C.Status = EFI_UNSUPPORTED;
  }
  if (ActionRequest != nullptr) {
    // Read after the answer is decided, so the log holds the request the browser will act on.
    C.ActionRequest = *ActionRequest;
  }
  m_log.push_back(C);
  return C.Status;
}

std::string HiiFormsDriver::Describe(const Call &C) {
  std::string Out = C.Service;
  if (C.Service == "Callback") {
    char Line[96];
    std::snprintf(Line, sizeof(Line), " %s(0x%llx) question 0x%04x type %u value ", ActionName(C.Action),
                  static_cast<unsigned long long>(C.Action), C.QuestionId, C.Type);
    Out += Line + HexBytes(C.Value.data(), C.Value.size());
    Out += " -> " + StatusToString(C.Status) + " request " + std::to_string(C.ActionRequest);
    if (!C.Note.empty()) {
      Out += " (" + C.Note + ")";
    }
    return Out;
  }
  Out += " " + (C.NullString ? std::string("NULL") : ToUtf8(C.String)) + " -> " + StatusToString(C.Status);
  // The offset is shown only when processing stopped short of the end; a fully accepted string and
  // a null Progress print nothing.
  if (C.Progress >= 0 && static_cast<size_t>(C.Progress) != C.String.size()) {
    Out += " at " + std::to_string(C.Progress);
  }
  if (!C.Results.empty()) {
    Out += " " + ToUtf8(C.Results);
  }
  return Out;
}

std::string HiiFormsDriver::LogText() const {
  std::string Out;
  for (const Call &C : m_log) {
    Out += m_config.Label + ": " + Describe(C) + "\n";
  }
  return Out;
}

}  // namespace sim

namespace sim {

// Applies each rule for this question in the order added, so one CHANGING can set a value, call
// the browser and return an error together. A Status rule does not end the loop, and the last one
// decides the result; with none it is EFI_SUCCESS. Note collects what the calling rules did,
// joined by "; ".
EFI_STATUS HiiFormsDriver::ApplyRules(EFI_QUESTION_ID QuestionId, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *Request, std::string &Note) {
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_BOOT_SERVICES *BS = m_machine.BootServices();
  auto AddNote = [&Note](const std::string &Text) { Note += (Note.empty() ? "" : "; ") + Text; };
  for (const Rule &R : m_rules) {
    if (R.QuestionId != QuestionId) {
      continue;
    }
    switch (R.What) {
      case Rule::Kind::Status:
        Status = static_cast<EFI_STATUS>(R.Number);
        break;
      case Rule::Kind::Value:
        // Writes all 64 bits of the union whatever the question's type, so a narrower question
        // sees the low bytes of Number.
        Value->u64 = R.Number;
        break;
      case Rule::Kind::Request:
        *Request = static_cast<EFI_BROWSER_ACTION_REQUEST>(R.Number);
        break;
      case Rule::Kind::BrowserRead: {
        EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
        const BufferStorage *B = nullptr;
        for (const BufferStorage &Candidate : m_buffers) {
          // Matches by name alone and doesn't stop at the first hit, so among varstores of the
          // same name the last one supplies the GUID.
          if (Candidate.Name == R.Name) {
            B = &Candidate;
          }
        }
        if (B == nullptr || EFI_ERROR(BS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr,
                                                          reinterpret_cast<VOID **>(&Browser)))) {
          AddNote("browser-read " + ToUtf8(R.Name) + " -> no browser or varstore");
          break;
        }
        UINTN Size = 0;
        // The first call passes no buffer and size 0 to learn the size needed; the second fetches
        // the text. Size counts bytes, hence the division by the character size.
        EFI_STATUS Read = Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, &B->Guid, R.Name.c_str());
        std::u16string Results;
        if (Read == EFI_BUFFER_TOO_SMALL) {
          Results.assign(Size / sizeof(CHAR16), u'\0');
          Read = Browser->BrowserCallback(Browser, &Size, reinterpret_cast<CHAR16 *>(Results.data()), TRUE, &B->Guid,
                                          R.Name.c_str());
        }
        // Measures up to the first null character, so the terminator and any padding in the buffer
        // are not counted.
        AddNote("browser-read " + ToUtf8(R.Name) + " -> " + StatusToString(Read) + " " +
                std::to_string(Results.empty() ? 0 : std::u16string(Results.c_str()).size()) + " characters");
        break;
      }
      case Rule::Kind::UpdatePackage:
      case Rule::Kind::RemovePackage: {
        EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
        if (EFI_ERROR(BS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Db)))) {
          AddNote("no HII database");
          break;
        }
        // Acts on the handle Install received. An update passes the configured list again, so its
        // contents don't change but the database still handles it as an update.
        EFI_STATUS Changed =
            R.What == Rule::Kind::RemovePackage
                ? Db->RemovePackageList(Db, m_hiiHandle)
                : Db->UpdatePackageList(Db, m_hiiHandle,
                                        reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(m_config.PackageList.data()));
        AddNote(std::string(R.What == Rule::Kind::RemovePackage ? "remove-package" : "update-package") + " -> " +
                StatusToString(Changed));
        break;
      }
      case Rule::Kind::SendForm: {
        EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
        if (EFI_ERROR(BS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Browser)))) {
          AddNote("sendform -> no browser");
          break;
        }
        // SendForm takes an array of handles, so a local copy serves as an array of one. The
        // action request it returns is not passed on to the outer callback.
        EFI_HII_HANDLE Handle = m_hiiHandle;
        EFI_BROWSER_ACTION_REQUEST Asked = EFI_BROWSER_ACTION_REQUEST_NONE;
        EFI_STATUS Sent = Browser->SendForm(Browser, &Handle, 1, nullptr, 0, nullptr, &Asked);
        AddNote("sendform -> " + StatusToString(Sent));
        break;
      }
    }
  }
  return Status;
}

}  // namespace sim
