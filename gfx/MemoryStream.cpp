/*
 * Serves reads from caller memory by advancing a position that Rewind resets.
 */
#include "gfx/Stream.h"

namespace gfx {

MemoryStream *MemoryStream::Create(const VOID *Data, UINTN Size) {
  if (Data == NULL && Size != 0) {
    return NULL;
  }
  MemoryStream *S = new MemoryStream();
  if (S == NULL) {
    return NULL;
  }
  S->m_data = static_cast<const UINT8 *>(Data);
  S->m_size = Size;
  return S;
}

UINTN MemoryStream::Read(VOID *Buffer, UINTN Count) {
  // This size query leaves the position alone.
  if (Buffer == NULL && Count == 0) {
    return m_size;
  }
  // Cannot wrap: N is capped at Left, so the position stays within the size.
  UINTN Left = m_size - m_position;
  UINTN N = Count < Left ? Count : Left;
  if (Buffer != NULL && N != 0) {
    __builtin_memcpy(Buffer, m_data + m_position, N);
  }
  // Also moves for a null buffer, which makes a skip.
  m_position += N;
  return N;
}

BOOLEAN MemoryStream::Rewind() {
  m_position = 0;
  return TRUE;
}

}  // namespace gfx
