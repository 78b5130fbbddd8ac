// The toolkit's file layer over the simulated volumes: the embedded font,
// the "file://" search and its order, mapped names, reads and seeks of
// both stream kinds, and file objects that are closed twice or damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "resources/EmbeddedFont.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/TraceLog.h"
#include "tests/sim/VolumeTestSupport.h"
#include "toolkit/FileStream.h"

namespace toolkit::testing {
namespace {

using sim::testing::ManyVolumesMachine;

std::string ReadAll(FILE_STREAM *Stream) {
  std::string Text(Stream->Size, '\0');
  UINTN Read = FileStreamRead(Stream, Text.data(), Text.size());
  Text.resize(Read);
  return Text;
}

// The text of the file the name opens, or "(none)".
std::string Contents(const char *Name) {
  FILE_STREAM *Stream = FileStreamOpenRead(Name);
  if (Stream == NULL) {
    return "(none)";
  }
  std::string Text = ReadAll(Stream);
  // Each successful lookup checks the close as well, so a test that merely compares texts still
  // notices a stream that cannot be closed.
  EXPECT_EQ(FileStreamClose(Stream), EFI_SUCCESS);
  return Text;
}

// The tests rely on volumes labelled VOL0, VOL1 and so on, with a volK.txt on volume K whose text
// is its number, so the text read tells which volume served the file.
class FileStreamTest : public ::testing::Test {
 protected:
  explicit FileStreamTest(size_t Volumes = 4) : V(Volumes) {}

