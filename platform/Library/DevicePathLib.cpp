/*
 * Builds, measures, joins and compares binary device paths, which are packed runs of nodes that
 * carry a type, a subtype and a 16-bit length and are closed by an end node. MeasureDevicePath
 * does the bounded walk behind validity, size and node count. The copying and joining functions
 * ask for a size first and treat 0 as a refusal. They then copy nodes into pool memory so that a
 * single closing end node stands last. No state is kept between calls.
 */
#include "platform/Library/DevicePathLib.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN kEndNodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// The length field of a node is 16 bits wide, which caps header and payload together at 65535
// bytes.
constexpr UINTN kMaxNodeLength = MAX_UINT16;

const UINT8 *BytesOf(const VOID *Node) { return static_cast<const UINT8 *>(Node); }

// Walks a path inside MaxSize bytes; on success gives its size with the
// end node and the count of nodes before it.
BOOLEAN MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize, UINTN *Size,
                          UINTN *NodeCount) {
  if (DevicePath == NULL) {
    return FALSE;
  }
  if (MaxSize == 0 || MaxSize > DEVICE_PATH_SIZE_LIMIT) {
    MaxSize = DEVICE_PATH_SIZE_LIMIT;
  }
  UINTN Offset = 0;
  UINTN Nodes = 0;
  // Offset cannot pass MaxSize, because the length test below runs before each step, so the
  // unsigned subtraction never wraps. A 6-byte node and the end node give Size 10 and NodeCount 1.
  while (MaxSize - Offset >= kNodeHeaderSize) {
    const UINT8 *Node = BytesOf(DevicePath) + Offset;
    UINTN Length = DevicePathNodeLength(Node);
    // A length of 0 would hold the walk in place forever, and one above the bytes left would carry
    // it out of the buffer.
    if (Length < kNodeHeaderSize || Length > MaxSize - Offset) {
      return FALSE;
    }
    // Only the end of the whole path stops the walk; an instance end is counted and stepped over
    // like an ordinary node.
    if (IsDevicePathEnd(Node)) {
      if (Length != kEndNodeSize) {
        return FALSE;
      }
      *Size = Offset + Length;
      *NodeCount = Nodes;
      return TRUE;
    }
    Offset += Length;
    Nodes++;
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *AllocateDevicePath(UINTN Size) {
  // Uses the same limit as MeasureDevicePath, so a joined path that is too long to be measured
  // again is refused here.
  if (Size > DEVICE_PATH_SIZE_LIMIT) {
    return NULL;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroPool(Size));
}

EFI_DEVICE_PATH_PROTOCOL *CreateEndDevicePath() {
  EFI_DEVICE_PATH_PROTOCOL *End = AllocateDevicePath(kEndNodeSize);
  if (End != NULL) {
    SetDevicePathEndNode(End);
  }
  return End;
}

}  // namespace

UINT8 DevicePathType(const VOID *Node) { return BytesOf(Node)[0]; }
UINT8 DevicePathSubType(const VOID *Node) { return BytesOf(Node)[1]; }
// The length sits at bytes 2 and 3 and nodes follow one another without padding, so it may lie at
// an odd address.
UINTN DevicePathNodeLength(const VOID *Node) { return ReadUnaligned16(BytesOf(Node) + 2); }

// Steps by the node's own length and knows no buffer end, so a path from outside has to pass
// IsDevicePathValid before it is walked this way.
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node) {
  if (Node == NULL || DevicePathNodeLength(Node) < kNodeHeaderSize) {
    return NULL;
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
      const_cast<UINT8 *>(BytesOf(Node) + DevicePathNodeLength(Node)));
}

BOOLEAN IsDevicePathEndType(const VOID *Node) {
  return Node == NULL || DevicePathType(Node) == END_DEVICE_PATH_TYPE;
}

BOOLEAN IsDevicePathEnd(const VOID *Node) {
  return Node == NULL ||
         (IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE);
}

BOOLEAN IsDevicePathEndInstance(const VOID *Node) {
  return Node == NULL ||
         (IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE);
}

// Length is cut to 16 bits, so callers must keep it at 65535 or less.
VOID SetDevicePathNodeLength(VOID *Node, UINTN Length) {
  WriteUnaligned16(static_cast<UINT8 *>(Node) + 2, (UINT16)Length);
}

VOID SetDevicePathEndNode(VOID *Node) {
  EFI_DEVICE_PATH_PROTOCOL *End = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(End, kEndNodeSize);
}

BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize) {
  UINTN Size = 0;
  UINTN NodeCount = 0;
  return MeasureDevicePath(DevicePath, MaxSize, &Size, &NodeCount);
}

