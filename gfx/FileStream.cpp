/*
 * Reads files through a registered table of functions, so the stream itself knows nothing of the
 * platform's file system. A port has to be registered before Open can succeed. Once the file
 * handle is closed, reads return 0 and rewinding fails.
 */
#include "gfx/Stream.h"

namespace gfx {

namespace {

// The layer's one file port; the toolkit's file layer registers it.
const FilePort *mFilePort = NULL;

BOOLEAN IsCompletePort(const FilePort *Port) {
  return Port != NULL && Port->Open != NULL && Port->Read != NULL && Port->Size != NULL && Port->Skip != NULL &&
         Port->Rewind != NULL && Port->Close != NULL;
}

}  // namespace

// An incomplete port also removes the one registered before.
VOID RegisterFilePort(const FilePort *Port) { mFilePort = IsCompletePort(Port) ? Port : NULL; }

const FilePort *GetFilePort() { return mFilePort; }

FileStream *FileStream::Open(const CHAR8 *Path) {
  if (mFilePort == NULL || Path == NULL) {
    return NULL;
  }
  FileStream *S = new FileStream();
  if (S == NULL) {
    return NULL;
  }
  // The stream keeps its own port pointer, so a later registration does not change which port
  // reads and closes this file. The port must outlive the stream.
  S->m_port = mFilePort;
  S->m_file = mFilePort->Open(Path);
  if (S->m_file == NULL) {
    S->Release();
    return NULL;
  }
  return S;
}

FileStream::~FileStream() { CloseFile(); }

VOID FileStream::CloseFile() {
  if (m_file != NULL) {
    m_port->Close(m_file);
    m_file = NULL;
  }
}

UINTN FileStream::Read(VOID *Buffer, UINTN Count) {
  if (m_file == NULL) {
    return 0;
  }
  // A null buffer selects another request: with Count 0 the file's size, otherwise a skip of Count
  // bytes that reports all or nothing.
  if (Buffer == NULL) {
    if (Count == 0) {
      return m_port->Size(m_file);
    }
    return m_port->Skip(m_file, Count) ? Count : 0;
  }
  if (Count == 0) {
    return 0;
  }
  UINTN N = m_port->Read(m_file, Buffer, Count);
  return N > Count ? Count : N;
}

BOOLEAN FileStream::Rewind() {
  if (m_file == NULL) {
    return FALSE;
  }
  if (!m_port->Rewind(m_file)) {
    // After a failed rewind the position is unknown, so the file is closed rather than read from
    // the wrong place.
    CloseFile();
    return FALSE;
  }
  return TRUE;
}

}  // namespace gfx
