/*
 * Appends IFR opcodes to one growing byte vector. A typed method collects its fields, low byte
 * first, in a local payload and hands it to Emit, which writes the two-byte header, notes where
 * the opcode starts and remembers any scope it opens; questions pass through QuestionOp first for
 * their common header. Raw and Opcode bypass Emit so that lengths can disagree with the content.
 * The builder methods return the builder for chaining, and call order is byte order. FormsPackage
 * finally copies the bytes behind a package header.
 */
#include "tools/ifr/IfrBuilder.h"

namespace ifrbuild {

// Shifting instead of copying memory makes the result independent of the host's byte order: 0x1234
// becomes 34 12. The wider writers are built on this one.
void Put16(std::vector<UINT8> &Out, UINT16 Value) {
  Out.push_back(static_cast<UINT8>(Value));
  Out.push_back(static_cast<UINT8>(Value >> 8));
}

void Put32(std::vector<UINT8> &Out, UINT32 Value) {
  Put16(Out, static_cast<UINT16>(Value));
  Put16(Out, static_cast<UINT16>(Value >> 16));
}

void Put64(std::vector<UINT8> &Out, UINT64 Value) {
  Put32(Out, static_cast<UINT32>(Value));
  Put32(Out, static_cast<UINT32>(Value >> 32));
}

// Appends 16 bytes. The first three members are numbers and go low byte first; Data4 is a byte
// array and keeps its order.
void PutGuid(std::vector<UINT8> &Out, const EFI_GUID &Guid) {
  Put32(Out, Guid.Data1);
  Put16(Out, Guid.Data2);
  Put16(Out, Guid.Data3);
  Out.insert(Out.end(), Guid.Data4, Guid.Data4 + 8);
}

namespace {

// Writes the low Size bytes of Value and drops the rest: 0x1FF in one byte is FF. Size 0 writes
// nothing.
void PutSized(std::vector<UINT8> &Out, UINT64 Value, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) {
    // A reference value is wider than 64 bits, and shifting a UINT64 by 64 or more is undefined,
    // so bytes from the ninth on are zeros.
    Out.push_back(Index < 8 ? static_cast<UINT8>(Value >> (8 * Index)) : 0);
  }
}

void PutName(std::vector<UINT8> &Out, const std::string &Name) {
  Out.insert(Out.end(), Name.begin(), Name.end());
  Out.push_back(0);
}

}  // namespace

// Option and Default use this to cut their UINT64. For a time the low byte is the hour, then
// minute and second, so 10:30:00 is passed as 0x001E0A and written 0A 1E 00. A type that yields 0
// gets no value bytes at all.
size_t ValueSize(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    case EFI_IFR_TYPE_TIME:
      return 3;
    case EFI_IFR_TYPE_REF:
      return sizeof(EFI_HII_REF);
    default:
      return 0;
  }
}

// The common path of the typed methods. The length byte counts the header too and shares its top
// bit with the scope flag: FORM has 4 payload bytes, so its length is 6, and with its scope the
// byte is 0x86. A payload may hold at most 125 bytes before the written length stops matching.
IfrBuilder &IfrBuilder::Emit(UINT8 Op, const std::vector<UINT8> &Payload, bool Scope) {
  size_t Length = 2 + Payload.size();
  // Taken before anything is appended, so it is the offset of the opcode byte. Unscoped and
  // LastOffset rely on that.
  m_last = m_bytes.size();
  m_bytes.push_back(Op);
  // Lengths above 127 cannot be written; they are cut like a bad compiler would.
  m_bytes.push_back(static_cast<UINT8>((Length & EFI_IFR_LENGTH_MASK) | (Scope ? EFI_IFR_SCOPE_BIT : 0)));
  m_bytes.insert(m_bytes.end(), Payload.begin(), Payload.end());
  if (Scope) {
    // The stack holds start offsets, not opcodes, which lets Unscoped tell whether the last opcode
    // is the one that opened the innermost scope.
    m_scopes.push_back(m_last);
  }
  return *this;
}

