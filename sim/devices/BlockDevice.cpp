/*
 * Keeps a disk's contents as a sparse map of blocks and serves them through Block I/O and Disk
 * I/O. The disk and its partitions are Units over that one map, so a write through a partition is
 * visible through the disk. A call enters through BlockDeviceServices, which finds the Unit behind
 * the protocol pointer; the BlockDevice then checks the request against the Unit's own size and
 * adds its FirstBlock. Install publishes the disk first and its partitions after it, at once or
 * when the drive is unlocked, and Uninstall works in the opposite order.
 */
#include "sim/devices/BlockDevice.h"

#include <algorithm>
#include <cstring>

#include "sim/DevicePathBuilder.h"
#include "sim/services/ImageManager.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// Boot record layout: disk signature at 440, four 16-byte partition
// entries from 446, the boot signature 55 AA at 510.
constexpr size_t kMbrDiskSignature = 440;
constexpr size_t kMbrPartitionTable = 446;
constexpr size_t kMbrBootSignature = 510;
constexpr uint8_t kMbrTypeProtective = 0xEE;
constexpr uint8_t kMbrTypeFat32Lba = 0x0C;
constexpr UINT32 kMediaId = 1;

// Stores the lowest byte first, as the boot record needs: 0x12345678 becomes 78 56 34 12. Going
// byte by byte also allows targets that aren't aligned, such as the start field at 446 + 8 = 454.
void Put32(uint8_t *At, uint32_t Value) {
  for (int K = 0; K < 4; K++) {
    At[K] = static_cast<uint8_t>(Value >> (8 * K));
  }
}

// Entry[0] isn't written, so it keeps the zero of the fresh record and the partition isn't marked
// active.
void PutMbrEntry(uint8_t *Entry, uint8_t Type, UINT64 Start, UINT64 Size) {
  // CHS fields say "use the LBA fields".
  Entry[1] = 0xFE;
  Entry[2] = 0xFF;
  Entry[3] = 0xFF;
  Entry[4] = Type;
  Entry[5] = 0xFE;
  Entry[6] = 0xFF;
  Entry[7] = 0xFF;
  Put32(Entry + 8, static_cast<uint32_t>(Start));
  // The field has 32 bits, so a larger size is capped instead of cut: 6,442,450,944 blocks are
  // stored as 0xFFFFFFFF, not as the low half of the number.
  Put32(Entry + 12, Size > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(Size));
}

}  // namespace

// The protocol tables hold plain function pointers, so these static functions stand between them
// and the member functions. A null Unit from the lookup becomes EFI_INVALID_PARAMETER.
struct BlockDeviceServices {
  using Unit = BlockDevice::Unit;

  static Unit *FromBlockIo(EFI_BLOCK_IO_PROTOCOL *This, const char *Service) {
    return BoundProtocol<EFI_BLOCK_IO_PROTOCOL, Unit>::From(This, Service);
  }
  static Unit *FromDiskIo(EFI_DISK_IO_PROTOCOL *This, const char *Service) {
    return BoundProtocol<EFI_DISK_IO_PROTOCOL, Unit>::From(This, Service);
  }

  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
    return FromBlockIo(This, "BlockIo.Reset") == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                      VOID *Buffer) {
    Unit *U = FromBlockIo(This, "ReadBlocks");
    return U == nullptr ? EFI_INVALID_PARAMETER : U->Device->ReadBlocks(*U, MediaId, Lba, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                       VOID *Buffer) {
    Unit *U = FromBlockIo(This, "WriteBlocks");
    return U == nullptr ? EFI_INVALID_PARAMETER : U->Device->WriteBlocks(*U, MediaId, Lba, BufferSize, Buffer);
  }
  // Writes go straight into the block map, so there is nothing to flush and only the pointer is
  // checked.
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
    return FromBlockIo(This, "FlushBlocks") == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                    VOID *Buffer) {
    Unit *U = FromDiskIo(This, "ReadDisk");
    return U == nullptr ? EFI_INVALID_PARAMETER : U->Device->ReadDisk(*U, MediaId, Offset, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                     const VOID *Buffer) {
    Unit *U = FromDiskIo(This, "WriteDisk");
    return U == nullptr ? EFI_INVALID_PARAMETER : U->Device->WriteDisk(*U, MediaId, Offset, BufferSize, Buffer);
  }
};

