// HII package lists and the packages inside them, as the HII database
// stores and exports them. Packed: packages are byte streams.
#pragma once

#include "platform/Uefi.h"

// Lays out the byte streams that describe setup forms and their texts, so a reader can cast a
// pointer into the stream instead of decoding fields by hand. A walk starts after the list header
// and moves from package to package by each Length until the end package. In a strings package the
// walk goes on block by block from StringInfoOffset, and in a forms package opcode by opcode, with
// Scope and END giving the nesting. Opcodes name their texts by string id, which ties the forms to
// the string packages of the same list.
typedef VOID *EFI_HII_HANDLE;
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_FORM_ID;
typedef CHAR16 *EFI_STRING;

// The HII Package List protocol's interface is the package list itself,
// installed on an image handle by the image loader.
inline constexpr EFI_GUID gEfiHiiPackageListProtocolGuid = {
    0x6A1EE763, 0xD47A, 0x43B4, {0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC}};

#pragma pack(push, 1)

// The GUID takes 16 bytes and the length 4, so the first package starts at byte 20 of the list.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the whole list, this header and the end package included
};
typedef EFI_HII_PACKAGE_LIST_HEADER EFI_HII_PACKAGE_LIST_PROTOCOL;

// On a little-endian machine the first three bytes are the length and the fourth is the type: 2C
// 01 00 02 is a forms package of 0x12C = 300 bytes. A walk must reject a Length below 4, since
// zero would keep it on the same package forever.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;  // the whole package, this header included
  UINT32 Type : 8;
};

#pragma pack(pop)

static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header");
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header");

// A filter value for asking for packages of every type, not a type that a stored package carries.
constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
// Closes the list. The package is a bare header, so its Length is 4.
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

//
// String packages: a header naming the language, then string blocks.
//
#pragma pack(push, 1)

struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // Needed because the language code varies in length: "en-US" with its terminator is 6 bytes,
  // which makes the header 46 + 6 = 52 bytes.
  UINT32 HdrSize;           // this header with its language code
  UINT32 StringInfoOffset;  // from the package start to the first block
  CHAR16 LanguageWindow[16];
  // The id of a string in this same package that holds the language's readable name.
  EFI_STRING_ID LanguageName;
  // Only the first byte of the code is declared and the rest runs on past the struct, so sizeof
  // must not be used as the header's size.
  CHAR8 Language[1];  // terminated RFC 4646 code, e.g. "en-US"
};

// There is no length field here. What follows depends on the type, so a reader has to understand
// each block to find the next one. A UCS-2 block holding "Hi" takes 1 + 3 * 2 = 7 bytes, which
// also means that text can start at an odd address.
struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};

#pragma pack(pop)

// 4 + 4 + 4 + 32 + 2 = 46 bytes. Taking the offset of Language leaves out its one declared byte,
// so the full code length with terminator can be added.
constexpr UINTN EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language);

// Block types. Every string block gives the next string id its text;
// the skip blocks leave ids out; the extended blocks carry no string.
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
// The font variants put a font identifier byte before the text, so the text starts one byte later
// than in the plain block.
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
// The plural blocks hold a 16-bit count and then that many strings, and use up one string id for
// each of them.
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
// Holds an earlier string id instead of text; the next id shares that string, and a lookup has to
// start again with the earlier id.
constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
// The skip count is 16 bits wide here and 8 bits wide in SKIP1. Ids must still advance by the
// count, or every later string gets the wrong id.
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
// The extended blocks carry a second type byte and their own length, in 8, 16 or 32 bits, so a
// reader can step over kinds it does not know.
constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
// Appears as the second type byte inside an extended block, not as a block type at the top level.
constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

//
// Forms packages: IFR opcodes. Every opcode starts with this header; the
// length counts the whole opcode. An opcode with the scope bit opens a
// scope that the matching END closes.
//
#pragma pack(push, 1)

struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  // The low seven bits of the second byte: 0x8E is length 14 with the scope bit set. An opcode is
  // therefore at most 127 bytes, and at least the 2 of this header.
  UINT8 Length : 7;
  UINT8 Scope : 1;
};

struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};

struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  UINT16 QuestionId;
  // Zero means that the question has no varstore behind it, and VarStoreInfo then locates nothing.
  UINT16 VarStoreId;
  UINT16 VarStoreInfo;  // a byte offset, or the name's string id of a name/value varstore
  UINT8 Flags;
};

struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};

struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};

// At 2 + 2 + 16 + 2 = 22 bytes this is the largest member of the value union and sets its size.
struct EFI_HII_REF {
  UINT16 QuestionId;
  UINT16 FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};

// The union does not record which member is valid; the EFI_IFR_TYPE_* code stored beside it does.
// In the stream an opcode may carry only the bytes its type needs, so a one-byte option ends long
// before byte 22 of the value. Copy by the opcode's Length, not by sizeof.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};

#pragma pack(pop)

static_assert(sizeof(EFI_IFR_OP_HEADER) == 2, "IFR opcode header");
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11, "IFR question header");
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22, "IFR value");

// For code that reads the second opcode byte raw; it gives the same split as the Length and Scope
// bit fields.
constexpr UINT8 EFI_IFR_LENGTH_MASK = 0x7F;
constexpr UINT8 EFI_IFR_SCOPE_BIT = 0x80;

constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
constexpr UINT8 EFI_IFR_IMAGE_OP = 0x04;
constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
constexpr UINT8 EFI_IFR_PASSWORD_OP = 0x08;
constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
// The condition comes first inside the scope as an expression, followed by the statements it
// governs.
constexpr UINT8 EFI_IFR_SUPPRESS_IF_OP = 0x0A;
constexpr UINT8 EFI_IFR_LOCKED_OP = 0x0B;
constexpr UINT8 EFI_IFR_ACTION_OP = 0x0C;
constexpr UINT8 EFI_IFR_RESET_BUTTON_OP = 0x0D;
constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
constexpr UINT8 EFI_IFR_REF_OP = 0x0F;
constexpr UINT8 EFI_IFR_NO_SUBMIT_IF_OP = 0x10;
constexpr UINT8 EFI_IFR_INCONSISTENT_IF_OP = 0x11;
constexpr UINT8 EFI_IFR_EQ_ID_VAL_OP = 0x12;
constexpr UINT8 EFI_IFR_EQ_ID_ID_OP = 0x13;
constexpr UINT8 EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14;
// Expressions are in postfix order: operands push values, and an operator pops its own and pushes
// the result. TRUE, FALSE, AND leaves FALSE.
constexpr UINT8 EFI_IFR_AND_OP = 0x15;
constexpr UINT8 EFI_IFR_OR_OP = 0x16;
constexpr UINT8 EFI_IFR_NOT_OP = 0x17;
constexpr UINT8 EFI_IFR_RULE_OP = 0x18;
constexpr UINT8 EFI_IFR_GRAY_OUT_IF_OP = 0x19;
constexpr UINT8 EFI_IFR_DATE_OP = 0x1A;
constexpr UINT8 EFI_IFR_TIME_OP = 0x1B;
constexpr UINT8 EFI_IFR_STRING_OP = 0x1C;
constexpr UINT8 EFI_IFR_REFRESH_OP = 0x1D;
constexpr UINT8 EFI_IFR_DISABLE_IF_OP = 0x1E;
constexpr UINT8 EFI_IFR_ANIMATION_OP = 0x1F;
constexpr UINT8 EFI_IFR_TO_LOWER_OP = 0x20;
constexpr UINT8 EFI_IFR_TO_UPPER_OP = 0x21;
constexpr UINT8 EFI_IFR_MAP_OP = 0x22;
constexpr UINT8 EFI_IFR_ORDERED_LIST_OP = 0x23;
constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
constexpr UINT8 EFI_IFR_VARSTORE_NAME_VALUE_OP = 0x25;
constexpr UINT8 EFI_IFR_VARSTORE_EFI_OP = 0x26;
constexpr UINT8 EFI_IFR_VARSTORE_DEVICE_OP = 0x27;
constexpr UINT8 EFI_IFR_VERSION_OP = 0x28;
// Closes the innermost open scope and does not name it, so a reader must keep a stack or a depth
// count.
constexpr UINT8 EFI_IFR_END_OP = 0x29;
constexpr UINT8 EFI_IFR_MATCH_OP = 0x2A;
constexpr UINT8 EFI_IFR_GET_OP = 0x2B;
constexpr UINT8 EFI_IFR_SET_OP = 0x2C;
constexpr UINT8 EFI_IFR_READ_OP = 0x2D;
constexpr UINT8 EFI_IFR_WRITE_OP = 0x2E;
constexpr UINT8 EFI_IFR_EQUAL_OP = 0x2F;
constexpr UINT8 EFI_IFR_NOT_EQUAL_OP = 0x30;
constexpr UINT8 EFI_IFR_GREATER_THAN_OP = 0x31;
constexpr UINT8 EFI_IFR_GREATER_EQUAL_OP = 0x32;
constexpr UINT8 EFI_IFR_LESS_THAN_OP = 0x33;
constexpr UINT8 EFI_IFR_LESS_EQUAL_OP = 0x34;
constexpr UINT8 EFI_IFR_BITWISE_AND_OP = 0x35;
constexpr UINT8 EFI_IFR_BITWISE_OR_OP = 0x36;
constexpr UINT8 EFI_IFR_BITWISE_NOT_OP = 0x37;
constexpr UINT8 EFI_IFR_SHIFT_LEFT_OP = 0x38;
constexpr UINT8 EFI_IFR_SHIFT_RIGHT_OP = 0x39;
constexpr UINT8 EFI_IFR_ADD_OP = 0x3A;
// The right operand is popped first: 7, 2, SUBTRACT gives 5. Swapping the pops would also break
// divide, modulo, the shifts and the ordered comparisons.
constexpr UINT8 EFI_IFR_SUBTRACT_OP = 0x3B;
constexpr UINT8 EFI_IFR_MULTIPLY_OP = 0x3C;
constexpr UINT8 EFI_IFR_DIVIDE_OP = 0x3D;
constexpr UINT8 EFI_IFR_MODULO_OP = 0x3E;
constexpr UINT8 EFI_IFR_RULE_REF_OP = 0x3F;
constexpr UINT8 EFI_IFR_QUESTION_REF1_OP = 0x40;
constexpr UINT8 EFI_IFR_QUESTION_REF2_OP = 0x41;
// The literal follows the header directly, so the four sizes give opcodes of 3, 4, 6 and 10 bytes.
constexpr UINT8 EFI_IFR_UINT8_OP = 0x42;
constexpr UINT8 EFI_IFR_UINT16_OP = 0x43;
constexpr UINT8 EFI_IFR_UINT32_OP = 0x44;
constexpr UINT8 EFI_IFR_UINT64_OP = 0x45;
constexpr UINT8 EFI_IFR_TRUE_OP = 0x46;
constexpr UINT8 EFI_IFR_FALSE_OP = 0x47;
constexpr UINT8 EFI_IFR_TO_UINT_OP = 0x48;
constexpr UINT8 EFI_IFR_TO_STRING_OP = 0x49;
constexpr UINT8 EFI_IFR_TO_BOOLEAN_OP = 0x4A;
constexpr UINT8 EFI_IFR_MID_OP = 0x4B;
constexpr UINT8 EFI_IFR_FIND_OP = 0x4C;
constexpr UINT8 EFI_IFR_TOKEN_OP = 0x4D;
constexpr UINT8 EFI_IFR_STRING_REF1_OP = 0x4E;
constexpr UINT8 EFI_IFR_STRING_REF2_OP = 0x4F;
constexpr UINT8 EFI_IFR_CONDITIONAL_OP = 0x50;
constexpr UINT8 EFI_IFR_QUESTION_REF3_OP = 0x51;
constexpr UINT8 EFI_IFR_ZERO_OP = 0x52;
constexpr UINT8 EFI_IFR_ONE_OP = 0x53;
constexpr UINT8 EFI_IFR_ONES_OP = 0x54;
constexpr UINT8 EFI_IFR_UNDEFINED_OP = 0x55;
constexpr UINT8 EFI_IFR_LENGTH_OP = 0x56;
constexpr UINT8 EFI_IFR_DUP_OP = 0x57;
constexpr UINT8 EFI_IFR_THIS_OP = 0x58;
constexpr UINT8 EFI_IFR_SPAN_OP = 0x59;
constexpr UINT8 EFI_IFR_VALUE_OP = 0x5A;
constexpr UINT8 EFI_IFR_DEFAULT_OP = 0x5B;
constexpr UINT8 EFI_IFR_DEFAULTSTORE_OP = 0x5C;
constexpr UINT8 EFI_IFR_FORM_MAP_OP = 0x5D;
constexpr UINT8 EFI_IFR_CATENATE_OP = 0x5E;
constexpr UINT8 EFI_IFR_GUID_OP = 0x5F;
constexpr UINT8 EFI_IFR_SECURITY_OP = 0x60;
constexpr UINT8 EFI_IFR_MODAL_TAG_OP = 0x61;
constexpr UINT8 EFI_IFR_REFRESH_ID_OP = 0x62;
constexpr UINT8 EFI_IFR_WARNING_IF_OP = 0x63;
constexpr UINT8 EFI_IFR_MATCH2_OP = 0x64;