// The common fields take 11 bytes, so with the opcode header an opcode's own Fields begin at
// offset 13. Their order is the wire layout and must not change.
IfrBuilder &IfrBuilder::QuestionOp(UINT8 Op, const Question &Q, const std::vector<UINT8> &Fields, bool Scope) {
  std::vector<UINT8> P;
  Put16(P, Q.Prompt);
  Put16(P, Q.Help);
  Put16(P, Q.QuestionId);
  Put16(P, Q.VarStoreId);
  Put16(P, Q.VarStoreInfo);
  P.push_back(Q.Flags);
  P.insert(P.end(), Fields.begin(), Fields.end());
  return Emit(Op, P, Scope);
}

IfrBuilder &IfrBuilder::Numbered(UINT8 Op, const Question &Q, UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Step,
                                 bool Scope) {
  // The low two bits of Flags are an exponent: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes. With 2, the
  // three limits take 12 bytes and the opcode is 26 long. Limits wider than the size are cut to
  // their low bytes.
  size_t Size = static_cast<size_t>(1) << (Flags & EFI_IFR_NUMERIC_SIZE);
  std::vector<UINT8> F{Flags};
  PutSized(F, Min, Size);
  PutSized(F, Max, Size);
  PutSized(F, Step, Size);
  return QuestionOp(Op, Q, F, Scope);
}

// Each class GUID adds 16 bytes to the fixed 23. Six make 119, which still fits the length byte;
// seven make 135, which is written as 7 although all the GUIDs follow.
IfrBuilder &IfrBuilder::FormSet(const EFI_GUID &Guid, EFI_STRING_ID Title, EFI_STRING_ID Help,
                                const std::vector<EFI_GUID> &ClassGuids) {
  std::vector<UINT8> P;
  PutGuid(P, Guid);
  Put16(P, Title);
  Put16(P, Help);
  P.push_back(static_cast<UINT8>(ClassGuids.size()));
  for (const EFI_GUID &Class : ClassGuids) {
    PutGuid(P, Class);
  }
  return Emit(EFI_IFR_FORM_SET_OP, P, true);
}

IfrBuilder &IfrBuilder::GuidOp(const EFI_GUID &Guid, const std::vector<UINT8> &Data, bool Scope) {
  std::vector<UINT8> P;
  PutGuid(P, Guid);
  P.insert(P.end(), Data.begin(), Data.end());
  return Emit(EFI_IFR_GUID_OP, P, Scope);
}

// The extended opcode byte and the number make 3 data bytes after the GUID, 21 in all. Subclass
// and label differ only in that first data byte.
IfrBuilder &IfrBuilder::GuidClass(UINT16 Class) {
  std::vector<UINT8> D{EFI_IFR_EXTEND_OP_CLASS};
  Put16(D, Class);
  return GuidOp(gIfrCompilerExtensionGuid, D);
}

IfrBuilder &IfrBuilder::GuidSubclass(UINT16 Subclass) {
  std::vector<UINT8> D{EFI_IFR_EXTEND_OP_SUBCLASS};
  Put16(D, Subclass);
  return GuidOp(gIfrCompilerExtensionGuid, D);
}

IfrBuilder &IfrBuilder::GuidLabel(UINT16 Number) {
  std::vector<UINT8> D{EFI_IFR_EXTEND_OP_LABEL};
  Put16(D, Number);
  return GuidOp(gIfrCompilerExtensionGuid, D);
}

// The name is written first although it is the second parameter.
IfrBuilder &IfrBuilder::DefaultStore(UINT16 DefaultId, EFI_STRING_ID Name) {
  std::vector<UINT8> P;
  Put16(P, Name);
  Put16(P, DefaultId);
  return Emit(EFI_IFR_DEFAULTSTORE_OP, P, false);
}