BlockDevice::BlockDevice(Machine &M, DiskConfig Config) : m_machine(M), m_config(std::move(Config)) {
  InitUnit(m_disk, 0, m_config.LastBlock, false, m_config.Path);
  for (const PartitionConfig &P : m_config.Partitions) {
    // Each Unit is allocated on its own so that its address stays the same while the vector grows;
    // its protocol tables point back into it.
    auto U = std::make_unique<Unit>();
    // Turns a block count into the number of the last block: a Size of 2048 gives 2047. Without
    // the test, a Size of 0 would wrap round to the largest UINT64.
    InitUnit(*U, P.Start, P.Size == 0 ? 0 : P.Size - 1, true, PartitionPath(m_config, P));
    m_partitions.push_back(std::move(U));
  }
  if (m_config.Usb) {
    m_usb = std::make_unique<UsbDevice>(M, m_config.UsbDevice);
  }
  WriteBootRecord();
}

// Static and built from the two configs alone, so the path can be had without a BlockDevice. A GPT
// partition is identified by its own GUID, an MBR partition by the disk's signature.
std::vector<uint8_t> BlockDevice::PartitionPath(const DiskConfig &Disk, const PartitionConfig &Partition) {
  DevicePathBuilder Path;
  Path.Nodes(Disk.Path);
  if (Disk.Gpt) {
    Path.GptPartition(Partition.Number, Partition.GptSignature, Partition.Start, Partition.Size);
  } else {
    Path.MbrPartition(Partition.Number, Disk.MbrSignature, Partition.Start, Partition.Size);
  }
  return Path.Build();
}

// Fills in the Unit and its tables but installs nothing. LastBlock counts from the start of the
// Unit, while FirstBlock is a position on the disk.
void BlockDevice::InitUnit(Unit &U, UINT64 FirstBlock, EFI_LBA LastBlock, bool Partition, std::vector<uint8_t> Path) {
  U.Device = this;
  U.FirstBlock = FirstBlock;
  U.Path = std::move(Path);
  U.Media.MediaId = kMediaId;
  U.Media.RemovableMedia = m_config.Removable;
  U.Media.MediaPresent = m_config.MediaPresent;
  U.Media.LogicalPartition = Partition;
  U.Media.ReadOnly = m_config.ReadOnly;
  U.Media.BlockSize = m_config.BlockSize;
  // Zero means that buffers may lie at any address.
  U.Media.IoAlign = 0;
  U.Media.LastBlock = LastBlock;
  U.BlockIo.Owner = &U;
  U.BlockIo.Interface.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
  U.BlockIo.Interface.Media = &U.Media;
  U.BlockIo.Interface.Reset = BlockDeviceServices::Reset;
  U.BlockIo.Interface.ReadBlocks = BlockDeviceServices::ReadBlocks;
  U.BlockIo.Interface.WriteBlocks = BlockDeviceServices::WriteBlocks;
  U.BlockIo.Interface.FlushBlocks = BlockDeviceServices::FlushBlocks;
  U.DiskIo.Owner = &U;
  U.DiskIo.Interface.Revision = 0x00010000;
  U.DiskIo.Interface.ReadDisk = BlockDeviceServices::ReadDisk;
  U.DiskIo.Interface.WriteDisk = BlockDeviceServices::WriteDisk;
}

