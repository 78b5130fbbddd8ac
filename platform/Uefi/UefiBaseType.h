// UEFI base types, status codes and GUIDs.
//
// Written for firmware code: no C or C++ library header is included. The
// same header compiles for the Linux host (the simulated platform) and for
// the x86_64 UEFI target, where the Microsoft x64 calling convention is the
// default; on the host EFIAPI selects it explicitly so protocol tables are
// called the way real firmware calls them.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
// Part of a function's type: every protocol function and callback needs it. Without it a host
// build would pass arguments by the System V convention, in RDI and RSI rather than RCX and RDX.
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef short INT16;
typedef unsigned int UINT32;
typedef int INT32;
typedef unsigned long long UINT64;
typedef long long INT64;
// Built on long long because long is 32 bits under the Microsoft data model but 64 on Linux.
typedef unsigned long long UINTN;
typedef long long INTN;
// One byte wide, so storing a flag test can lose it: 0x100 becomes 0. Compare with zero before
// assigning.
typedef unsigned char BOOLEAN;
typedef char CHAR8;
// Matches u"" literals. wchar_t would not do, being four bytes on the Linux host.
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(UINT64) == 8 && sizeof(UINTN) == 8, "x86_64 only");
static_assert(sizeof(CHAR16) == 2, "UCS-2 characters are 16 bits");
static_assert(sizeof(void *) == sizeof(UINTN), "pointers are UINTN wide");

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#define NULL nullptr
#endif

#define MAX_UINT8 ((UINT8)0xFF)
#define MAX_UINT16 ((UINT16)0xFFFF)
#define MAX_UINT32 ((UINT32)0xFFFFFFFF)
#define MAX_UINT64 ((UINT64)0xFFFFFFFFFFFFFFFFULL)
#define MAX_UINTN MAX_UINT64
#define MAX_INTN ((INTN)0x7FFFFFFFFFFFFFFFLL)
// The top bit of a 64-bit status, which marks an error.
#define MAX_BIT 0x8000000000000000ULL

// Needs a real array; given a pointer, it divides the pointer's size instead.
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))
#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
// Rounds up, and Alignment must be a power of two: 0x1001 aligned to 0x1000 is 0x2000 and 0x1000
// stays as it is. The UINTN cast keeps the mask 64 bits wide, so a 32-bit alignment does not clear
// the upper half of an address.
#define ALIGN_VALUE(Value, Alignment) (((Value) + ((Alignment) - 1)) & ~((UINTN)(Alignment) - 1))
// The first character goes into the low byte, so 'A', 'B' gives 0x4241 and reads "AB" in
// little-endian memory.
#define SIGNATURE_16(A, B) ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D) (SIGNATURE_16(A, B) | (SIGNATURE_16(C, D) << 16))
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32(A, B, C, D) | ((UINT64)(SIGNATURE_32(E, F, G, H)) << 32))

typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_va_end(Marker)
#define VA_COPY(Dest, Start) __builtin_va_copy(Dest, Start)

// 128-bit identifier, stored little-endian in its first three fields.
struct EFI_GUID {
  // 0x387477C1 is therefore stored as C1 77 74 38, while Data4 keeps its written order.
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

// As wide as a pointer. Holding it in a 32-bit variable drops the top bit and turns an error into
// an apparent warning.
typedef UINTN EFI_STATUS;
// Opaque: compare handles or pass them back to the firmware, but do not dereference them.
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_TIME {
  UINT16 Year;    // 1900 - 9999
  UINT8 Month;    // 1 - 12
  UINT8 Day;      // 1 - 31
  UINT8 Hour;     // 0 - 23
  UINT8 Minute;   // 0 - 59
  UINT8 Second;   // 0 - 59
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone; // minutes from UTC, or EFI_UNSPECIFIED_TIMEZONE
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");

#define EFI_TIME_ADJUST_DAYLIGHT 0x01
#define EFI_TIME_IN_DAYLIGHT 0x02
// 2047 lies outside the real range of -1440 to 1440 minutes, so it cannot be mistaken for an
// offset. Check for it before doing time arithmetic.
#define EFI_UNSPECIFIED_TIMEZONE 0x07FF

// Sized for any link type; Ethernet uses just the first 6 bytes.
struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
};
struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};
struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};

//
// Status codes. Errors carry the top bit; warnings do not.
//
constexpr EFI_STATUS EfiErrorCode(UINTN Code) { return MAX_BIT | Code; }
constexpr EFI_STATUS EfiWarningCode(UINTN Code) { return Code; }
// Reading the status as signed makes the top bit a sign: EFI_NOT_FOUND is 0x800000000000000E,
// hence negative. Warnings are positive and do not count as errors, so code that needs full
// success must compare with EFI_SUCCESS.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (INTN)Status < 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EfiErrorCode(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiErrorCode(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EfiErrorCode(17);
constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EfiErrorCode(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = EfiErrorCode(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = EfiErrorCode(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiErrorCode(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiErrorCode(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);
constexpr EFI_STATUS EFI_CRC_ERROR = EfiErrorCode(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = EfiErrorCode(28);
// The numbers skip from 28 to 31; these are fixed interface values, so do not renumber them.
constexpr EFI_STATUS EFI_END_OF_FILE = EfiErrorCode(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiErrorCode(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiErrorCode(33);
constexpr EFI_STATUS EFI_IP_ADDRESS_CONFLICT = EfiErrorCode(34);
constexpr EFI_STATUS EFI_HTTP_ERROR = EfiErrorCode(35);

// Warnings reuse the low numbers: code 1 here and EFI_LOAD_ERROR differ only in the top bit.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = EfiWarningCode(1);
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = EfiWarningCode(2);
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = EfiWarningCode(3);
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = EfiWarningCode(4);
constexpr EFI_STATUS EFI_WARN_STALE_DATA = EfiWarningCode(5);
constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM = EfiWarningCode(6);
constexpr EFI_STATUS EFI_WARN_RESET_REQUIRED = EfiWarningCode(7);

// The name the formatter prints for %r; "Unknown" for codes with no name.
const CHAR8 *EfiStatusName(EFI_STATUS Status);

//
// Page arithmetic.
//
#define EFI_PAGE_SIZE 0x1000
#define EFI_PAGE_MASK 0xFFF
#define EFI_PAGE_SHIFT 12
// Rounds up by adding a page for a remainder: 0x1001 gives 1 + 1 = 2, 0x2000 gives 2 and 0 gives
// 0. Unlike adding the mask first, this cannot overflow for sizes near the maximum. Size is
// evaluated twice, so pass no side effects.
#define EFI_SIZE_TO_PAGES(Size) (((Size) >> EFI_PAGE_SHIFT) + (((Size) & EFI_PAGE_MASK) ? 1 : 0))
// Shifts in the argument's own type, so pass a UINTN: a 32-bit count of 0x100000 pages would wrap
// to 0 instead of giving 4 GiB.
#define EFI_PAGES_TO_SIZE(Pages) ((Pages) << EFI_PAGE_SHIFT)