// The name and its terminator count towards the length, so names up to 104 characters fit. Here
// the GUID comes before the id; VarStoreEfi has them the other way round.
IfrBuilder &IfrBuilder::VarStore(const EFI_GUID &Guid, UINT16 Id, UINT16 Size, const std::string &Name) {
  std::vector<UINT8> P;
  PutGuid(P, Guid);
  Put16(P, Id);
  Put16(P, Size);
  PutName(P, Name);
  return Emit(EFI_IFR_VARSTORE_OP, P, false);
}

// The fixed part is 26 bytes with the header, which leaves room for a name of 100 characters and
// its terminator.
IfrBuilder &IfrBuilder::VarStoreEfi(const EFI_GUID &Guid, UINT16 Id, UINT32 Attributes, UINT16 Size,
                                    const std::string &Name) {
  std::vector<UINT8> P;
  Put16(P, Id);
  PutGuid(P, Guid);
  Put32(P, Attributes);
  Put16(P, Size);
  PutName(P, Name);
  return Emit(EFI_IFR_VARSTORE_EFI_OP, P, false);
}

IfrBuilder &IfrBuilder::VarStoreNameValue(UINT16 Id, const EFI_GUID &Guid) {
  std::vector<UINT8> P;
  Put16(P, Id);
  PutGuid(P, Guid);
  return Emit(EFI_IFR_VARSTORE_NAME_VALUE_OP, P, false);
}

IfrBuilder &IfrBuilder::VarStoreDevice(EFI_STRING_ID DevicePath) {
  std::vector<UINT8> P;
  Put16(P, DevicePath);
  return Emit(EFI_IFR_VARSTORE_DEVICE_OP, P, false);
}

IfrBuilder &IfrBuilder::Form(EFI_FORM_ID Id, EFI_STRING_ID Title) {
  std::vector<UINT8> P;
  Put16(P, Id);
  Put16(P, Title);
  return Emit(EFI_IFR_FORM_OP, P, true);
}

// Each method adds 18 bytes to the first 4, so six methods (112 bytes) fit the length byte and
// seven (130) do not.
IfrBuilder &IfrBuilder::FormMap(EFI_FORM_ID Id, const std::vector<FormMapMethod> &Methods) {
  std::vector<UINT8> P;
  Put16(P, Id);
  for (const FormMapMethod &M : Methods) {
    Put16(P, M.Title);
    PutGuid(P, M.Method);
  }
  return Emit(EFI_IFR_FORM_MAP_OP, P, true);
}

IfrBuilder &IfrBuilder::Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, bool Scope) {
  std::vector<UINT8> P;
  Put16(P, Prompt);
  Put16(P, Help);
  P.push_back(Flags);
  return Emit(EFI_IFR_SUBTITLE_OP, P, Scope);
}

IfrBuilder &IfrBuilder::Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo) {
  std::vector<UINT8> P;
  Put16(P, Prompt);
  Put16(P, Help);
  Put16(P, TextTwo);
  return Emit(EFI_IFR_TEXT_OP, P, false);
}

IfrBuilder &IfrBuilder::Locked() { return Emit(EFI_IFR_LOCKED_OP, {}, false); }
IfrBuilder &IfrBuilder::ModalTag() { return Emit(EFI_IFR_MODAL_TAG_OP, {}, false); }

IfrBuilder &IfrBuilder::ResetButton(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 DefaultId, bool Scope) {
  std::vector<UINT8> P;
  Put16(P, Prompt);
  Put16(P, Help);
  Put16(P, DefaultId);
  return Emit(EFI_IFR_RESET_BUTTON_OP, P, Scope);
}

IfrBuilder &IfrBuilder::OneOf(const Question &Q, UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Step, bool Scope) {
  return Numbered(EFI_IFR_ONE_OF_OP, Q, Flags, Min, Max, Step, Scope);
}

IfrBuilder &IfrBuilder::Numeric(const Question &Q, UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Step, bool Scope) {
  return Numbered(EFI_IFR_NUMERIC_OP, Q, Flags, Min, Max, Step, Scope);
}

// Flags is the checkbox's own byte at offset 13, separate from Q.Flags at offset 12, which belongs
// to the question header. Date and Time do the same.
IfrBuilder &IfrBuilder::Checkbox(const Question &Q, UINT8 Flags, bool Scope) {
  return QuestionOp(EFI_IFR_CHECKBOX_OP, Q, {Flags}, Scope);
}

