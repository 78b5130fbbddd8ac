// IFR opcodes as bytes, for tests and tools: every opcode the engine reads
// in its exact UEFI layout, and a raw mode for malformed input.
//
// Opcodes are appended in order. An opcode that opens a scope sets its
// scope bit and is pushed on a scope stack; End() writes the END that
// closes the innermost open scope. Nothing is closed behind the caller's
// back, so a missing END stays missing.
//
//   ifrbuild::IfrBuilder Ifr;
//   Ifr.FormSet(Guid, 2, 3, {ClassGuid}).GuidClass(1)
//       .VarStore(SetupGuid, 1, 16, "Setup")
//       .Form(1, 4)
//         .SuppressIf().EqIdVal(10, 1).End()
//           .OneOf({5, 6, 10, 1, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 2, 1)
//             .Option(7, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0)
//           .End()
//         .End()
//       .End()
//     .End();
//   std::vector<UINT8> Forms = Ifr.FormsPackage();
//
// A question method opens a scope unless told otherwise (Scope = false);
// REF opcodes default to no scope, as compilers emit them. Unscoped()
// takes the scope back from the opcode just written.
//
// Package lists are made with hiibuild::PackageListBuilder (tools/hii),
// string packages with hiibuild::StringPackageBuilder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Protocol/HiiPackages.h"

namespace ifrbuild {

// Flags of ONE_OF and NUMERIC: the value size in the low two bits.
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;

// The statement and question header fields of a question opcode.
struct Question {
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  UINT16 QuestionId = 0;
  UINT16 VarStoreId = 0;
  UINT16 VarStoreInfo = 0;
  UINT8 Flags = 0;
};

struct FormMapMethod {
  EFI_STRING_ID Title;
  EFI_GUID Method;
};

// Bytes of a value of the type as ONE_OF_OPTION and DEFAULT carry it: 1,
// 2, 4 or 8 for numbers, 1 boolean, 3 time, 4 date, 2 string id, 22
// reference; 0 for the others.
size_t ValueSize(UINT8 Type);

class IfrBuilder {
 public:
  //
  // Framing.
  //
  // FORM_SET: GUID @2, title @18, help @20, flags @22 (the class GUID
  // count), class GUIDs @23.
  IfrBuilder &FormSet(const EFI_GUID &Guid, EFI_STRING_ID Title, EFI_STRING_ID Help,
                      const std::vector<EFI_GUID> &ClassGuids = {});
  // GUID opcodes of the compiler extension GUID: extended opcode @18, then
  // the u16 value.
  IfrBuilder &GuidClass(UINT16 Class);
  IfrBuilder &GuidSubclass(UINT16 Subclass);
  IfrBuilder &GuidLabel(UINT16 Number);
  // Any GUID opcode: GUID @2, then the data.
  IfrBuilder &GuidOp(const EFI_GUID &Guid, const std::vector<UINT8> &Data = {}, bool Scope = false);
  // DEFAULTSTORE: name @2, default id @4.
  IfrBuilder &DefaultStore(UINT16 DefaultId, EFI_STRING_ID Name);
  // VARSTORE: GUID @2, id @18, size @20, ASCII name @22 (terminated).
  IfrBuilder &VarStore(const EFI_GUID &Guid, UINT16 Id, UINT16 Size, const std::string &Name);
  // VARSTORE_EFI: id @2, GUID @4, attributes @20, size @24, name @26.
  IfrBuilder &VarStoreEfi(const EFI_GUID &Guid, UINT16 Id, UINT32 Attributes, UINT16 Size,
                          const std::string &Name);
  // VARSTORE_NAME_VALUE: id @2, GUID @4.
  IfrBuilder &VarStoreNameValue(UINT16 Id, const EFI_GUID &Guid);
  // VARSTORE_DEVICE: device path string id @2.
  IfrBuilder &VarStoreDevice(EFI_STRING_ID DevicePath);
  // FORM: id @2, title @4.
  IfrBuilder &Form(EFI_FORM_ID Id, EFI_STRING_ID Title);
  // FORM_MAP: id @2, then 18-byte methods {title, method GUID}.
  IfrBuilder &FormMap(EFI_FORM_ID Id, const std::vector<FormMapMethod> &Methods);

