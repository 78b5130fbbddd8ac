// A simulated disk: a handle with the controller's device path, Block I/O
// and Disk I/O (and, for a USB drive, USB I/O), and one child handle per
// partition with the disk's path plus a hard-drive media node, a Block I/O
// of its own (LogicalPartition TRUE) and a Disk I/O. File volumes sit on
// partitions, or on the whole medium of a USB stick.
//
// The handles are opened as a platform's drivers open them: the Disk I/O
// driver holds each Block I/O by driver, the partition driver holds the
// disk's Disk I/O by driver and by child controller for every partition,
// and the file system holds its handle's Disk I/O by driver.
//
// Block 0 holds a boot record: a protective MBR on a GPT disk, the
// partition table with the disk signature on an MBR disk. Every other
// block reads as zeros until written; writes last for the boot.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/DiskIo.h"
#include "sim/BoundProtocol.h"
#include "sim/devices/FileVolume.h"
#include "sim/Machine.h"
#include "sim/devices/UsbDevice.h"

namespace sim {

struct PartitionConfig {
  UINT32 Number = 1;
  UINT64 Start = 0;  // in blocks
  UINT64 Size = 0;
  // The file system on the partition, or none.
  VolumeContents *Volume = nullptr;
  // The partition's unique GUID on a GPT disk.
  EFI_GUID GptSignature = {};
};

struct DiskConfig {
  // The disk's device path (controller and port nodes), with its end node.
  std::vector<uint8_t> Path;
  UINT32 BlockSize = 512;
  EFI_LBA LastBlock = 0;
  bool Removable = false;
  bool MediaPresent = true;
  bool ReadOnly = false;
  // GPT, or MBR with this disk signature.
  bool Gpt = true;
  UINT32 MbrSignature = 0;
  std::vector<PartitionConfig> Partitions;
  // A file system on the whole medium (a USB stick without partitions).
  VolumeContents *WholeDiskVolume = nullptr;
  // A USB drive: the USB I/O of the device, on the disk's handle.
  bool Usb = false;
  UsbDeviceConfig UsbDevice;
  // A drive whose ATA security may lock it: while this says so it answers
  // no reads or writes, and its partitions appear only when its handle is
  // connected once it is unlocked, as the partition driver binds then.
  std::function<bool()> Locked;
};

class BlockDevice {
 public:
  BlockDevice(Machine &M, DiskConfig Config);
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;

  EFI_STATUS Install();
  // Takes the disk away, as when a USB drive is pulled: every interface of
  // its handles is uninstalled, file systems first, so the handles are
  // gone. The object lives on for the boot, for the files still open.
  EFI_STATUS Uninstall();

  EFI_HANDLE Handle() const { return m_disk.Handle; }
  EFI_HANDLE PartitionHandle(size_t Index) const;
  // The volume on the whole disk or on the partition, or null.
  FileVolume *Volume() const { return m_disk.Volume.get(); }
  FileVolume *PartitionVolume(size_t Index) const;
  const DiskConfig &Config() const { return m_config; }

  // The partition's full device path: the disk's path and its HD node.
  static std::vector<uint8_t> PartitionPath(const DiskConfig &Disk, const PartitionConfig &Partition);

  static constexpr const char *kDiskIoDriverName = "Disk I/O driver";
  static constexpr const char *kPartitionDriverName = "Partition driver";

 private:
  friend struct BlockDeviceServices;
  struct Unit;
  // The disk or one partition: a window of the disk's blocks.
  struct Unit {
    BlockDevice *Device = nullptr;
    UINT64 FirstBlock = 0;
    std::vector<uint8_t> Path;
    EFI_BLOCK_IO_MEDIA Media = {};
    BoundProtocol<EFI_BLOCK_IO_PROTOCOL, Unit> BlockIo;
    BoundProtocol<EFI_DISK_IO_PROTOCOL, Unit> DiskIo;
    EFI_HANDLE Handle = nullptr;
    std::unique_ptr<FileVolume> Volume;
  };

  void InitUnit(Unit &U, UINT64 FirstBlock, EFI_LBA LastBlock, bool Partition, std::vector<uint8_t> Path);
  EFI_STATUS InstallUnit(Unit &U, VolumeContents *Volume);
  EFI_STATUS UninstallUnit(Unit &U);
  EFI_STATUS InstallPartitions();
  bool IsLocked() const { return m_config.Locked && m_config.Locked(); }
  void WriteBootRecord();
  EFI_STATUS ReadBlocks(Unit &U, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteBlocks(Unit &U, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer);
  EFI_STATUS ReadDisk(Unit &U, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteDisk(Unit &U, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, const VOID *Buffer);
  void ReadBlock(UINT64 Block, uint8_t *Out) const;
  void WriteBlock(UINT64 Block, const uint8_t *In);

  Machine &m_machine;
  DiskConfig m_config;
  Unit m_disk;
  std::vector<std::unique_ptr<Unit>> m_partitions;
  std::unique_ptr<UsbDevice> m_usb;
  std::map<UINT64, std::vector<uint8_t>> m_blocks;
  bool m_installed = false;
  bool m_partitionsInstalled = false;
};

}  // namespace sim