void BlockDevice::WriteBootRecord() {
  // The signature ends at byte 511, so a smaller block can't hold the record.
  if (m_config.BlockSize < 512) {
    return;
  }
  std::vector<uint8_t> Record(m_config.BlockSize, 0);
  if (m_config.Gpt) {
    // The entry runs from block 1 to the end. A LastBlock of 999 means 1000 blocks, and without
    // block 0 that leaves 999, which is LastBlock itself.
    PutMbrEntry(&Record[kMbrPartitionTable], kMbrTypeProtective, 1, m_config.LastBlock);
  } else {
    Put32(&Record[kMbrDiskSignature], m_config.MbrSignature);
    for (const PartitionConfig &P : m_config.Partitions) {
      // The table has four slots and Number counts from 1: partition 3 goes to 446 + 32 = 478. A
      // partition with another number still gets its Unit, but no entry here.
      if (P.Number >= 1 && P.Number <= 4) {
        PutMbrEntry(&Record[kMbrPartitionTable + 16 * (P.Number - 1)], kMbrTypeFat32Lba, P.Start, P.Size);
      }
    }
  }
  Record[kMbrBootSignature] = 0x55;
  Record[kMbrBootSignature + 1] = 0xAA;
  // Stored directly in the map, so a read-only, locked or absent medium doesn't get in the way.
  m_blocks[0] = std::move(Record);
}

EFI_HANDLE BlockDevice::PartitionHandle(size_t Index) const {
  return Index < m_partitions.size() ? m_partitions[Index]->Handle : nullptr;
}

FileVolume *BlockDevice::PartitionVolume(size_t Index) const {
  return Index < m_partitions.size() ? m_partitions[Index]->Volume.get() : nullptr;
}

EFI_STATUS BlockDevice::InstallUnit(Unit &U, VolumeContents *Volume) {
  ProtocolDatabase &Protocols = m_machine.Protocols();
  // The path and both interfaces are installed by address, so the Unit and its Path must stay put
  // while installed. On a USB drive the disk's handle already exists here and the interfaces join
  // it.
  EFI_STATUS Status = Protocols.InstallMultiple(&U.Handle, {{&gEfiDevicePathProtocolGuid, U.Path.data()},
                                                            {&gEfiBlockIoProtocolGuid, &U.BlockIo.Interface},
                                                            {&gEfiDiskIoProtocolGuid, &U.DiskIo.Interface}});
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  // The open is made for its record of who holds the Block I/O, and the returned pointer isn't
  // used. UninstallUnit closes it again.
  Status = Protocols.OpenProtocol(U.Handle, &gEfiBlockIoProtocolGuid, &Interface,
                                  m_machine.Images().PlatformDriver(kDiskIoDriverName), U.Handle,
                                  EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status) || Volume == nullptr) {
    return Status;
  }
  // Comes last because the file system opens the Disk I/O installed above.
  U.Volume = std::make_unique<FileVolume>(m_machine, *Volume, U.Handle);
  return U.Volume->Install();
}