  //
  // Statements.
  //
  IfrBuilder &Subtitle(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags = 0, bool Scope = false);
  IfrBuilder &Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo);
  IfrBuilder &Locked();
  IfrBuilder &ModalTag();
  // A statement header and DefaultId @6: 8 bytes.
  IfrBuilder &ResetButton(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 DefaultId, bool Scope = false);

  //
  // Questions: the question header, then the opcode's own fields from @13.
  //
  // Flags @13, then MinValue, MaxValue and Step of the size the flags
  // give: 14 + 3 x size bytes.
  IfrBuilder &OneOf(const Question &Q, UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Step, bool Scope = true);
  IfrBuilder &Numeric(const Question &Q, UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Step, bool Scope = true);
  IfrBuilder &Checkbox(const Question &Q, UINT8 Flags, bool Scope = true);
  // MinSize @13, MaxSize @15 (u16): 17 bytes.
  IfrBuilder &Password(const Question &Q, UINT16 MinSize, UINT16 MaxSize, bool Scope = true);
  // MinSize @13, MaxSize @14 (u8), flags @15: 16 bytes.
  IfrBuilder &String(const Question &Q, UINT8 MinSize, UINT8 MaxSize, UINT8 Flags = 0, bool Scope = true);
  // QuestionConfig @13: 15 bytes; without it 13.
  IfrBuilder &Action(const Question &Q, EFI_STRING_ID QuestionConfig, bool Scope = false);
  IfrBuilder &ActionWithoutConfig(const Question &Q, bool Scope = false);
  // REF: FormId @13 (15 bytes); REF2 adds QuestionId @15 (17); REF3
  // FormSetId @17 (33); REF4 DevicePath @33 (35); REF5 has none (13).
  IfrBuilder &Ref(const Question &Q, EFI_FORM_ID FormId, bool Scope = false);
  IfrBuilder &Ref2(const Question &Q, EFI_FORM_ID FormId, UINT16 QuestionId, bool Scope = false);
  IfrBuilder &Ref3(const Question &Q, EFI_FORM_ID FormId, UINT16 QuestionId, const EFI_GUID &FormSet,
                   bool Scope = false);
  IfrBuilder &Ref4(const Question &Q, EFI_FORM_ID FormId, UINT16 QuestionId, const EFI_GUID &FormSet,
                   EFI_STRING_ID DevicePath, bool Scope = false);
  IfrBuilder &Ref5(const Question &Q, bool Scope = false);
  IfrBuilder &Date(const Question &Q, UINT8 Flags, bool Scope = true);
  IfrBuilder &Time(const Question &Q, UINT8 Flags, bool Scope = true);
  // MaxContainers @13, flags @14: 15 bytes.
  IfrBuilder &OrderedList(const Question &Q, UINT8 MaxContainers, UINT8 Flags = 0, bool Scope = true);

  //
  // Options, defaults and question scope opcodes.
  //
  // ONE_OF_OPTION: option @2, flags @4, type @5, value @6.
  IfrBuilder &Option(EFI_STRING_ID Text, UINT8 Flags, UINT8 Type, UINT64 Value);
  IfrBuilder &OptionBytes(EFI_STRING_ID Text, UINT8 Flags, UINT8 Type, const std::vector<UINT8> &Value);
  // DEFAULT: default id @2, type @4, value @5.
  IfrBuilder &Default(UINT16 DefaultId, UINT8 Type, UINT64 Value);
  IfrBuilder &DefaultBytes(UINT16 DefaultId, UINT8 Type, const std::vector<UINT8> &Value);
  // A DEFAULT of type OTHER with a scope and a VALUE inside it, both open:
  // write the expression, then End() twice.
  IfrBuilder &DefaultExpression(UINT16 DefaultId);
  IfrBuilder &Refresh(UINT8 Interval);
  IfrBuilder &RefreshId(const EFI_GUID &Group);
  IfrBuilder &Read();
  IfrBuilder &Write();
  IfrBuilder &Value();

