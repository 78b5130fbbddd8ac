#include "toolkit/ImageCache.h"

#include "gfx/Bitmap.h"
#include "gfx/Stream.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/FirmwareFileLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PoolArray.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/FirmwareVolume2.h"
#include "platform/Protocol/ImagePackage.h"
#include "toolkit/FileStream.h"
#include "toolkit/ImageDecoderChoice.h"

namespace {

//
// The lookup tables: chained hash tables keyed by bytes. An entry holds a
// copy of its key, so keys of any length (whole paths) are compared in
// full.
//

struct IMAGE_ENTRY {
  IMAGE_ENTRY *Next;
  gfx::Bitmap *Bitmap;
  UINT32 Hash;
  UINTN KeySize;
  UINT8 Key[1];
};

struct IMAGE_TABLE {
  IMAGE_ENTRY **Buckets = NULL;
  UINTN BucketCount = 0;  // a power of two
  UINTN Count = 0;
};

constexpr UINTN kFirstBucketCount = 32;
// Grown to twice the buckets when the chains average more than this.
constexpr UINTN kMaxLoad = 2;

UINT32 HashKey(const VOID *Key, UINTN Size) {
  // FNV-1a.
  const UINT8 *Bytes = static_cast<const UINT8 *>(Key);
  UINT32 Hash = 2166136261u;
  for (UINTN Index = 0; Index < Size; Index++) {
    Hash = (Hash ^ Bytes[Index]) * 16777619u;
  }
  return Hash;
}

IMAGE_ENTRY *FindEntry(const IMAGE_TABLE *Table, const VOID *Key, UINTN Size) {
  if (Table->Buckets == NULL) {
    return NULL;
  }
  UINT32 Hash = HashKey(Key, Size);
  for (IMAGE_ENTRY *Entry = Table->Buckets[Hash & (Table->BucketCount - 1)]; Entry != NULL; Entry = Entry->Next) {
    if (Entry->Hash == Hash && Entry->KeySize == Size && CompareMem(Entry->Key, Key, Size) == 0) {
      return Entry;
    }
  }
  return NULL;
}

// A table that cannot grow keeps its buckets: longer chains, same entries.
VOID GrowTable(IMAGE_TABLE *Table) {
  UINTN NewCount = Table->BucketCount * 2;
  IMAGE_ENTRY **Buckets = static_cast<IMAGE_ENTRY **>(AllocateZeroPool(NewCount * sizeof(IMAGE_ENTRY *)));
  if (Buckets == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Table->BucketCount; Index++) {
    IMAGE_ENTRY *Entry = Table->Buckets[Index];
    while (Entry != NULL) {
      IMAGE_ENTRY *Next = Entry->Next;
      IMAGE_ENTRY **Chain = &Buckets[Entry->Hash & (NewCount - 1)];
      Entry->Next = *Chain;
      *Chain = Entry;
      Entry = Next;
    }
  }
  FreePool(Table->Buckets);
  Table->Buckets = Buckets;
  Table->BucketCount = NewCount;
}

EFI_STATUS AddEntry(IMAGE_TABLE *Table, const VOID *Key, UINTN Size, gfx::Bitmap *Bitmap) {
  if (Table->Buckets == NULL) {
    Table->Buckets = static_cast<IMAGE_ENTRY **>(AllocateZeroPool(kFirstBucketCount * sizeof(IMAGE_ENTRY *)));
    if (Table->Buckets == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Table->BucketCount = kFirstBucketCount;
  }
  if (Size > MAX_UINTN - sizeof(IMAGE_ENTRY)) {
    return EFI_OUT_OF_RESOURCES;
  }
  IMAGE_ENTRY *Entry = static_cast<IMAGE_ENTRY *>(AllocateZeroPool(sizeof(IMAGE_ENTRY) + Size));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Bitmap = Bitmap;
  Entry->Hash = HashKey(Key, Size);
  Entry->KeySize = Size;
  CopyMem(Entry->Key, Key, Size);
  IMAGE_ENTRY **Chain = &Table->Buckets[Entry->Hash & (Table->BucketCount - 1)];
  Entry->Next = *Chain;
  *Chain = Entry;
  Table->Count++;
  if (Table->Count > Table->BucketCount * kMaxLoad) {
    GrowTable(Table);
  }
  return EFI_SUCCESS;
}

struct IMAGE_CACHE_TABLES {
  IMAGE_TABLE ByPath;
  IMAGE_TABLE ById;
  IMAGE_TABLE ByKey;  // firmware-volume file GUIDs and pixel keys
  // Bitmaps a pixel key gave up for one of another size: views may still
  // show them, so they live as long as the cache.
  PoolArray<gfx::Bitmap *> Retired;
};

IMAGE_CACHE_TABLES mTables;

alignas(CImageCache) UINT8 mCacheStorage[sizeof(CImageCache)];
CImageCache *mCache;

gfx::Bitmap *DecodeImageStream(gfx::Stream *Source) {
  gfx::ImageDecoder *Decoder = CreateImageDecoder(Source);
  if (Decoder == NULL) {
    return NULL;
  }
  gfx::Bitmap *Image = Decoder->Decode(Source);
  Decoder->Release();
  return Image;
}

gfx::Bitmap *DecodeMemory(const VOID *Data, UINTN Size) {
  gfx::MemoryStream *Source = gfx::MemoryStream::Create(Data, Size);
  if (Source == NULL) {
    return NULL;
  }
  gfx::Bitmap *Image = DecodeImageStream(Source);
  Source->Release();
  return Image;
}

// Looks the key up, else decodes and caches; the placeholder for a miss
// that does not decode or cannot be cached.
template <typename Decode>
gfx::Bitmap *Lookup(IMAGE_TABLE *Table, const VOID *Key, UINTN Size, gfx::Bitmap *Placeholder, Decode &&DecodeNew) {
  IMAGE_ENTRY *Entry = FindEntry(Table, Key, Size);
  if (Entry != NULL) {
    return Entry->Bitmap;
  }
  gfx::Bitmap *Image = DecodeNew();
  if (Image == NULL) {
    return Placeholder;
  }
  if (EFI_ERROR(AddEntry(Table, Key, Size, Image))) {
    Image->Release();
    return Placeholder;
  }
  return Image;
}

// Whole pixels of the buffer, no more than the bitmap holds; the rest
// stays transparent.
VOID FillFromPixels(gfx::Bitmap *Image, const VOID *Pixels, UINTN Length) {
  Image->EraseTransparent();
  UINTN Bytes = Image->RowBytes() * (UINTN)Image->Height();
  Length -= Length % sizeof(gfx::Pixel);
  CopyMem(Image->Pixels(), Pixels, Length < Bytes ? Length : Bytes);
}

}  // namespace

CImageCache *GetImageCache(VOID) {
  if (mCache == NULL) {
    mCache = new (mCacheStorage) CImageCache();
    RegisterFileStreamPort();
    RegisterImageDecoders();
    mCache->m_placeholder = DecodeImageFile(kPlaceholderImagePath);
  }
  return mCache;
}

gfx::Bitmap *CImageCache::GetByPath(const CHAR8 *Path) {
  if (Path == NULL) {
    return m_placeholder;
  }
  return Lookup(&mTables.ByPath, Path, AsciiStrLen(Path), m_placeholder, [Path] { return DecodeImageFile(Path); });
}

gfx::Bitmap *CImageCache::GetById(const EFI_GUID *Package, UINT16 Id) {
  if (Package == NULL) {
    return m_placeholder;
  }
  if (Id == 0) {
    return Lookup(&mTables.ByKey, Package, sizeof(EFI_GUID), m_placeholder,
                  [Package] { return DecodeFirmwareVolumeImage(Package); });
  }
  UINT32 Key = Id;
  return Lookup(&mTables.ById, &Key, sizeof(Key), m_placeholder,
                [Package, Id] { return DecodeImageProtocolImage(Package, Id); });
}

gfx::Bitmap *CImageCache::GetFromPixels(const VOID *Pixels, UINTN Length, INT32 Width, INT32 Height,
                                        const EFI_GUID *Key) {
  if (Pixels == NULL || Length == 0 || Key == NULL || Width <= 0 || Height <= 0) {
    return m_placeholder;
  }
  IMAGE_ENTRY *Entry = FindEntry(&mTables.ByKey, Key, sizeof(EFI_GUID));
  if (Entry != NULL && Entry->Bitmap->Width() == Width && Entry->Bitmap->Height() == Height) {
    // Views hold this bitmap: new pixels go into it.
    FillFromPixels(Entry->Bitmap, Pixels, Length);
    return Entry->Bitmap;
  }
  // Bitmap::Create refuses sizes whose bytes do not fit.
  gfx::Bitmap *Image = gfx::Bitmap::Create(Width, Height);
  if (Image == NULL) {
    return m_placeholder;
  }
  FillFromPixels(Image, Pixels, Length);
  if (Entry != NULL) {
    // The old bitmap stays valid for its holders; if it cannot be listed
    // it is simply never released.
    mTables.Retired.Append(Entry->Bitmap);
    Entry->Bitmap = Image;
    return Image;
  }
  if (EFI_ERROR(AddEntry(&mTables.ByKey, Key, sizeof(EFI_GUID), Image))) {
    Image->Release();
    return m_placeholder;
  }
  return Image;
}

gfx::Bitmap *DecodeImageFile(const CHAR8 *Path) {
  gfx::FileStream *File = gfx::FileStream::Open(Path);
  if (File == NULL) {
    return NULL;
  }
  gfx::Bitmap *Image = DecodeImageStream(File);
  File->Release();
  return Image;
}

gfx::Bitmap *DecodeFirmwareVolumeImage(const EFI_GUID *FileGuid) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  VOID *Data = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ReadFirmwareFileRawSection(FileGuid, &Data, &Size, Count, Handles);
  gfx::Bitmap *Image = Status == EFI_SUCCESS ? DecodeMemory(Data, Size) : NULL;
  FreePool(Data);
  return Image;
}