IfrBuilder &IfrBuilder::Password(const Question &Q, UINT16 MinSize, UINT16 MaxSize, bool Scope) {
  std::vector<UINT8> F;
  Put16(F, MinSize);
  Put16(F, MaxSize);
  return QuestionOp(EFI_IFR_PASSWORD_OP, Q, F, Scope);
}

IfrBuilder &IfrBuilder::String(const Question &Q, UINT8 MinSize, UINT8 MaxSize, UINT8 Flags, bool Scope) {
  return QuestionOp(EFI_IFR_STRING_OP, Q, {MinSize, MaxSize, Flags}, Scope);
}

IfrBuilder &IfrBuilder::Action(const Question &Q, EFI_STRING_ID QuestionConfig, bool Scope) {
  std::vector<UINT8> F;
  Put16(F, QuestionConfig);
  return QuestionOp(EFI_IFR_ACTION_OP, Q, F, Scope);
}

IfrBuilder &IfrBuilder::ActionWithoutConfig(const Question &Q, bool Scope) {
  return QuestionOp(EFI_IFR_ACTION_OP, Q, {}, Scope);
}

// The REF variants share one opcode, and a reader can tell them apart only by length. A field
// added or left out here would therefore turn one variant into another.
IfrBuilder &IfrBuilder::Ref(const Question &Q, EFI_FORM_ID FormId, bool Scope) {
  std::vector<UINT8> F;
  Put16(F, FormId);
  return QuestionOp(EFI_IFR_REF_OP, Q, F, Scope);
}

IfrBuilder &IfrBuilder::Ref2(const Question &Q, EFI_FORM_ID FormId, UINT16 QuestionId, bool Scope) {
  std::vector<UINT8> F;
  Put16(F, FormId);
  Put16(F, QuestionId);
  return QuestionOp(EFI_IFR_REF_OP, Q, F, Scope);
}

IfrBuilder &IfrBuilder::Ref3(const Question &Q, EFI_FORM_ID FormId, UINT16 QuestionId, const EFI_GUID &FormSet,
                             bool Scope) {
  std::vector<UINT8> F;
  Put16(F, FormId);
  Put16(F, QuestionId);
  PutGuid(F, FormSet);
  return QuestionOp(EFI_IFR_REF_OP, Q, F, Scope);
}

IfrBuilder &IfrBuilder::Ref4(const Question &Q, EFI_FORM_ID FormId, UINT16 QuestionId, const EFI_GUID &FormSet,
                             EFI_STRING_ID DevicePath, bool Scope) {
  std::vector<UINT8> F;
  Put16(F, FormId);
  Put16(F, QuestionId);
  PutGuid(F, FormSet);
  Put16(F, DevicePath);
  return QuestionOp(EFI_IFR_REF_OP, Q, F, Scope);
}

// Carries no target: the bare question header, 13 bytes long, is what marks this variant.
IfrBuilder &IfrBuilder::Ref5(const Question &Q, bool Scope) { return QuestionOp(EFI_IFR_REF_OP, Q, {}, Scope); }

IfrBuilder &IfrBuilder::Date(const Question &Q, UINT8 Flags, bool Scope) {
  return QuestionOp(EFI_IFR_DATE_OP, Q, {Flags}, Scope);
}

IfrBuilder &IfrBuilder::Time(const Question &Q, UINT8 Flags, bool Scope) {
  return QuestionOp(EFI_IFR_TIME_OP, Q, {Flags}, Scope);
}

IfrBuilder &IfrBuilder::OrderedList(const Question &Q, UINT8 MaxContainers, UINT8 Flags, bool Scope) {
  return QuestionOp(EFI_IFR_ORDERED_LIST_OP, Q, {MaxContainers, Flags}, Scope);
}