  //
  // Conditions. Each opens a scope: write the expression, the enclosed
  // opcodes and End().
  //
  IfrBuilder &SuppressIf();
  IfrBuilder &GrayOutIf();
  IfrBuilder &DisableIf();
  IfrBuilder &NoSubmitIf(EFI_STRING_ID Error);
  IfrBuilder &InconsistentIf(EFI_STRING_ID Error);
  IfrBuilder &Rule(UINT8 RuleId);
  // Closes the innermost open scope (writes an END even when none is open).
  IfrBuilder &End();

  //
  // Expression operators.
  //
  IfrBuilder &EqIdVal(UINT16 QuestionId, UINT16 Value);
  IfrBuilder &EqIdId(UINT16 QuestionId1, UINT16 QuestionId2);
  IfrBuilder &EqIdValList(UINT16 QuestionId, const std::vector<UINT16> &Values);
  IfrBuilder &QuestionRef1(UINT16 QuestionId);
  IfrBuilder &QuestionRef2() { return Op(EFI_IFR_QUESTION_REF2_OP); }
  // 2 bytes; with a device path string id 4; with a formset GUID too 20.
  IfrBuilder &QuestionRef3();
  IfrBuilder &QuestionRef3(EFI_STRING_ID DevicePath);
  IfrBuilder &QuestionRef3(EFI_STRING_ID DevicePath, const EFI_GUID &FormSet);
  IfrBuilder &RuleRef(UINT8 RuleId);
  IfrBuilder &StringRef1(EFI_STRING_ID Id);
  IfrBuilder &StringRef2() { return Op(EFI_IFR_STRING_REF2_OP); }
  IfrBuilder &Uint8(UINT8 Value);
  IfrBuilder &Uint16(UINT16 Value);
  IfrBuilder &Uint32(UINT32 Value);
  IfrBuilder &Uint64(UINT64 Value);
  IfrBuilder &ToString(UINT8 Format);
  IfrBuilder &Find(UINT8 Format);
  IfrBuilder &Span(UINT8 Flags);
  // GET and SET: VarStoreId @2, VarStoreInfo @4, VarStoreType @6.
  IfrBuilder &Get(UINT16 VarStoreId, UINT16 VarStoreInfo, UINT8 VarStoreType);
  IfrBuilder &Set(UINT16 VarStoreId, UINT16 VarStoreInfo, UINT8 VarStoreType);
  // Opens a scope of match/return expression pairs.
  IfrBuilder &Map();
  // Every other operator is its two-byte header.
  IfrBuilder &Op(UINT8 Opcode);
  IfrBuilder &And() { return Op(EFI_IFR_AND_OP); }
  IfrBuilder &Or() { return Op(EFI_IFR_OR_OP); }
  IfrBuilder &Not() { return Op(EFI_IFR_NOT_OP); }
  IfrBuilder &True() { return Op(EFI_IFR_TRUE_OP); }
  IfrBuilder &False() { return Op(EFI_IFR_FALSE_OP); }
  IfrBuilder &Zero() { return Op(EFI_IFR_ZERO_OP); }
  IfrBuilder &One() { return Op(EFI_IFR_ONE_OP); }
  IfrBuilder &Ones() { return Op(EFI_IFR_ONES_OP); }
  IfrBuilder &Undefined() { return Op(EFI_IFR_UNDEFINED_OP); }
  IfrBuilder &Version() { return Op(EFI_IFR_VERSION_OP); }
  IfrBuilder &This() { return Op(EFI_IFR_THIS_OP); }
  IfrBuilder &Dup() { return Op(EFI_IFR_DUP_OP); }
  IfrBuilder &Equal() { return Op(EFI_IFR_EQUAL_OP); }
  IfrBuilder &NotEqual() { return Op(EFI_IFR_NOT_EQUAL_OP); }
  IfrBuilder &GreaterThan() { return Op(EFI_IFR_GREATER_THAN_OP); }
  IfrBuilder &GreaterEqual() { return Op(EFI_IFR_GREATER_EQUAL_OP); }
  IfrBuilder &LessThan() { return Op(EFI_IFR_LESS_THAN_OP); }
  IfrBuilder &LessEqual() { return Op(EFI_IFR_LESS_EQUAL_OP); }
  IfrBuilder &Add() { return Op(EFI_IFR_ADD_OP); }
  IfrBuilder &Subtract() { return Op(EFI_IFR_SUBTRACT_OP); }
  IfrBuilder &Multiply() { return Op(EFI_IFR_MULTIPLY_OP); }
  IfrBuilder &Divide() { return Op(EFI_IFR_DIVIDE_OP); }
  IfrBuilder &Modulo() { return Op(EFI_IFR_MODULO_OP); }
  IfrBuilder &BitwiseAnd() { return Op(EFI_IFR_BITWISE_AND_OP); }
  IfrBuilder &BitwiseOr() { return Op(EFI_IFR_BITWISE_OR_OP); }
  IfrBuilder &BitwiseNot() { return Op(EFI_IFR_BITWISE_NOT_OP); }
  IfrBuilder &ShiftLeft() { return Op(EFI_IFR_SHIFT_LEFT_OP); }
  IfrBuilder &ShiftRight() { return Op(EFI_IFR_SHIFT_RIGHT_OP); }
  IfrBuilder &ToLower() { return Op(EFI_IFR_TO_LOWER_OP); }
  IfrBuilder &ToUpper() { return Op(EFI_IFR_TO_UPPER_OP); }
  IfrBuilder &Match() { return Op(EFI_IFR_MATCH_OP); }
  IfrBuilder &ToUint() { return Op(EFI_IFR_TO_UINT_OP); }
  IfrBuilder &ToBoolean() { return Op(EFI_IFR_TO_BOOLEAN_OP); }
  IfrBuilder &Mid() { return Op(EFI_IFR_MID_OP); }
  IfrBuilder &Token() { return Op(EFI_IFR_TOKEN_OP); }
  IfrBuilder &Conditional() { return Op(EFI_IFR_CONDITIONAL_OP); }
  IfrBuilder &Length() { return Op(EFI_IFR_LENGTH_OP); }
  IfrBuilder &Catenate() { return Op(EFI_IFR_CATENATE_OP); }