EFI_STATUS BlockDevice::Install() {
  if (m_installed) {
    return EFI_ALREADY_STARTED;
  }
  // Set before the work starts, so after a failed install a second Install is refused, while
  // Uninstall still runs.
  m_installed = true;
  PlatformScope Scope;
  if (m_usb != nullptr) {
    EFI_STATUS Status = m_usb->Install(&m_disk.Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status = InstallUnit(m_disk, m_config.WholeDiskVolume);
  if (EFI_ERROR(Status) || m_partitions.empty()) {
    return Status;
  }
  if (m_config.Locked) {
    // Connecting the disk's handle later brings in the partitions. A drive locked now returns
    // below with only the disk published; once it is unlocked, the next connect finds IsLocked
    // false and installs them, and further connects do nothing. The hook captures this object,
    // which therefore has to outlive it.
    m_machine.Protocols().SetConnectBehavior(m_disk.Handle, [this](EFI_HANDLE) {
      return m_partitionsInstalled || IsLocked() ? EFI_SUCCESS : InstallPartitions();
    });
    if (IsLocked()) {
      return EFI_SUCCESS;
    }
  }
  return InstallPartitions();
}

EFI_STATUS BlockDevice::InstallPartitions() {
  PlatformScope Scope;
  // Set first so that a connect during or after the work can't install the partitions twice.
  m_partitionsInstalled = true;
  ProtocolDatabase &Protocols = m_machine.Protocols();
  EFI_STATUS Status;
  EFI_HANDLE PartitionDriver = m_machine.Images().PlatformDriver(kPartitionDriverName);
  VOID *Interface = nullptr;
  Status = Protocols.OpenProtocol(m_disk.Handle, &gEfiDiskIoProtocolGuid, &Interface, PartitionDriver,
                                  m_disk.Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (size_t K = 0; K < m_partitions.size(); K++) {
    Unit &Child = *m_partitions[K];
    // The constructor built m_partitions in the order of the config, so K names the same partition
    // in both lists.
    Status = InstallUnit(Child, m_config.Partitions[K].Volume);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Needs the child's handle, which exists only after InstallUnit.
    Status = Protocols.OpenProtocol(m_disk.Handle, &gEfiDiskIoProtocolGuid, &Interface, PartitionDriver,
                                    Child.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Undoes InstallUnit backwards: the file system goes first, then the driver's open, then the
// interfaces. The Volume object itself is kept.
EFI_STATUS BlockDevice::UninstallUnit(Unit &U) {
  if (U.Volume != nullptr) {
    EFI_STATUS Status = U.Volume->Uninstall();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  ProtocolDatabase &Protocols = m_machine.Protocols();
  Protocols.CloseProtocol(U.Handle, &gEfiBlockIoProtocolGuid, m_machine.Images().PlatformDriver(kDiskIoDriverName),
                          U.Handle);
  EFI_STATUS Status = Protocols.UninstallMultiple(U.Handle, {{&gEfiDevicePathProtocolGuid, U.Path.data()},
                                                             {&gEfiBlockIoProtocolGuid, &U.BlockIo.Interface},
                                                             {&gEfiDiskIoProtocolGuid, &U.DiskIo.Interface}});
  return Status;
}

EFI_STATUS BlockDevice::Uninstall() {
  if (!m_installed) {
    return EFI_NOT_STARTED;
  }
  PlatformScope Scope;
  ProtocolDatabase &Protocols = m_machine.Protocols();
  EFI_HANDLE PartitionDriver = m_machine.Images().PlatformDriver(kPartitionDriverName);
  // Last partition first. The flag in the condition skips the loop for a drive that was never
  // unlocked, whose partitions have no handles. An error returns early with m_installed still set.
  for (auto It = m_partitions.rbegin(); m_partitionsInstalled && It != m_partitions.rend(); ++It) {
    // The partition driver's open for this child goes before the child's handle does.
    Protocols.CloseProtocol(m_disk.Handle, &gEfiDiskIoProtocolGuid, PartitionDriver, (*It)->Handle);
    EFI_STATUS Status = UninstallUnit(**It);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (m_partitionsInstalled) {
    Protocols.CloseProtocol(m_disk.Handle, &gEfiDiskIoProtocolGuid, PartitionDriver, m_disk.Handle);
    m_partitionsInstalled = false;
  }
  // The USB I/O keeps the handle alive until it goes last.
  EFI_HANDLE Disk = m_disk.Handle;
  EFI_STATUS Status = UninstallUnit(m_disk);
  if (!EFI_ERROR(Status) && m_usb != nullptr) {
    Status = Protocols.UninstallProtocolInterface(Disk, &gEfiUsbIoProtocolGuid, m_usb->Protocol());
  }
  if (!EFI_ERROR(Status)) {
    m_installed = false;
  }
  return Status;
}

void BlockDevice::ReadBlock(UINT64 Block, uint8_t *Out) const {
  auto It = m_blocks.find(Block);
  // Looks up with find, since indexing the map would add an entry for each block merely read.
  if (It == m_blocks.end()) {
    std::memset(Out, 0, m_config.BlockSize);
  } else {
    std::memcpy(Out, It->second.data(), m_config.BlockSize);
  }
}

void BlockDevice::WriteBlock(UINT64 Block, const uint8_t *In) {
  m_blocks[Block].assign(In, In + m_config.BlockSize);
}

EFI_STATUS BlockDevice::ReadBlocks(Unit &U, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (!U.Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (IsLocked()) {
    return EFI_DEVICE_ERROR;
  }
  if (MediaId != U.Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % U.Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Count = BufferSize / U.Media.BlockSize;
  // Lba is checked first so that the subtraction can't wrap, and Count is compared with the blocks
  // left instead of adding it to Lba, which could overflow. With LastBlock 99 and Lba 98, two
  // blocks are left: a Count of 2 passes and 3 is refused.
  if (Lba > U.Media.LastBlock || Count > U.Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = static_cast<uint8_t *>(Buffer);
  for (UINT64 K = 0; K < Count; K++) {
    // Moves from the Unit to the disk: Lba 5 of a partition that starts at block 2048 is block
    // 2053.
    ReadBlock(U.FirstBlock + Lba + K, Out + K * U.Media.BlockSize);
  }
  return EFI_SUCCESS;
}

// All checks come before the first block is written, so a refused call changes nothing.
EFI_STATUS BlockDevice::WriteBlocks(Unit &U, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) {
  if (!U.Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (IsLocked()) {
    return EFI_DEVICE_ERROR;
  }
  if (MediaId != U.Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (U.Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % U.Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Count = BufferSize / U.Media.BlockSize;
  if (Lba > U.Media.LastBlock || Count > U.Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *In = static_cast<const uint8_t *>(Buffer);
  for (UINT64 K = 0; K < Count; K++) {
    WriteBlock(U.FirstBlock + Lba + K, In + K * U.Media.BlockSize);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::ReadDisk(Unit &U, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer) {
  if (!U.Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (IsLocked()) {
    return EFI_DEVICE_ERROR;
  }
  if (MediaId != U.Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  UINT64 Size = (U.Media.LastBlock + 1) * U.Media.BlockSize;
  // An Offset equal to Size passes only with a BufferSize of 0, and only then may Buffer be null.
  if (Offset > Size || BufferSize > Size - Offset || (BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Block(U.Media.BlockSize);
  auto *Out = static_cast<uint8_t *>(Buffer);
  while (BufferSize > 0) {
    UINT64 Lba = Offset / U.Media.BlockSize;
    size_t Within = static_cast<size_t>(Offset % U.Media.BlockSize);
    // Takes at most the rest of the current block. With 512-byte blocks, 100 bytes from offset
    // 1000 come as 24 bytes from position 488 of block 1, then 76 from the start of block 2.
    size_t Count = std::min<size_t>(BufferSize, U.Media.BlockSize - Within);
    ReadBlock(U.FirstBlock + Lba, Block.data());
    std::memcpy(Out, Block.data() + Within, Count);
    Out += Count;
    Offset += Count;
    BufferSize -= Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::WriteDisk(Unit &U, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, const VOID *Buffer) {
  if (!U.Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (IsLocked()) {
    return EFI_DEVICE_ERROR;
  }
  if (MediaId != U.Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (U.Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  UINT64 Size = (U.Media.LastBlock + 1) * U.Media.BlockSize;
  if (Offset > Size || BufferSize > Size - Offset || (BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Block(U.Media.BlockSize);
  const auto *In = static_cast<const uint8_t *>(Buffer);
  while (BufferSize > 0) {
    UINT64 Lba = Offset / U.Media.BlockSize;
    size_t Within = static_cast<size_t>(Offset % U.Media.BlockSize);
    size_t Count = std::min<size_t>(BufferSize, U.Media.BlockSize - Within);
    // WriteBlock replaces a whole block, so the old contents are read first to keep the bytes
    // around the range. Writing 4 bytes at offset 510 changes the last two bytes of block 0 and
    // the first two of block 1.
    ReadBlock(U.FirstBlock + Lba, Block.data());
    std::memcpy(Block.data() + Within, In, Count);
    WriteBlock(U.FirstBlock + Lba, Block.data());
    In += Count;
    Offset += Count;
    BufferSize -= Count;
  }
  return EFI_SUCCESS;
}

}  // namespace sim
