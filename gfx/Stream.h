// Byte streams that the layer reads typefaces and images from.
//
// Read(Buffer, Count) reads up to Count bytes and returns how many it read;
// with no buffer, Count 0 returns the stream's size and a Count > 0 skips
// that many bytes (returning the count skipped, 0 when the skip failed).
// Rewind goes back to the start. Streams are reference counted; a typeface
// keeps its stream until it is released itself.
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

class Stream : public RefCounted {
 public:
  virtual UINTN Read(VOID *Buffer, UINTN Count) = 0;
  virtual BOOLEAN Rewind() = 0;

  UINTN Skip(UINTN Count) { return Count == 0 ? 0 : Read(NULL, Count); }
  UINTN GetLength() { return Read(NULL, 0); }
  // The stream's bytes when they all lie in memory (GetLength of them),
  // so readers can use them in place; else null.
  virtual const VOID *GetMemoryBase() { return NULL; }
};

// Reads caller memory that outlives the stream; nothing is copied.
class MemoryStream : public Stream {
 public:
  // Null for null data with a size, or no memory.
  static MemoryStream *Create(const VOID *Data, UINTN Size);

  UINTN Read(VOID *Buffer, UINTN Count) override;
  BOOLEAN Rewind() override;
  const VOID *GetMemoryBase() override { return m_data; }
  const VOID *Data() const { return m_data; }
  UINTN Position() const { return m_position; }

 private:
  MemoryStream() = default;

  const UINT8 *m_data = NULL;
  UINTN m_size = 0;
  UINTN m_position = 0;
};

// The file port: how the layer opens files. The toolkit's file layer
// registers one; without a port no file opens. Each function gets the
// handle Open returned.
struct FilePort {
  // A handle for the named file, or null.
  VOID *(*Open)(const CHAR8 *Path);
  // Bytes read into Buffer (at most Count); 0 at the end or on an error.
  UINTN (*Read)(VOID *File, VOID *Buffer, UINTN Count);
  UINTN (*Size)(VOID *File);
  // Moves Count bytes forward; FALSE when that fails.
  BOOLEAN (*Skip)(VOID *File, UINTN Count);
  // Moves to the start; FALSE when that fails.
  BOOLEAN (*Rewind)(VOID *File);
  VOID (*Close)(VOID *File);
};

// Registers the port (null removes it). The port record must stay valid.
VOID RegisterFilePort(const FilePort *Port);
const FilePort *GetFilePort();

// A stream over a file of the registered port. A failed rewind closes the
// file; the stream then reads nothing.
class FileStream : public Stream {
 public:
  // Null without a port, when the file does not open, or without memory.
  static FileStream *Open(const CHAR8 *Path);

  UINTN Read(VOID *Buffer, UINTN Count) override;
  BOOLEAN Rewind() override;
  BOOLEAN IsOpen() const { return m_file != NULL; }

 private:
  FileStream() = default;
  ~FileStream() override;
  VOID CloseFile();

  const FilePort *m_port = NULL;
  VOID *m_file = NULL;
};

}  // namespace gfx