  //
  // Raw mode.
  //
  IfrBuilder &Raw(const std::vector<UINT8> &Bytes);
  // An opcode header with the length byte as given (scope bit included
  // when asked), then the payload, whatever its real size.
  IfrBuilder &Opcode(UINT8 Op, UINT8 DeclaredLength, const std::vector<UINT8> &Payload = {}, bool Scope = false);
  // Takes the scope back from the opcode just written: clears its scope
  // bit and drops it from the scope stack.
  IfrBuilder &Unscoped();

  //
  // Output.
  //
  const std::vector<UINT8> &Bytes() const { return m_bytes; }
  // Where the next opcode will start, from the first IFR byte; with
  // FormsPackage() the opcode sits 4 bytes further.
  size_t Offset() const { return m_bytes.size(); }
  // Where the last opcode written starts.
  size_t LastOffset() const { return m_last; }
  size_t OpenScopes() const { return m_scopes.size(); }
  // A forms package: the 4-byte header (24-bit length, type 2), then the
  // IFR. DeclaredLength writes another length instead.
  std::vector<UINT8> FormsPackage(std::optional<UINT32> DeclaredLength = std::nullopt) const;

 private:
  IfrBuilder &Emit(UINT8 Op, const std::vector<UINT8> &Payload, bool Scope);
  IfrBuilder &QuestionOp(UINT8 Op, const Question &Q, const std::vector<UINT8> &Fields, bool Scope);
  IfrBuilder &Numbered(UINT8 Op, const Question &Q, UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Step, bool Scope);

  std::vector<UINT8> m_bytes;
  std::vector<size_t> m_scopes;
  size_t m_last = 0;
};

// Little-endian field writers, for hand-made payloads.
void Put16(std::vector<UINT8> &Out, UINT16 Value);
void Put32(std::vector<UINT8> &Out, UINT32 Value);
void Put64(std::vector<UINT8> &Out, UINT64 Value);
void PutGuid(std::vector<UINT8> &Out, const EFI_GUID &Guid);

}  // namespace ifrbuild
