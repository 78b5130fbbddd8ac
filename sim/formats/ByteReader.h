// A bounded little-endian reader over bytes the platform was handed: every
// read checks what is left, so a malformed length makes the read fail
// instead of running past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class ByteReader {
 public:
  ByteReader(const uint8_t *Data, size_t Size) : m_data(Data), m_size(Size) {}

  size_t Offset() const { return m_offset; }
  size_t Remaining() const { return m_size - m_offset; }
  bool AtEnd() const { return m_offset == m_size; }
  const uint8_t *Here() const { return m_data + m_offset; }

  bool Skip(size_t Count) {
    if (Count > Remaining()) {
      return false;
    }
    m_offset += Count;
    return true;
  }
  bool U8(uint8_t &Value) { return Little(Value, 1); }
  bool U16(uint16_t &Value) { return Little(Value, 2); }
  bool U32(uint32_t &Value) { return Little(Value, 4); }
  bool U64(uint64_t &Value) { return Little(Value, 8); }
  // A NUL-terminated text of 8-bit or 16-bit characters; the terminator is
  // consumed and not stored.
  bool Text8(std::u16string &Out) {
    Out.clear();
    for (uint8_t C = 0; U8(C);) {
      if (C == 0) {
        return true;
      }
      Out += static_cast<char16_t>(C);
    }
    return false;
  }
  bool Text16(std::u16string &Out) {
    Out.clear();
    for (uint16_t C = 0; U16(C);) {
      if (C == 0) {
        return true;
      }
      Out += static_cast<char16_t>(C);
    }
    return false;
  }

 private:
  template <typename T>
  bool Little(T &Value, size_t Size) {
    if (Size > Remaining()) {
      return false;
    }
    uint64_t V = 0;
    for (size_t I = 0; I < Size; I++) {
      V |= static_cast<uint64_t>(m_data[m_offset + I]) << (8 * I);
    }
    Value = static_cast<T>(V);
    m_offset += Size;
    return true;
  }

  const uint8_t *m_data;
  size_t m_size;
  size_t m_offset = 0;
};

}  // namespace sim