// Value is cut to the width of Type: 0x0102 as a 16-bit number is written 02 01 and makes an
// 8-byte opcode.
IfrBuilder &IfrBuilder::Option(EFI_STRING_ID Text, UINT8 Flags, UINT8 Type, UINT64 Value) {
  std::vector<UINT8> V;
  PutSized(V, Value, ValueSize(Type));
  return OptionBytes(Text, Flags, Type, V);
}

// Value is appended as it is and not compared with Type, so this also serves types that ValueSize
// does not know and values of a deliberately wrong size.
IfrBuilder &IfrBuilder::OptionBytes(EFI_STRING_ID Text, UINT8 Flags, UINT8 Type, const std::vector<UINT8> &Value) {
  std::vector<UINT8> P;
  Put16(P, Text);
  P.push_back(Flags);
  P.push_back(Type);
  P.insert(P.end(), Value.begin(), Value.end());
  return Emit(EFI_IFR_ONE_OF_OPTION_OP, P, false);
}

IfrBuilder &IfrBuilder::Default(UINT16 DefaultId, UINT8 Type, UINT64 Value) {
  std::vector<UINT8> V;
  PutSized(V, Value, ValueSize(Type));
  return DefaultBytes(DefaultId, Type, V);
}

IfrBuilder &IfrBuilder::DefaultBytes(UINT16 DefaultId, UINT8 Type, const std::vector<UINT8> &Value) {
  std::vector<UINT8> P;
  Put16(P, DefaultId);
  P.push_back(Type);
  P.insert(P.end(), Value.begin(), Value.end());
  return Emit(EFI_IFR_DEFAULT_OP, P, false);
}

// Emits two opcodes, so OpenScopes() rises by two and LastOffset() points at the VALUE, not at the
// DEFAULT. A following Unscoped() would take back the scope of the VALUE alone.
IfrBuilder &IfrBuilder::DefaultExpression(UINT16 DefaultId) {
  std::vector<UINT8> P;
  Put16(P, DefaultId);
  P.push_back(EFI_IFR_TYPE_OTHER);
  Emit(EFI_IFR_DEFAULT_OP, P, true);
  return Value();
}

IfrBuilder &IfrBuilder::Refresh(UINT8 Interval) { return Emit(EFI_IFR_REFRESH_OP, {Interval}, false); }

IfrBuilder &IfrBuilder::RefreshId(const EFI_GUID &Group) {
  std::vector<UINT8> P;
  PutGuid(P, Group);
  return Emit(EFI_IFR_REFRESH_ID_OP, P, false);
}

IfrBuilder &IfrBuilder::Read() { return Emit(EFI_IFR_READ_OP, {}, true); }
IfrBuilder &IfrBuilder::Write() { return Emit(EFI_IFR_WRITE_OP, {}, true); }
IfrBuilder &IfrBuilder::Value() { return Emit(EFI_IFR_VALUE_OP, {}, true); }

IfrBuilder &IfrBuilder::SuppressIf() { return Emit(EFI_IFR_SUPPRESS_IF_OP, {}, true); }
IfrBuilder &IfrBuilder::GrayOutIf() { return Emit(EFI_IFR_GRAY_OUT_IF_OP, {}, true); }
IfrBuilder &IfrBuilder::DisableIf() { return Emit(EFI_IFR_DISABLE_IF_OP, {}, true); }

IfrBuilder &IfrBuilder::NoSubmitIf(EFI_STRING_ID Error) {
  std::vector<UINT8> P;
  Put16(P, Error);
  return Emit(EFI_IFR_NO_SUBMIT_IF_OP, P, true);
}

IfrBuilder &IfrBuilder::InconsistentIf(EFI_STRING_ID Error) {
  std::vector<UINT8> P;
  Put16(P, Error);
  return Emit(EFI_IFR_INCONSISTENT_IF_OP, P, true);
}

IfrBuilder &IfrBuilder::Rule(UINT8 RuleId) { return Emit(EFI_IFR_RULE_OP, {RuleId}, true); }