// Value types of ONE_OF_OPTION, DEFAULT and expression values.
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_8 = 0x00;
// For the four numeric codes the width in bytes is 1 << code, so this one is 2 bytes and code 3 is
// 8.
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_16 = 0x01;
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_32 = 0x02;
constexpr UINT8 EFI_IFR_TYPE_NUM_SIZE_64 = 0x03;
constexpr UINT8 EFI_IFR_TYPE_BOOLEAN = 0x04;
constexpr UINT8 EFI_IFR_TYPE_TIME = 0x05;
constexpr UINT8 EFI_IFR_TYPE_DATE = 0x06;
constexpr UINT8 EFI_IFR_TYPE_STRING = 0x07;
constexpr UINT8 EFI_IFR_TYPE_OTHER = 0x08;
constexpr UINT8 EFI_IFR_TYPE_UNDEFINED = 0x09;
constexpr UINT8 EFI_IFR_TYPE_ACTION = 0x0A;
constexpr UINT8 EFI_IFR_TYPE_BUFFER = 0x0B;
constexpr UINT8 EFI_IFR_TYPE_REF = 0x0C;

// Question flags (question header) and opcode flags.
constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;
// A mask, not a flag: the masked bits are one of the EFI_IFR_TYPE_NUM_SIZE codes, so flags of 0x12
// mean code 2, a 32-bit number.
constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;
// Belongs to the option's own flags byte; the equal value of EFI_IFR_FLAG_RESET_REQUIRED is in the
// question header.
constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;
// Masks a two-bit field whose values are the QF_DATE_STORAGE codes, so compare the masked result
// instead of testing single bits.
constexpr UINT8 EFI_QF_DATE_STORAGE = 0x30;
constexpr UINT8 EFI_QF_TIME_STORAGE = 0x30;
constexpr UINT8 QF_DATE_STORAGE_NORMAL = 0x00;
constexpr UINT8 QF_DATE_STORAGE_TIME = 0x10;
constexpr UINT8 QF_DATE_STORAGE_WAKEUP = 0x20;
constexpr UINT8 EFI_IFR_STRING_MULTI_LINE = 0x01;
constexpr UINT8 EFI_IFR_FF_CASE_INSENSITIVE = 0x01;
constexpr UINT8 EFI_IFR_FLAGS_FIRST_MATCHING = 0x00;
constexpr UINT8 EFI_IFR_FLAGS_FIRST_NON_MATCHING = 0x01;
// The formats are numbers, not bits to combine: 3 is uppercase hex, not signed decimal with
// lowercase hex.
constexpr UINT8 EFI_IFR_STRING_UNSIGNED_DEC = 0x00;
constexpr UINT8 EFI_IFR_STRING_SIGNED_DEC = 0x01;
constexpr UINT8 EFI_IFR_STRING_LOWERCASE_HEX = 0x02;
constexpr UINT8 EFI_IFR_STRING_UPPERCASE_HEX = 0x03;

// Default ids of DEFAULT opcodes and DEFAULTSTORE.
constexpr UINT16 EFI_HII_DEFAULT_CLASS_STANDARD = 0x0000;
constexpr UINT16 EFI_HII_DEFAULT_CLASS_MANUFACTURING = 0x0001;

// GUID opcodes of the standard VFR compiler's extensions (class, subclass,
// label): extended opcode at byte 18.
inline constexpr EFI_GUID gIfrCompilerExtensionGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};
// The header's 2 bytes and the GUID's 16 put this code at byte 18. Compare the GUID first, because
// another GUID opcode may use the same byte for something else.
constexpr UINT8 EFI_IFR_EXTEND_OP_LABEL = 0x00;
constexpr UINT8 EFI_IFR_EXTEND_OP_BANNER = 0x01;
constexpr UINT8 EFI_IFR_EXTEND_OP_TIMEOUT = 0x02;
constexpr UINT8 EFI_IFR_EXTEND_OP_CLASS = 0x03;
constexpr UINT8 EFI_IFR_EXTEND_OP_SUBCLASS = 0x04;