  // The firmware's image loaded from volume K, as a driver is loaded from
  // a disk: its Loaded Image names the volume.
  void LoadOwnImageFrom(size_t K) {
    // The image's entry point does nothing but succeed. The image is needed for its handle, which
    // ties the running code to volume K.
    V.M.Images().RegisterHostImage("toolkit-files", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
    V.Contents[K].AddFile("\\kova.efi",
                          {sim::ImageManager::HostImageFile("toolkit-files", sim::ImageKind::BootServiceDriver), false});
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(V.Drive(K)->Volume()->LoadImage("\\kova.efi", &Image), EFI_SUCCESS);
    gImageHandle = Image;
    // Loading the image opened a file on the volume too, and that entry must not show up in the
    // searches a test examines.
    V.M.Trace().Clear();
  }

  // The volumes File.Open was called on for paths ending in Name, in order.
  std::vector<std::string> OpensOf(const std::string &Name) {
    // Failed opens are in the trace as well, which is how a search for a missing file can be
    // followed. The comparison is with the end of the path, so "vol1.txt" matches whatever prefix
    // the name was opened with.
    std::vector<std::string> Labels;
    for (const sim::TraceLog::Entry &E : V.M.Trace().InCategory("file")) {
      if (E.Text.size() >= Name.size() && E.Text.compare(E.Text.size() - Name.size(), Name.size(), Name) == 0) {
        // The label starts at the sixth character of the entry and ends at the next blank, so a
        // label that itself contains a blank would be cut short.
        Labels.push_back(E.Text.substr(5, E.Text.find(' ', 5) - 5));
      }
    }
    return Labels;
  }

  ManyVolumesMachine V;
};

// Twelve volumes make the numbers 10 and 11 available, which test two-digit volume numbers.
class TwelveVolumesTest : public FileStreamTest {
 protected:
  TwelveVolumesTest() : FileStreamTest(12) {}
};

TEST(EmbeddedFileTest, TheFontOpensAsAMemoryStreamOfItsRealSizeWithNoVolume) {
  // This machine is given no volumes, so the font can come from nowhere but memory.
  sim::Machine M;
  M.RunPowerOnHooks();
  FILE_STREAM *Font = FileStreamOpenRead("DroidSans.ttf");
  ASSERT_NE(Font, nullptr);
  EXPECT_EQ(Font->Kind, FILE_STREAM_KIND_MEMORY);
  EXPECT_EQ(Font->Size, gEmbeddedFontSize);
  EXPECT_EQ(Font->File, nullptr);
  EXPECT_EQ(Font->Mode, FILE_STREAM_READ);
  std::vector<UINT8> Bytes(Font->Size);
  EXPECT_EQ(FileStreamRead(Font, Bytes.data(), Bytes.size()), Bytes.size());
  EXPECT_EQ(std::vector<UINT8>(gEmbeddedFont, gEmbeddedFont + gEmbeddedFontSize), Bytes);
  EXPECT_EQ(FileStreamClose(Font), EFI_SUCCESS);

  // Only the exact name is served from memory.
  for (const char *Other : {"droidsans.ttf", "DROIDSANS.TTF", "file://DroidSans.ttf", "DroidSans-Bold.ttf",
                            "DroidSansMono.ttf", "", "DroidSans.ttf "}) {
    EXPECT_EQ(FileStreamOpenRead(Other), nullptr) << Other;
  }
  // Neither the closed stream nor the refused opens may leave an allocation behind.
  EXPECT_EQ(M.Memory().LiveCount(), 0u) << M.Memory().Report();
}

TEST(EmbeddedFileTest, TheLayersDefaultTypefaceOpensTheEmbeddedFontThroughThePort) {
  sim::Machine M;
  M.RunPowerOnHooks();
  // The port is global state, so it is removed first to make the failure below independent of what
  // ran earlier.
  gfx::RegisterFilePort(NULL);
  EXPECT_EQ(gfx::CreateTypefaceFromName("Helvetica"), nullptr) << "no port, no font";
  RegisterFileStreamPort();
  gfx::Typeface *Face = gfx::CreateTypefaceFromName("Helvetica");
  ASSERT_NE(Face, nullptr);
  // Glyph 0 is the font's missing glyph, so another index shows that the character table was
  // really read.
  EXPECT_NE(Face->CharToGlyph('A'), 0u);
  Face->Release();
  gfx::RegisterFilePort(NULL);
}

TEST_F(FileStreamTest, AnOpenModeWithoutTheReadBitOpensNothing) {
  // Neither 0 nor the write bit alone contains the read bit, and even the embedded font is
  // refused.
  EXPECT_EQ(FileStreamOpen("DroidSans.ttf", 0), nullptr);
  EXPECT_EQ(FileStreamOpen("DroidSans.ttf", FILE_STREAM_WRITE), nullptr);
  EXPECT_EQ(FileStreamOpen("file://vol1.txt", FILE_STREAM_WRITE), nullptr);
  EXPECT_TRUE(OpensOf("vol1.txt").empty()) << "no volume is asked";
}

TEST_F(FileStreamTest, TheSchemeIsFileInAnyCaseThenTwoSlashes) {
  struct Case {
    const char *Name;
    std::string Text;
  } Cases[] = {
      {"file://vol2.txt", "2"}, {"FILE://vol2.txt", "2"}, {"File://vol2.txt", "2"},
      {"file:/vol2.txt", "(none)"}, {"file:\\\\vol2.txt", "(none)"}, {"vol2.txt", "(none)"},
      {"file://\\vol2.txt", "2"} /* "fs0:\\\vol2.txt": the volume's names allow the doubled separator */,
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Contents(C.Name), C.Text) << C.Name;
  }
}

TEST_F(FileStreamTest, TheOwnVolumeIsTriedFirstThenTheOthersInOrderSkippingIt) {
  LoadOwnImageFrom(2);
  // A name that exists nowhere makes the search run to its end and so shows the complete order.
  // The own volume comes first and is not asked again at its place between VOL1 and VOL3.
  EXPECT_EQ(Contents("file://missing.png"), "(none)");
  EXPECT_EQ(OpensOf("\\missing.png"), (std::vector<std::string>{"VOL2", "VOL0", "VOL1", "VOL3"}));
  V.M.Trace().Clear();
  // VOL3 is last in the order, so the three volumes before it are asked in vain.
  EXPECT_EQ(Contents("file://vol3.txt"), "3");
  EXPECT_EQ(OpensOf("vol3.txt"), (std::vector<std::string>{"VOL2", "VOL0", "VOL1", "VOL3"}));
  V.M.Trace().Clear();
  EXPECT_EQ(Contents("file://vol2.txt"), "2");
  EXPECT_EQ(OpensOf("vol2.txt"), (std::vector<std::string>{"VOL2"})) << "the own volume ends the search";
}

TEST_F(FileStreamTest, WithoutAnOwnVolumeTheVolumesAreTriedInOrder) {
  // No image was loaded from a volume here, so the search begins at the first one.
  EXPECT_EQ(Contents("file://missing.png"), "(none)");
  EXPECT_EQ(OpensOf("\\missing.png"), (std::vector<std::string>{"VOL0", "VOL1", "VOL2", "VOL3"}));
}

TEST_F(FileStreamTest, AnExplicitVolumeComesAfterTheOwnOne) {
  LoadOwnImageFrom(0);
  // The own volume is asked first and has no such file. The search then goes to the volume that
  // "fs1" names and ends there.
  EXPECT_EQ(Contents("file://fs1:\\vol1.txt"), "1");
  EXPECT_EQ(OpensOf("vol1.txt"), (std::vector<std::string>{"VOL0", "VOL1"}));
  V.M.Trace().Clear();
  // Nothing after the backslash: no explicit volume, and no root directory.
  EXPECT_EQ(Contents("file://fs1:\\"), "(none)");
  EXPECT_EQ(OpensOf("\\fs1:\\"), (std::vector<std::string>{"VOL0", "VOL1", "VOL2", "VOL3"}));
}

TEST_F(FileStreamTest, TheVolumeGetsTheNameAsGivenWithItsSlashes) {
  V.Contents[1].AddFile("\\images\\kova.txt", {{'k'}, false});
  EXPECT_EQ(Contents("file://images\\kova.txt"), "k");
  V.M.Trace().Clear();
  // The result is ignored on purpose. What matters is the path handed to the volume, not whether
  // the volume accepts a forward slash.
  Contents("file://images/kova.txt");
  ASSERT_FALSE(OpensOf("\\images/kova.txt").empty()) << "\"/\" is not turned into \"\\\"";
}

TEST_F(FileStreamTest, MappedNamesByLabelPrefixAndByNumber) {
  // The label competes with the number: "fs1" could now mean volume 2 by its label or volume 1 by
  // its position. The x.png on each candidate holds a different character to tell which one won.
  V.Contents[2].Label = "fs1 data";
  V.Contents[3].Label = "MY DISK";
  V.Contents[1].AddFile("\\x.png", {{'1'}, false});
  V.Contents[2].AddFile("\\x.png", {{'L'}, false});
  V.Contents[3].AddFile("\\x.png", {{'3'}, false});
  struct Case {
    const char *Mapped;
    std::string Text;
  } Cases[] = {
      {"fs1:\\x.png", "L"},        // a label beginning "fs1" beats volume 1
      {"FS1:\\x.png", "1"},        // labels are case-sensitive; numbers are not
      {"fs1_:\\x.png", "L"},       // "_" matches the label's blank
      {"MY_DISK:\\x.png", "3"},    //
      {"MY:\\x.png", "3"},         // a prefix of the label
      {"my:\\x.png", "(none)"},    //
      {":\\vol0.txt", "0"},        // the first volume with a label record
      {"fs3:\\x.png", "3"},        //
      {"fs03:\\x.png", "3"},       //
      {"fs4:\\x.png", "(none)"},   // past the last volume
      {"fs:\\x.png", "L"},         // "fs1 data" begins with "fs"
      {"fsx3:\\x.png", "(none)"},  //
      {"x3:\\x.png", "(none)"},    //
      {"fs3", "(none)"},           // no path
      {"", "(none)"},
  };
  for (const Case &C : Cases) {
    FILE_OBJECT *File = FileOpenMapped(C.Mapped, EFI_FILE_MODE_READ);
    std::string Text = "(none)";
    if (File != NULL) {
      Text.assign(FileObjectSize(File), '\0');
      // The count goes in as the room in the buffer and comes back as the number of bytes read.
      UINTN Count = Text.size();
      EXPECT_EQ(FileObjectRead(File, Text.data(), &Count), EFI_SUCCESS);
      EXPECT_EQ(FileObjectClose(File), EFI_SUCCESS);
    }
    EXPECT_EQ(Text, C.Text) << C.Mapped;
  }
}

TEST_F(TwelveVolumesTest, TheVolumeNumberIsTheDigitsRightAfterFs) {
  // The file is on volume 5 alone, so a name that is wrongly read as volume 5 would be noticed.
  V.Contents[5].AddFile("\\dir5\\a.png", {{'a'}, false});
  for (const char *Other : {"fs:\\dir5\\a.png", "xfs5:\\dir5\\a.png", "fs5x:\\dir5\\a.png", "fs 5:\\dir5\\a.png"}) {
    EXPECT_EQ(FileOpenMapped(Other, EFI_FILE_MODE_READ), nullptr) << Other;
  }
  EXPECT_EQ(Contents("file://fs:\\dir5\\a.png"), "(none)");
  FILE_OBJECT *File = FileOpenMapped("fs5:\\dir5\\a.png", EFI_FILE_MODE_READ);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(FileObjectClose(File), EFI_SUCCESS);
}

TEST_F(TwelveVolumesTest, AFileOnlyOnTheTwelfthVolumeIsFound) {
  EXPECT_EQ(Contents("file://vol11.txt"), "11");
  EXPECT_EQ(Contents("file://vol10.txt"), "10");
  // Both digits must be used: stopping after the first would lead to volume 1, which has no
  // vol11.txt.
  FILE_OBJECT *File = FileOpenMapped("fs11:\\vol11.txt", EFI_FILE_MODE_READ);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(FileObjectSize(File), 2u);
  EXPECT_EQ(FileObjectClose(File), EFI_SUCCESS);
}

TEST_F(TwelveVolumesTest, TheTwelfthVolumeAsTheOwnOneIsTriedFirst) {
  LoadOwnImageFrom(11);
  EXPECT_EQ(Contents("file://vol11.txt"), "11");
  // A single entry shows that the eleven volumes before it were not asked.
  EXPECT_EQ(OpensOf("vol11.txt"), (std::vector<std::string>{"VOL11"}));
}

TEST(MemoryStreamTest, ReadsAllOrNothingAndSeeksWithinItsSize) {
  const UINT8 Data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The stream lives on the test's stack over a local array, so it is not passed to
  // FileStreamClose.
  FILE_STREAM S = {Data, 0, FILE_STREAM_READ, sizeof(Data), FILE_STREAM_KIND_MEMORY, NULL};
  UINT8 Buffer[16] = {};
  EXPECT_EQ(FileStreamRead(&S, Buffer, 10), 10u);
  EXPECT_EQ(Buffer[9], 9);
  // The position is at 10 of 10 after the first read, so one more byte is refused and the position
  // stays.
  EXPECT_EQ(FileStreamRead(&S, Buffer, 1), 0u) << "past the end: no short read";
  EXPECT_EQ(S.Position, 10u);

  // A refused seek must leave the position as it was. From 4, an offset of 7 gives 11, one past
  // the size. The offset 1 << 40 has 32 zero low bits, so cutting it to 32 bits would turn it into
  // a harmless seek by 0.
  struct Seek {
    UINT32 From;
    INT64 Offset;
    UINT32 Whence;
    EFI_STATUS Status;
    UINT32 Position;
  } Seeks[] = {
      {0, 10, FILE_SEEK_SET, EFI_SUCCESS, 10},
      {0, 11, FILE_SEEK_SET, EFI_INVALID_PARAMETER, 0},
      {0, -1, FILE_SEEK_SET, EFI_INVALID_PARAMETER, 0},
      {4, 3, FILE_SEEK_CURRENT, EFI_SUCCESS, 7},
      {4, 7, FILE_SEEK_CURRENT, EFI_INVALID_PARAMETER, 4},
      {4, -4, FILE_SEEK_CURRENT, EFI_SUCCESS, 0},
      {4, -5, FILE_SEEK_CURRENT, EFI_INVALID_PARAMETER, 4},
      {4, (INT64)1 << 40, FILE_SEEK_CURRENT, EFI_INVALID_PARAMETER, 4},
      {4, 0, FILE_SEEK_END, EFI_SUCCESS, 10},
      {4, 0, 3, EFI_INVALID_PARAMETER, 4},
  };
  for (const Seek &C : Seeks) {
    // The position is set directly, so the rows do not depend on each other.
    S.Position = C.From;
    EXPECT_EQ(FileStreamSeek(&S, C.Offset, C.Whence), C.Status) << C.From << " " << C.Offset << " " << C.Whence;
    EXPECT_EQ(S.Position, C.Position) << C.From << " " << C.Offset << " " << C.Whence;
  }

  // A count whose 32-bit sum with the position wraps reads nothing.
  for (UINTN Huge : {(UINTN)0xFFFFFFFF, (UINTN)0xFFFFFFFE, (UINTN)0xFFFFFFFB, (UINTN)1 << 32, MAX_UINTN}) {
    // With the position at 5, the count 0xFFFFFFFB gives exactly 2^32, which is 0 in 32 bits and
    // would pass a comparison with the size.
    S.Position = 5;
    EXPECT_EQ(FileStreamRead(&S, Buffer, Huge), 0u) << Huge;
    EXPECT_EQ(S.Position, 5u);
  }
  S.Position = 5;
  // Five bytes from position 5 end exactly at the size, which is still allowed.
  EXPECT_EQ(FileStreamRead(&S, Buffer, 5), 5u);
  EXPECT_EQ(Buffer[0], 5);
  EXPECT_EQ(FileStreamRead(&S, Buffer, 0), 0u);
}

TEST_F(FileStreamTest, AFileObjectStreamReadsAndSeeksWithinTheFile) {
  V.Contents[0].AddFile("\\abc.txt", {{'a', 'b', 'c', 'd', 'e', 'f'}, false});
  FILE_STREAM *S = FileStreamOpenRead("file://abc.txt");
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->Kind, FILE_STREAM_KIND_FILE_OBJECT);
  EXPECT_EQ(S->Size, 6u);
  EXPECT_EQ(S->Data, nullptr);
  char Buffer[8] = {};
  // Seven bytes are more than the file's six. The refused read must not move the position, or the
  // next one would not start with "ab".
  EXPECT_EQ(FileStreamRead(S, Buffer, 7), 0u) << "past the end";
  EXPECT_EQ(FileStreamRead(S, Buffer, 2), 2u);
  EXPECT_EQ(std::string(Buffer, 2), "ab");
  // Unlike the memory stream's table, these rows build on each other, starting at position 2 after
  // the read: 2 + 1 = 3, then 3 + 3 = 6, and the refused seeks stay there. The statuses differ
  // too: a target past the end is EFI_NOT_FOUND, and an offset from the end other than 0 is
  // EFI_UNSUPPORTED. Reordering the rows changes what they expect.
  struct Seek {
    INT64 Offset;
    UINT32 Whence;
    EFI_STATUS Status;
    UINT64 Position;
  } Seeks[] = {
      {1, FILE_SEEK_CURRENT, EFI_SUCCESS, 3},  {3, FILE_SEEK_CURRENT, EFI_SUCCESS, 6},
      {1, FILE_SEEK_CURRENT, EFI_NOT_FOUND, 6}, {7, FILE_SEEK_SET, EFI_NOT_FOUND, 6},
      {6, FILE_SEEK_SET, EFI_SUCCESS, 6},      {1, FILE_SEEK_END, EFI_UNSUPPORTED, 6},
      {0, FILE_SEEK_SET, EFI_SUCCESS, 0},      {0, FILE_SEEK_END, EFI_SUCCESS, 6},
      {4, FILE_SEEK_SET, EFI_SUCCESS, 4},      {0, 3, EFI_INVALID_PARAMETER, 4},
  };
  for (const Seek &C : Seeks) {
    EXPECT_EQ(FileStreamSeek(S, C.Offset, C.Whence), C.Status) << C.Offset << " " << C.Whence;
    EXPECT_EQ(S->File->Position, C.Position) << C.Offset << " " << C.Whence;
  }
  // The same mistake has two statuses: the stream answers EFI_INVALID_PARAMETER, the file object
  // below it EFI_NOT_FOUND.
  EXPECT_EQ(FileObjectSeek(S->File, 0, 7), EFI_NOT_FOUND) << "a file object's unknown whence";
  // The last accepted seek went to 4, so the two remaining bytes are read.
  EXPECT_EQ(FileStreamRead(S, Buffer, 2), 2u);
  EXPECT_EQ(std::string(Buffer, 2), "ef");
  EXPECT_EQ(FileStreamClose(S), EFI_SUCCESS);
  EXPECT_EQ(V.Drive(0)->Volume()->OpenFileCount(), 0u);
}

TEST_F(FileStreamTest, AShortEfiReadReturnsTheCountRead) {
  // The volume hands out at most three bytes per read, although the file holds ten.
  V.Contents[1].MaxReadSize = 3;
  V.Contents[1].AddFile("\\long.txt", {{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, false});
  FILE_STREAM *S = FileStreamOpenRead("file://long.txt");
  ASSERT_NE(S, nullptr);
  char Buffer[10] = {};
  // The request fits the file, so it is not refused, and the short count from the volume is passed
  // on.
  EXPECT_EQ(FileStreamRead(S, Buffer, 10), 3u);
  EXPECT_EQ(S->File->Position, 3u);
  EXPECT_EQ(FileStreamRead(S, Buffer, 3), 3u);
  EXPECT_EQ(std::string(Buffer, 3), "345") << "the next read goes on where the short one ended";
  // Six bytes are read and four remain, so the request is within the file and the limit of three
  // again decides the count.
  UINTN Count = 4;
  EXPECT_EQ(FileObjectRead(S->File, Buffer, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u);
  EXPECT_EQ(FileStreamClose(S), EFI_SUCCESS);
}

TEST_F(FileStreamTest, ASecondCloseIsRefusedAndFreesNothingTwice) {
  // A block that went back with its guards in place would pass their
  // check at a second close.
  int GuardedFrees = 0;
  // The observer sees each block as it is freed and looks for a guard word at every byte offset,
  // since it does not know where in the block the guards lie. The word is copied out because such
  // an offset may be unaligned.
  V.M.Memory().ObserveFrees([&](const uint8_t *Data, size_t Size) {
    for (size_t At = 0; At + sizeof(UINT32) <= Size; At++) {
      UINT32 Word;
      std::memcpy(&Word, Data + At, sizeof(Word));
      GuardedFrees += Word == FILE_OBJECT_LEADING_GUARD || Word == FILE_OBJECT_TRAILING_GUARD;
    }
  });
  FILE_OBJECT *File = FileOpenMapped("fs1:\\vol1.txt", EFI_FILE_MODE_READ);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(FileObjectClose(File), EFI_SUCCESS);
  EXPECT_EQ(GuardedFrees, 0) << "the guards are overwritten before the block is freed";
  // The count is taken after the first close, so a second release of the same memory would show as
  // a difference.
  size_t AfterClose = V.M.Memory().LiveCount();
  // The closed object is recognised by its guards, which no longer match. The size is reported as
  // 0 and the other calls return an error.
  EXPECT_EQ(FileObjectClose(File), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileObjectSize(File), 0u);
  UINTN Count = 1;
  char Byte;
  EXPECT_EQ(FileObjectRead(File, &Byte, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileObjectSeek(File, 0, FILE_SEEK_SET), EFI_INVALID_PARAMETER);
  EXPECT_EQ(V.M.Memory().LiveCount(), AfterClose);
  EXPECT_EQ(V.M.Memory().BadFreeCount(), 0u);
  EXPECT_EQ(V.M.Trace().FaultCount(), 0u) << "the file was closed once";
  // The observer refers to a local counter, so it is removed before that counter goes out of
  // scope.
  V.M.Memory().ObserveFrees(nullptr);
}

TEST_F(FileStreamTest, AFileObjectWithABrokenGuardIsRejectedAndNotTouched) {
  FILE_OBJECT *File = FileOpenMapped("fs2:\\vol2.txt", EFI_FILE_MODE_READ);
  ASSERT_NE(File, nullptr);
  // The guards are the 32-bit words directly before and directly after the object.
  UINT32 *Leading = reinterpret_cast<UINT32 *>(File) - 1;
  UINT32 *Trailing = reinterpret_cast<UINT32 *>(File + 1);
  EXPECT_EQ(*Leading, FILE_OBJECT_LEADING_GUARD);
  EXPECT_EQ(*Trailing, FILE_OBJECT_TRAILING_GUARD);
  // One guard is broken at a time, so a check that looked at just one of them would fail for the
  // other.
  for (UINT32 *Guard : {Leading, Trailing}) {
    UINT32 Kept = *Guard;
    *Guard = 0;
    EXPECT_EQ(FileObjectSize(File), 0u);
    EXPECT_EQ(FileObjectSeek(File, 0, FILE_SEEK_SET), EFI_INVALID_PARAMETER);
    UINTN Count = 1;
    char Byte;
    EXPECT_EQ(FileObjectRead(File, &Byte, &Count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(FileObjectClose(File), EFI_INVALID_PARAMETER);
    *Guard = Kept;
  }
  // With both guards restored the object works again, which shows that the refused calls, the
  // closes among them, released and changed nothing.
  EXPECT_EQ(FileObjectSize(File), 1u);
  EXPECT_EQ(FileObjectClose(File), EFI_SUCCESS);
}

TEST_F(FileStreamTest, ADriveAttachedAfterStartIsFoundByTheNextOpen) {
  EXPECT_EQ(Contents("file://late.png"), "(none)");
  sim::VolumeContents Late;
  Late.Label = "LATE";
  Late.AddFile("\\late.png", {{'L'}, false});
  // The drive arrives after a search has already run, so a list of volumes remembered from that
  // search would miss it. Detaching it must likewise take effect at the next open.
  ASSERT_EQ(V.Drives->Attach(Late), EFI_SUCCESS);
  EXPECT_EQ(Contents("file://late.png"), "L");
  ASSERT_EQ(V.Drives->Detach("LATE"), EFI_SUCCESS);
  EXPECT_EQ(Contents("file://late.png"), "(none)");
}

TEST_F(FileStreamTest, ThePortSkipsForwardFromWhereItIsAndRewinds) {
  V.Contents[0].AddFile("\\abc.txt", {{'a', 'b', 'c', 'd', 'e', 'f'}, false});
  RegisterFileStreamPort();
  // One name gives a file object stream and the other a memory stream, and both must behave alike
  // through the port.
  for (const char *Name : {"file://abc.txt", "DroidSans.ttf"}) {
    SCOPED_TRACE(Name);
    gfx::FileStream *File = gfx::FileStream::Open(Name);
    ASSERT_NE(File, nullptr);
    UINT8 First[2] = {};
    EXPECT_EQ(File->Read(First, 1), 1u);
    // One byte read and two skipped put the position at 3, so the next byte is the fourth: 'd' in
    // the file, gEmbeddedFont[3] in the font.
    EXPECT_EQ(File->Skip(2), 2u);
    EXPECT_EQ(File->Read(First + 1, 1), 1u);
    // A skip past the end moves nothing and returns 0, not the part that would have fitted.
    EXPECT_EQ(File->Skip(1u << 30), 0u) << "past the end";
    ASSERT_TRUE(File->Rewind());
    UINT8 Again = 0;
    EXPECT_EQ(File->Read(&Again, 1), 1u);
    EXPECT_EQ(Again, First[0]);
    if (Name[0] == 'f') {
      EXPECT_EQ(First[1], 'd');
      EXPECT_EQ(File->GetLength(), 6u);
    } else {
      EXPECT_EQ(First[1], gEmbeddedFont[3]);
      EXPECT_EQ(File->GetLength(), gEmbeddedFontSize);
    }
    File->Release();
  }
  // The port is global, so it is removed again and later tests start without one.
  gfx::RegisterFilePort(NULL);
}

}  // namespace
}  // namespace toolkit::testing