// The END is an ordinary unscoped opcode and becomes the last one written, so Unscoped() right
// after it changes nothing. The stack only keeps count: when it is empty, the pop is skipped and
// the bytes are the same.
IfrBuilder &IfrBuilder::End() {
  if (!m_scopes.empty()) {
    m_scopes.pop_back();
  }
  return Emit(EFI_IFR_END_OP, {}, false);
}

IfrBuilder &IfrBuilder::EqIdVal(UINT16 QuestionId, UINT16 Value) {
  std::vector<UINT8> P;
  Put16(P, QuestionId);
  Put16(P, Value);
  return Emit(EFI_IFR_EQ_ID_VAL_OP, P, false);
}

IfrBuilder &IfrBuilder::EqIdId(UINT16 QuestionId1, UINT16 QuestionId2) {
  std::vector<UINT8> P;
  Put16(P, QuestionId1);
  Put16(P, QuestionId2);
  return Emit(EFI_IFR_EQ_ID_ID_OP, P, false);
}

// The count comes before the values and is 16 bits wide, but the length byte is the tighter limit:
// 6 + 2 x 60 = 126, so 60 values fit.
IfrBuilder &IfrBuilder::EqIdValList(UINT16 QuestionId, const std::vector<UINT16> &Values) {
  std::vector<UINT8> P;
  Put16(P, QuestionId);
  Put16(P, static_cast<UINT16>(Values.size()));
  for (UINT16 V : Values) {
    Put16(P, V);
  }
  return Emit(EFI_IFR_EQ_ID_VAL_LIST_OP, P, false);
}

IfrBuilder &IfrBuilder::QuestionRef1(UINT16 QuestionId) {
  std::vector<UINT8> P;
  Put16(P, QuestionId);
  return Emit(EFI_IFR_QUESTION_REF1_OP, P, false);
}

IfrBuilder &IfrBuilder::QuestionRef3() { return Emit(EFI_IFR_QUESTION_REF3_OP, {}, false); }

// The longer forms append to the shorter one, and the length tells a reader which fields are
// present, as with REF.
IfrBuilder &IfrBuilder::QuestionRef3(EFI_STRING_ID DevicePath) {
  std::vector<UINT8> P;
  Put16(P, DevicePath);
  return Emit(EFI_IFR_QUESTION_REF3_OP, P, false);
}

IfrBuilder &IfrBuilder::QuestionRef3(EFI_STRING_ID DevicePath, const EFI_GUID &FormSet) {
  std::vector<UINT8> P;
  Put16(P, DevicePath);
  PutGuid(P, FormSet);
  return Emit(EFI_IFR_QUESTION_REF3_OP, P, false);
}

IfrBuilder &IfrBuilder::RuleRef(UINT8 RuleId) { return Emit(EFI_IFR_RULE_REF_OP, {RuleId}, false); }

IfrBuilder &IfrBuilder::StringRef1(EFI_STRING_ID Id) {
  std::vector<UINT8> P;
  Put16(P, Id);
  return Emit(EFI_IFR_STRING_REF1_OP, P, false);
}

// The constant's width is part of the opcode: 1 written with Uint8 takes 3 bytes in all, with
// Uint64 it takes 10.
IfrBuilder &IfrBuilder::Uint8(UINT8 Value) { return Emit(EFI_IFR_UINT8_OP, {Value}, false); }

IfrBuilder &IfrBuilder::Uint16(UINT16 Value) {
  std::vector<UINT8> P;
  Put16(P, Value);
  return Emit(EFI_IFR_UINT16_OP, P, false);
}

IfrBuilder &IfrBuilder::Uint32(UINT32 Value) {
  std::vector<UINT8> P;
  Put32(P, Value);
  return Emit(EFI_IFR_UINT32_OP, P, false);
}

IfrBuilder &IfrBuilder::Uint64(UINT64 Value) {
  std::vector<UINT8> P;
  Put64(P, Value);
  return Emit(EFI_IFR_UINT64_OP, P, false);
}

