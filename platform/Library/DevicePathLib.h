// Building, walking and printing device paths. Every returned path is a
// new pool buffer that the caller frees.
#pragma once

#include "platform/Protocol/DevicePath.h"

// The largest path the library accepts when the caller gives no bound.
constexpr UINTN DEVICE_PATH_SIZE_LIMIT = 0x10000;

UINT8 DevicePathType(const VOID *Node);
UINT8 DevicePathSubType(const VOID *Node);
UINTN DevicePathNodeLength(const VOID *Node);
// NULL after a node shorter than its header, and the end tests are TRUE
// for NULL, so a walk over a damaged path stops instead of spinning.
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node);
BOOLEAN IsDevicePathEndType(const VOID *Node);
BOOLEAN IsDevicePathEnd(const VOID *Node);
BOOLEAN IsDevicePathEndInstance(const VOID *Node);
VOID SetDevicePathNodeLength(VOID *Node, UINTN Length);
VOID SetDevicePathEndNode(VOID *Node);

// TRUE when the path is a well-formed node sequence ended by an end node,
// all of it inside MaxSize bytes (0, or anything above the limit:
// DEVICE_PATH_SIZE_LIMIT). Every node is at least a header long; the end
// node is exactly one.
BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);
// Size in bytes with the end node; 0 for an invalid path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Count of nodes before the end node.
UINTN GetDevicePathNodeCount(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Both present: the first without its end node, then the whole second;
// one present: a copy of it; none: a lone end node.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second);
// The path (or an empty one) followed by one node and an end node.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node);
// A zeroed node of the given type, subtype and length (at least 4), or NULL.
EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 Type, UINT8 SubType, UINT16 Length);
// A media file-path node for FileName followed by an end node, appended to
// the device path of Device when Device is not NULL.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
// The Device Path protocol on the handle, or NULL.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle);
// TRUE when Prefix (without its end node) is the start of DevicePath.
BOOLEAN IsDevicePathPrefix(const EFI_DEVICE_PATH_PROTOCOL *Prefix,
                           const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Text forms in the UEFI notation ("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)",
// "HD(1,GPT,<guid>,0x800,0x100000)", "\EFI\BOOT\BOOTX64.EFI"); nodes without
// a name print as "Path(type,subtype,hex data)". New pool strings, or NULL.
CHAR16 *ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node);
CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