gfx::Bitmap *DecodeImageProtocolImage(const EFI_GUID *Package, UINT16 Id) {
  IMAGE_PACKAGE_INTERFACE *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gImagePackageInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Interface))) ||
      Interface == NULL) {
    return NULL;
  }
  // The data belongs to the interface.
  VOID *Data = NULL;
  UINTN Size = 0;
  EFI_STATUS Status;
  if (Id >= kFirstFrameRangeStart && Id < kFirstFrameRangeStart + kFramesPerRange) {
    Status = Interface->GetFrame(Package, Id, IMAGE_PACKAGE_TOOLKIT_FRAME_KIND, (UINT32)(Id - kFirstFrameRangeStart),
                                 &Data, &Size);
  } else if (Id >= kSecondFrameRangeStart && Id < kSecondFrameRangeStart + kFramesPerRange) {
    Status = Interface->GetFrame(Package, Id, IMAGE_PACKAGE_TOOLKIT_FRAME_KIND, (UINT32)(Id - kSecondFrameRangeStart),
                                 &Data, &Size);
  } else {
    Status = Interface->GetImage(Package, Id, &Data, &Size);
  }
  if (Status != EFI_SUCCESS || Data == NULL || Size == 0) {
    return NULL;
  }
  return DecodeMemory(Data, Size);
}