IfrBuilder &IfrBuilder::ToString(UINT8 Format) { return Emit(EFI_IFR_TO_STRING_OP, {Format}, false); }
IfrBuilder &IfrBuilder::Find(UINT8 Format) { return Emit(EFI_IFR_FIND_OP, {Format}, false); }
IfrBuilder &IfrBuilder::Span(UINT8 Flags) { return Emit(EFI_IFR_SPAN_OP, {Flags}, false); }

IfrBuilder &IfrBuilder::Get(UINT16 VarStoreId, UINT16 VarStoreInfo, UINT8 VarStoreType) {
  std::vector<UINT8> P;
  Put16(P, VarStoreId);
  Put16(P, VarStoreInfo);
  P.push_back(VarStoreType);
  return Emit(EFI_IFR_GET_OP, P, false);
}

IfrBuilder &IfrBuilder::Set(UINT16 VarStoreId, UINT16 VarStoreInfo, UINT8 VarStoreType) {
  std::vector<UINT8> P;
  Put16(P, VarStoreId);
  Put16(P, VarStoreInfo);
  P.push_back(VarStoreType);
  return Emit(EFI_IFR_SET_OP, P, false);
}

IfrBuilder &IfrBuilder::Map() { return Emit(EFI_IFR_MAP_OP, {}, true); }
// Writes the opcode and the length 2, with no scope. The operators defined inline in the header go
// through here; they take their operands from the expression stack, so operands must be written
// before the operator.
IfrBuilder &IfrBuilder::Op(UINT8 Opcode) { return Emit(Opcode, {}, false); }

// The bytes are not parsed. A scope bit or an END among them leaves the scope stack alone, so
// OpenScopes() does not reflect them. LastOffset() gives the start of the whole run.
IfrBuilder &IfrBuilder::Raw(const std::vector<UINT8> &Bytes) {
  m_last = m_bytes.size();
  m_bytes.insert(m_bytes.end(), Bytes.begin(), Bytes.end());
  return *this;
}

// Does what Emit does, but takes the length on trust. A DeclaredLength of 0x82 with Scope false
// puts a scope bit in the bytes without pushing a scope; use Scope to have it tracked.
IfrBuilder &IfrBuilder::Opcode(UINT8 Op, UINT8 DeclaredLength, const std::vector<UINT8> &Payload, bool Scope) {
  m_last = m_bytes.size();
  m_bytes.push_back(Op);
  m_bytes.push_back(static_cast<UINT8>(DeclaredLength | (Scope ? EFI_IFR_SCOPE_BIT : 0)));
  m_bytes.insert(m_bytes.end(), Payload.begin(), Payload.end());
  if (Scope) {
    m_scopes.push_back(m_last);
  }
  return *this;
}

IfrBuilder &IfrBuilder::Unscoped() {
  // Acts only when the last opcode opened the innermost scope; otherwise, and on a second call,
  // nothing happens.
  if (!m_scopes.empty() && m_scopes.back() == m_last) {
    m_scopes.pop_back();
    // The length byte follows the opcode byte, and masking keeps the length while dropping the
    // scope bit: 0x86 becomes 0x06.
    m_bytes[m_last + 1] &= EFI_IFR_LENGTH_MASK;
  }
  return *this;
}

// The default length includes the 4 header bytes: 300 bytes of IFR give 304, written 30 01 00
// before the type. Only 24 bits are stored, so the top byte of a larger DeclaredLength is lost.
// The builder is unchanged, and more opcodes may be added afterwards.
std::vector<UINT8> IfrBuilder::FormsPackage(std::optional<UINT32> DeclaredLength) const {
  UINT32 Length = DeclaredLength ? *DeclaredLength : static_cast<UINT32>(4 + m_bytes.size());
  std::vector<UINT8> Out;
  Out.push_back(static_cast<UINT8>(Length));
  Out.push_back(static_cast<UINT8>(Length >> 8));
  Out.push_back(static_cast<UINT8>(Length >> 16));
  Out.push_back(EFI_HII_PACKAGE_FORMS);
  Out.insert(Out.end(), m_bytes.begin(), m_bytes.end());
  return Out;
}

}  // namespace ifrbuild
