/*
 * Converts firmware text, GUIDs, byte blocks and statuses to host strings and parses some of them
 * back. The UTF-8 functions work on one UTF-16 unit or one UTF-8 sequence at a time, and the
 * pointer overloads treat null as empty text. The parsers answer nullopt for malformed input
 * instead of a partial value. The functions share no state, so they need no order of calls.
 */
#include "sim/Text.h"

#include <cstdio>
#include <cstring>

namespace sim {

std::string ToUtf8(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    // One, two or three bytes by the size of the unit: 0xE9 is below 0x800 and gives 0xC3 0xA9.
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

std::u16string ToU16(const CHAR16 *Text) {
  std::u16string Out;
  if (Text != nullptr) {
    for (; *Text != 0; Text++) {
      Out += *Text;
    }
  }
  return Out;
}

std::string ToUtf8(const CHAR16 *Text) { return Text == nullptr ? std::string() : ToUtf8(ToU16(Text)); }

std::u16string FromUtf8(const std::string &Text) {
  std::u16string Out;
  size_t I = 0;
  while (I < Text.size()) {
    unsigned char C = static_cast<unsigned char>(Text[I]);
    // Stays U+FFFD when the lead byte matches none of the patterns below, as a stray 0x80 does.
    uint32_t Code = 0xFFFD;
    size_t Extra = 0;
    if (C < 0x80) {
      Code = C;
    } else if ((C & 0xE0) == 0xC0) {
      Code = C & 0x1F;
      Extra = 1;
    } else if ((C & 0xF0) == 0xE0) {
      Code = C & 0x0F;
      Extra = 2;
    } else if ((C & 0xF8) == 0xF0) {
      Code = C & 0x07;
      Extra = 3;
    }
    I++;
    // Stops at the end of the text, so a cut-off sequence reads nothing past it.
    for (size_t K = 0; K < Extra && I < Text.size(); K++, I++) {
      Code = (Code << 6) | (static_cast<unsigned char>(Text[I]) & 0x3F);
    }
    // A four-byte sequence can exceed 16 bits; U+FFFD takes its place, since no surrogate pairs
    // are made.
    Out += static_cast<char16_t>(Code > 0xFFFF ? 0xFFFD : Code);
  }
  return Out;
}

std::string GuidToString(const EFI_GUID &Guid) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2],
                Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Buffer;
}

std::optional<EFI_GUID> ParseGuid(const std::string &Text) {
  unsigned D1, D2, D3, B[8];
  char Tail;
  // %x also takes shorter fields, so the length is tested too: 32 digits and 4 dashes make 36.
  // Tail catches text after the last field by raising the count to 12.
  if (std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &D1, &D2, &D3, &B[0], &B[1],
                  &B[2], &B[3], &B[4], &B[5], &B[6], &B[7], &Tail) != 11 ||
      Text.size() != 36) {
    return std::nullopt;
  }
  EFI_GUID Guid;
  Guid.Data1 = D1;
  Guid.Data2 = static_cast<UINT16>(D2);
  Guid.Data3 = static_cast<UINT16>(D3);
  for (int K = 0; K < 8; K++) {
    Guid.Data4[K] = static_cast<UINT8>(B[K]);
  }
  return Guid;
}

// Comparing raw bytes works because the GUID's fields, 4 + 2 + 2 + 8 bytes, leave no padding.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

std::string HexBytes(const void *Data, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  Out.reserve(Size * 2);
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  for (size_t I = 0; I < Size; I++) {
    Out += Digits[Bytes[I] >> 4];
    Out += Digits[Bytes[I] & 0xF];
  }
  return Out;
}

int HexDigitValue(char16_t C) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  return -1;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string &Text) {
  // Digits come in pairs; an empty text passes and gives an empty vector, not nullopt.
  if (Text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> Out;
  Out.reserve(Text.size() / 2);
  for (size_t I = 0; I < Text.size(); I += 2) {
    int High = HexDigitValue(static_cast<unsigned char>(Text[I]));
    int Low = HexDigitValue(static_cast<unsigned char>(Text[I + 1]));
    if (High < 0 || Low < 0) {
      return std::nullopt;
    }
    Out.push_back(static_cast<uint8_t>(High << 4 | Low));
  }
  return Out;
}

std::string StatusToString(EFI_STATUS Status) {
  char Buffer[64];
  // A status without a name still prints its number, after "Unknown".
  const char *Name = EfiStatusName(Status);
  std::snprintf(Buffer, sizeof(Buffer), "%s (0x%llx)", Name != nullptr ? Name : "Unknown",
                static_cast<unsigned long long>(Status));
  return Buffer;
}

}  // namespace sim