// 0 can stand for failure because the shortest valid path, a lone end node, already takes 4 bytes.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = 0;
  UINTN NodeCount = 0;
  return MeasureDevicePath(DevicePath, 0, &Size, &NodeCount) ? Size : 0;
}

// Gives 0 for an invalid path and for a lone end node alike; IsDevicePathValid tells them apart.
UINTN GetDevicePathNodeCount(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = 0;
  UINTN NodeCount = 0;
  return MeasureDevicePath(DevicePath, 0, &Size, &NodeCount) ? NodeCount : 0;
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = GetDevicePathSize(DevicePath);
  if (Size == 0) {
    return NULL;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, DevicePath));
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == NULL && Second == NULL) {
    return CreateEndDevicePath();
  }
  if (First == NULL || Second == NULL) {
    return DuplicateDevicePath(First != NULL ? First : Second);
  }
  UINTN FirstSize = GetDevicePathSize(First);
  UINTN SecondSize = GetDevicePathSize(Second);
  if (FirstSize == 0 || SecondSize == 0) {
    return NULL;
  }
  // A walk would stop at the first path's end node, so it is left out: sizes 10 and 14 give 6 + 14
  // = 20 bytes.
  UINTN FirstNodesSize = FirstSize - kEndNodeSize;
  EFI_DEVICE_PATH_PROTOCOL *Path = AllocateDevicePath(FirstNodesSize + SecondSize);
  if (Path == NULL) {
    return NULL;
  }
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Path);
  CopyMem(Bytes, First, FirstNodesSize);
  CopyMem(Bytes + FirstNodesSize, Second, SecondSize);
  return Path;
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == NULL) {
    return DevicePath != NULL ? DuplicateDevicePath(DevicePath) : CreateEndDevicePath();
  }
  UINTN NodeLength = DevicePathNodeLength(Node);
  if (NodeLength < kNodeHeaderSize) {
    return NULL;
  }
  UINTN PathNodesSize = 0;
  if (DevicePath != NULL) {
    UINTN PathSize = GetDevicePathSize(DevicePath);
    if (PathSize == 0) {
      return NULL;
    }
    PathNodesSize = PathSize - kEndNodeSize;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = AllocateDevicePath(PathNodesSize + NodeLength + kEndNodeSize);
  if (Path == NULL) {
    return NULL;
  }
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Path);
  // Without a DevicePath the size is 0, so nothing is copied and the node lands at the start of
  // the buffer.
  CopyMem(Bytes, DevicePath, PathNodesSize);
  CopyMem(Bytes + PathNodesSize, Node, NodeLength);
  SetDevicePathEndNode(Bytes + PathNodesSize + NodeLength);
  return Path;
}

EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < kNodeHeaderSize) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroPool(Length));
  if (Node == NULL) {
    return NULL;
  }
  Node->Type = Type;
  Node->SubType = SubType;
  SetDevicePathNodeLength(Node, Length);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  if (FileName == NULL) {
    return NULL;
  }
  UINTN NameSize = StrSize(FileName);
  // Keeps the sum passed to CreateDeviceNode within 16 bits, so the cast below cannot wrap to a
  // short length.
  if (NameSize > kMaxNodeLength - SIZE_OF_FILEPATH_DEVICE_PATH) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *FileNode = CreateDeviceNode(
      MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT16)(SIZE_OF_FILEPATH_DEVICE_PATH + NameSize));
  if (FileNode == NULL) {
    return NULL;
  }
  CopyMem(reinterpret_cast<UINT8 *>(FileNode) + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, NameSize);
  // A device without a path protocol also gives NULL here, and the result is then the file node
  // alone.
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = Device != NULL ? DevicePathFromHandle(Device) : NULL;
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendDevicePathNode(DevicePath, FileNode);
  // The node was copied into the new path, so the temporary one is freed whether or not the append
  // succeeded.
  FreePool(FileNode);
  return Path;
}

// Returns the interface installed on the handle and not a copy, so the caller must not free or
// change it.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle) {
  if (Handle == NULL || gBS == NULL) {
    return NULL;
  }
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

BOOLEAN IsDevicePathPrefix(const EFI_DEVICE_PATH_PROTOCOL *Prefix,
                           const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN PrefixSize = GetDevicePathSize(Prefix);
  UINTN PathSize = GetDevicePathSize(DevicePath);
  if (PrefixSize == 0 || PathSize == 0 || PrefixSize > PathSize) {
    return FALSE;
  }
  // Equal bytes from the start mean equal node headers, so the prefix
  // ends on a node boundary of the path.
  return CompareMem(Prefix, DevicePath, PrefixSize - kEndNodeSize) == 0;
}
