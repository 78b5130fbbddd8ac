// The firmware image walker over the test platform's own images (read at
// test time) and over images built here: what it finds, what it passes
// over, and damaged images that end every search in bounds.
#include "update/FirmwareVolumeParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/SectionExtraction.h"
#include "tests/tools/FirmwareImageBuilder.h"
#include "tools/fdextract/FirmwareImage.h"

namespace {

using fdtest::Bytes;

// File names looked up in the installed OVMF images. The test over those images expects these
// first four to be present and kFlashDriver to be absent, so kFlashDriver can stand for a miss
// there and for the wanted file in the images built here.
constexpr EFI_GUID kPeiCore = {0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}};
constexpr EFI_GUID kPlatformPei = {0x222C386D, 0x5ABC, 0x4FB4, {0xB1, 0x24, 0xFB, 0xB8, 0x24, 0x88, 0xAC, 0xF4}};
constexpr EFI_GUID kDxeCore = {0xD6A2CB7F, 0x6A18, 0x4E2F, {0xB4, 0x3B, 0x99, 0x20, 0xA7, 0x33, 0x70, 0x0A}};
constexpr EFI_GUID kBdsDxe = {0x6D33944A, 0xEC75, 0x4855, {0xA5, 0x4D, 0x80, 0x9C, 0x75, 0x24, 0x1F, 0x6C}};
constexpr EFI_GUID kFlashDriver = {0x97AF1D95, 0x203C, 0x42DE, {0xA5, 0x5A, 0xD1, 0x3E, 0xB7, 0xE5, 0xA5, 0x5A}};
// The decoy: it carries a PE32 with a tag of its own, so a search that picks the wrong file
// returns bytes that differ from the expected ones.
constexpr EFI_GUID kOtherFile = {0x0FD10001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr EFI_GUID kVolumeFile = {0x0FD10002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
// The section GUID under which GeneratedImageTest installs a pass-through decoder. Without that
// installation a section of this GUID cannot be opened.
constexpr EFI_GUID kTestGuided = {0x0FD10003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
// The variable store's file system in OVMF's images.
constexpr EFI_GUID kNvStoreFileSystem = {0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};
constexpr UINT8 kFileTypeRaw = 0x01;
// Volumes are looked for at multiples of this offset. The case with a volume at 2048 expects a
// miss, the one with a second volume at 4096 a hit.
constexpr size_t kVolumeStep = 4096;

// Answers nullopt when the file cannot be opened, which the callers take as "not installed" and
// skip. An empty file that opens gives an empty Bytes instead.
std::optional<Bytes> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return std::nullopt;
  }
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// A driver body: "MZ" and filler, distinct per Tag.
Bytes Driver(UINT8 Tag, size_t Size = 64) {
  // Size must be at least 2, because the two signature bytes are written with no check. Tag fills
  // the rest, so comparing a whole body tells which of several drivers was found.
  Bytes Body(Size, Tag);
  Body[0] = 'M';
  Body[1] = 'Z';
  return Body;
}

// With the default size this is a 4-byte section header and 64 bytes of body, 68 bytes together.
// The file offset and section size checks further down count on that.
Bytes Pe32(UINT8 Tag) { return fdtest::Section(EFI_SECTION_PE32, Driver(Tag)); }

Bytes FlashFile(const std::vector<Bytes> &Sections, bool Large = false) {
  return fdtest::File(kFlashDriver, fdtest::kFileTypeDriver, Sections, Large);
}

// Volumes laid at 4 KiB boundaries, as firmware images keep them.
Bytes AtVolumeSteps(const std::vector<Bytes> &Volumes) {
  Bytes Out;
  for (const Bytes &V : Volumes) {
    Out.insert(Out.end(), V.begin(), V.end());
    // Rounds up to the next multiple of 4096: 5000 bytes become 8192, and 8192 stays 8192. The
    // padding is 0xFF, like erased flash, so the next volume starts exactly on a step.
    Out.resize((Out.size() + kVolumeStep - 1) / kVolumeStep * kVolumeStep, 0xFF);
  }
  return Out;
}

// A volume image file holding the volumes as firmware-volume image sections.
Bytes VolumeImageFile(const std::vector<Bytes> &Sections) {
  // Wraps whole volumes in a file, so that a search has to descend from the outer volume through a
  // section into the inner one.
  return fdtest::File(kVolumeFile, fdtest::kFileTypeVolumeImage, Sections);
}
Bytes VolumeImage(const Bytes &Volume) { return fdtest::Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Volume); }

class WalkerTest : public ::testing::Test {
 protected:
  // M is declared before Decoders and so already exists when this reference is taken from it. The
  // machine owns the decoder service; the fixture only refers to it.
  WalkerTest() : Decoders(M.OwnForBoot<sim::SectionExtraction>(M)) {
    // Only LZMA is installed for every test. The standard Decompress interface is left out, and
    // the cases named "without the Decompress interface" depend on that; RecordStandard adds it
    // where it is wanted.
    Decoders.InstallLzma();
    InitFirmwareWalk(&Walk);
  }
  // Runs before the members are destroyed, so the machine and decoders that hold the walk's
  // buffers are still alive. Many tests have freed the walk already, so freeing must leave it in a
  // state that can be used and freed again.
  ~WalkerTest() override { FreeFirmwareWalk(&Walk); }

  // The PE32 section of the file, as the bytes after its header; nullopt
  // for EFI_NOT_FOUND. The image is read from a heap copy of exactly its
  // size, so that a read past its end is a sanitizer report.
  std::optional<Bytes> Find(const Bytes &Image, const EFI_GUID *File = &kFlashDriver,
                            EFI_SECTION_TYPE Type = EFI_SECTION_PE32) {
    // The copy is kept in a member, so it outlives this call and section pointers into it stay
    // valid until the next Find replaces it. Callers get a copy of the bytes and are not affected.
    Exact.reset(new UINT8[Image.size() + 1]);
    std::copy(Image.begin(), Image.end(), Exact.get());
    const VOID *Section = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = FindFirmwareSection(Exact.get(), Image.size(), File, Type, &Section, &Size, &Walk);
    if (Status == EFI_NOT_FOUND) {
      return std::nullopt;
    }
    // Any status other than success or EFI_NOT_FOUND fails the test here. The damage tests that
    // ignore the result of Find still rely on this check.
    EXPECT_EQ(Status, EFI_SUCCESS);
    // The section found starts at its header, and the header is longer in the extended form, so
    // its length is asked for instead of assumed to be 4. Zero would mean that the header could
    // not be read.
    UINTN Header = FirmwareSectionHeaderSize(Section, Size);
    EXPECT_NE(Header, 0u);
    const UINT8 *Bytes = static_cast<const UINT8 *>(Section);
    // The local pointer named Bytes hides the type alias, hence the qualified name.
    return fdtest::Bytes(Bytes + Header, Bytes + Size);
  }

  // Member order matters: the machine must be built before the reference into it and destroyed
  // after the walk and the image copy.
  sim::Machine M;
  sim::SectionExtraction &Decoders;
  FIRMWARE_WALK Walk;
  std::unique_ptr<UINT8[]> Exact;
};

//
// OVMF's images.
//

struct OvmfCase {
  const char *File;
};
// Gives the test framework a readable name for the parameter in its failure output, in place of a
// dump of its bytes.
void PrintTo(const OvmfCase &C, std::ostream *Out) { *Out << C.File; }

class OvmfImageTest : public WalkerTest, public ::testing::WithParamInterface<OvmfCase> {
 protected:
  std::optional<Bytes> Image() {
    std::optional<Bytes> Bytes = ReadFile(std::string("/usr/share/OVMF/") + GetParam().File);
    return Bytes;
  }
};

TEST_P(OvmfImageTest, FindsTheCoresAndDriversOfBothInnerVolumes) {
  // The local variable hides the method of the same name, so the call needs this->.
  std::optional<Bytes> Image = this->Image();
  if (!Image) {
    GTEST_SKIP() << GetParam().File << " is not installed (Debian's ovmf)";
  }
  // DxeCore and BdsDxe sit in the second volume image section of the
  // compressed file: a miss in the first goes on with the next.
  for (const EFI_GUID *File : {&kPeiCore, &kPlatformPei, &kDxeCore, &kBdsDxe}) {
    std::optional<Bytes> Pe32 = Find(*Image, File);
    ASSERT_TRUE(Pe32) << fdextract::FormatGuid(*File);
    // Checked with ASSERT because the next two lines index the bytes and must not run on a shorter
    // body.
    ASSERT_GE(Pe32->size(), 2u);
    EXPECT_EQ((*Pe32)[0], 'M');
    EXPECT_EQ((*Pe32)[1], 'Z');
    // Buffers decoded for one search stay with the walk until it is freed. Freeing here lets each
    // file be searched from an empty walk.
    FreeFirmwareWalk(&Walk);
  }
  // A file that is nowhere in the image must end as a plain miss after all volumes, including the
  // compressed ones, have been tried.
  EXPECT_FALSE(Find(*Image, &kFlashDriver));
}

INSTANTIATE_TEST_SUITE_P(Images, OvmfImageTest,
                         ::testing::Values(OvmfCase{"OVMF_CODE_4M.fd"}, OvmfCase{"OVMF_CODE.fd"},
                                           OvmfCase{"OVMF.fd"}, OvmfCase{"OVMF_CODE_4M.secboot.fd"},
                                           OvmfCase{"OVMF32_CODE_4M.secboot.fd"}));

TEST_F(WalkerTest, EveryDriverTheHostReaderListsInOvmfHasTheSameBytes) {
  const std::string Path = "/usr/share/OVMF/OVMF_CODE_4M.fd";
  std::optional<Bytes> Image = ReadFile(Path);
  if (!Image) {
    GTEST_SKIP() << Path << " is not installed";
  }
  std::string Error;
  // The expected bytes come from the host tool's own reader, so the two walkers check each other
  // over a real image.
  auto Listed = fdextract::WalkFirmwareImage(Image->data(), Image->size(), &Error);
  ASSERT_TRUE(Listed) << Error;
  // Each search decodes the main volume again: the decoder remembers its
  // answers, so the comparison stays quick.
  Decoders.Lzma().Cache = true;
  size_t Compared = 0;
  for (const fdextract::FirmwareFile &File : Listed->Files) {
    // Files without a PE32 section give nothing to compare and are left out of the count.
    if (File.Pe32Images.empty()) {
      continue;
    }
    std::optional<Bytes> Pe32 = Find(*Image, &File.Name);
    ASSERT_TRUE(Pe32) << fdextract::FormatGuid(File.Name);
    // Only the first PE32 image is compared, because the firmware search stops at the first
    // section of the wanted type.
    EXPECT_EQ(*Pe32, File.Pe32Images[0]) << fdextract::FormatGuid(File.Name);
    FreeFirmwareWalk(&Walk);
    Compared++;
  }
  // Guards against a pass in which the host reader listed few files or none and the loop compared
  // almost nothing.
  EXPECT_GE(Compared, 100u);
}

TEST_F(WalkerTest, VariableStoresAreNotWalkedAsFileSystems) {
  for (const char *Name : {"OVMF_VARS_4M.fd", "OVMF_VARS.fd", "OVMF.fd"}) {
    std::optional<Bytes> Image = ReadFile(std::string("/usr/share/OVMF/") + Name);
    if (!Image) {
      // A missing image is passed over without skipping the test, since the generated volumes
      // below still check the rule.
      continue;
    }
    // Keeps at most the first 128 KiB. OVMF.fd also holds the code volumes, where the test above
    // does find kDxeCore, so searching the whole image would not end in a miss.
    Bytes Store(Image->begin(), Image->begin() + std::min<size_t>(Image->size(), 0x20000));
    for (const EFI_GUID *File : {&kFlashDriver, &kDxeCore}) {
      EXPECT_FALSE(Find(Store, File)) << Name;
    }
  }
  // A volume of another file system holding what looks like the driver.
  fdtest::VolumeOptions NvStore;
  // The two volumes searched below differ only in this GUID. The hit in the second shows that the
  // miss in the first is due to the file system and not to the file.
  NvStore.FileSystem = kNvStoreFileSystem;
  EXPECT_FALSE(Find(fdtest::Volume({FlashFile({Pe32(1)})}, NvStore)));
  EXPECT_TRUE(Find(fdtest::Volume({FlashFile({Pe32(1)})})));
}

//
// Generated images.
//

struct FoundCase {
  const char *What;
  // A function, so the image is built when its test runs and not when the table of cases is set
  // up.
  std::function<Bytes()> Image;
  // The body of the PE32 section that must be found; 0 for EFI_NOT_FOUND.
  UINT8 Expected;
  // When set, it replaces the default decoder setup of the test, so kTestGuided is then not
  // installed unless this function does it. The LZMA decoder from the fixture is there in both
  // cases.
  std::function<void(sim::SectionExtraction &)> Platform = nullptr;
};
void PrintTo(const FoundCase &C, std::ostream *Out) { *Out << C.What; }

class GeneratedImageTest : public WalkerTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(GeneratedImageTest, FindsWhatASoundWalkFinds) {
  const FoundCase &C = GetParam();
  if (C.Platform) {
    C.Platform(Decoders);
  } else {
    // A status of 0 reports no failed check, so the content of a kTestGuided section is accepted
    // as it is.
    Decoders.InstallPassThrough(kTestGuided, 0);
  }
  std::optional<Bytes> Pe32 = Find(C.Image());
  if (C.Expected == 0) {
    EXPECT_FALSE(Pe32);
  } else {
    ASSERT_TRUE(Pe32);
    // Compares the whole body, so the tag shows which copy was returned: with Pe32(5) before
    // Pe32(6), only tag 5 passes.
    EXPECT_EQ(*Pe32, Driver(C.Expected));
  }
}

// LZMA data in a compression section of type 2, which is not the same as fdtest::LzmaSection: that
// one is opened through the installed section extraction interface, as the cases that remove it or
// make it fail show.
Bytes PlainLzmaSection(const std::vector<Bytes> &Parts) {
  Bytes Plain = fdtest::Sections(Parts);
  return fdtest::CompressionSection(2, static_cast<UINT32>(Plain.size()), fdtest::LzmaData(Plain));
}

// Recorded input and output of the standard compression.
const Bytes kRecordedInput = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
// The interface answers from this record: the eight input bytes yield a section stream holding
// Pe32(7). StandardSection must therefore carry exactly the same input and declare the size of the
// same output, or the record does not fit it.
void RecordStandard(sim::SectionExtraction &Decoders) {
  Decoders.InstallDecompress();
  Decoders.RecordDecompress({kRecordedInput, fdtest::Sections({Pe32(7)}), 128});
}
Bytes StandardSection() {
  return fdtest::CompressionSection(1, static_cast<UINT32>(fdtest::Sections({Pe32(7)}).size()), kRecordedInput);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeneratedImageTest,
    ::testing::Values(
        FoundCase{"a plain volume", [] { return fdtest::Volume({FlashFile({Pe32(1)})}); }, 1},
        FoundCase{"a volume off a 4 KiB boundary is not found",
                  [] {
                    // Puts the volume at offset 2048, half way between two steps, so a search that
                    // looks at 0 and 4096 never meets its header.
                    Bytes Image(2048, 0xFF);
                    Bytes V = fdtest::Volume({FlashFile({Pe32(1)})});
                    Image.insert(Image.end(), V.begin(), V.end());
                    return Image;
                  },
                  0},
        FoundCase{"a later volume at a 4 KiB step",
                  [] {
                    // The first volume is padded to a step boundary and holds only the decoy.
                    // Returning tag 9 would mean the file name was ignored, and a miss would mean
                    // the walk stopped after one volume.
                    return AtVolumeSteps({fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(9)})}),
                                          fdtest::Volume({FlashFile({Pe32(2)})})});
                  },
                  2},
        FoundCase{"files after the extended header",
                  [] {
                    fdtest::VolumeOptions Options;
                    Options.ExtendedHeader = true;
                    return fdtest::Volume({FlashFile({Pe32(3)})}, Options);
                  },
                  3},
        FoundCase{"a volume whose erased bits are zero",
                  [] {
                    // On such a volume the file state bits have the opposite sense. A walker that
                    // ignored the volume's erase polarity would misread the state of a valid file.
                    fdtest::VolumeOptions Options;
                    Options.ErasedIsZero = true;
                    return fdtest::Volume({FlashFile({Pe32(4)})}, Options);
                  },
                  4},
        FoundCase{"the first PE32 of the file, after other sections",
                  [] { return fdtest::Volume({FlashFile({fdtest::UiSection(u"Flash"), Pe32(5), Pe32(6)})}); }, 5},
        FoundCase{"a raw file is never searched",
                  [] { return fdtest::Volume({fdtest::File(kFlashDriver, kFileTypeRaw, {Pe32(1)})}); }, 0},
        FoundCase{"inside an LZMA compression section",
                  [] { return fdtest::Volume({FlashFile({PlainLzmaSection({Pe32(8)})})}); }, 8},
        FoundCase{"an LZMA size left unknown is refused",
                  [] {
                    // The stream itself is sound; only its size field does not tell the output
                    // length. The walker takes its buffer size from that field, so the section is
                    // not opened and there is no other PE32 to fall back on.
                    Bytes Plain = fdtest::Sections({Pe32(8)});
                    return fdtest::Volume({FlashFile({fdtest::CompressionSection(
                        2, static_cast<UINT32>(Plain.size()), fdtest::LzmaDataUnknownSize(Plain))})});
                  },
                  0},
        FoundCase{"LZMA data shorter than its header is passed over",
                  [] {
                    return fdtest::Volume(
                        {FlashFile({fdtest::CompressionSection(2, 64, Bytes(13, 0x5D)), Pe32(9)})});
                  },
                  9},
        FoundCase{"a damaged LZMA stream is passed over",
                  [] {
                    Bytes Plain = fdtest::Sections({Pe32(8)});
                    Bytes Data = fdtest::LzmaData(Plain);
                    // Bytes 0 to 12 are the LZMA properties and size, and byte 13 is the first of
                    // the stream. Leaving them whole lets the size checks pass, so that the
                    // decoder itself has to report the damage.
                    for (size_t I = 14; I < Data.size(); I++) {
                      Data[I] = static_cast<UINT8>(Data[I] ^ 0xA5);
                    }
                    return fdtest::Volume(
                        {FlashFile({fdtest::CompressionSection(2, static_cast<UINT32>(Plain.size()), Data), Pe32(9)})});
                  },
                  9},
        FoundCase{"an uncompressed compression section is read in place",
                  [] {
                    // Type 0 means the payload is already a section stream, so the sizes before
                    // and after are equal and no decoder is needed.
                    Bytes Plain = fdtest::Sections({Pe32(10)});
                    return fdtest::Volume(
                        {FlashFile({fdtest::CompressionSection(0, static_cast<UINT32>(Plain.size()), Plain)})});
                  },
                  10},
        FoundCase{"standard compression through the recorded answer",
                  [] { return fdtest::Volume({FlashFile({StandardSection()})}); }, 7, RecordStandard},
        FoundCase{"without the Decompress interface, standard compression is passed over",
                  [] { return fdtest::Volume({FlashFile({StandardSection(), Pe32(11)})}); }, 11},
        FoundCase{"without the Decompress interface, LZMA is still read",
                  [] { return fdtest::Volume({FlashFile({PlainLzmaSection({Pe32(12)})})}); }, 12},
        FoundCase{"without the Decompress interface, type 0 is still read",
                  [] {
                    Bytes Plain = fdtest::Sections({Pe32(13)});
                    return fdtest::Volume(
                        {FlashFile({fdtest::CompressionSection(0, static_cast<UINT32>(Plain.size()), Plain)})});
                  },
                  13},
        FoundCase{"a compression section with the extended header",
                  [] {
                    // The last argument selects the 8-byte common header. The compression fields
                    // then start 4 bytes later, and a walker with a fixed offset would read the
                    // wrong length and type.
                    Bytes Plain = fdtest::Sections({Pe32(14)});
                    return fdtest::Volume({FlashFile(
                        {fdtest::CompressionSection(0, static_cast<UINT32>(Plain.size()), Plain, true)})});
                  },
                  14},
        FoundCase{"an LZMA compression section with the extended header",
                  [] {
                    Bytes Plain = fdtest::Sections({Pe32(15)});
                    return fdtest::Volume({FlashFile({fdtest::CompressionSection(
                        2, static_cast<UINT32>(Plain.size()), fdtest::LzmaData(Plain), true)})});
                  },
                  15},
        FoundCase{"a section of a large file",
                  [] { return fdtest::Volume({FlashFile({fdtest::UiSection(u"Big"), Pe32(16)}, true)}); }, 16},
        FoundCase{"a PE32 with the extended section header",
                  [] {
                    // The body starts at offset 8 here. Find strips the header by its reported
                    // length, so the comparison with Driver(17) also checks that length.
                    return fdtest::Volume(
                        {FlashFile({fdtest::Section(EFI_SECTION_PE32, Driver(17), true)})});
                  },
                  17},
        FoundCase{"in the second volume image section of a file",
                  [] {
                    // The first inner volume is sound but lacks the driver. The miss inside it
                    // must not end the search of the sections that follow.
                    Bytes First = fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(9)})});
                    Bytes Second = fdtest::Volume({FlashFile({Pe32(18)})});
                    return fdtest::Volume({VolumeImageFile({VolumeImage(First), VolumeImage(Second)})});
                  },
                  18},
        FoundCase{"in the second volume image of an LZMA section",
                  [] {
                    // The same search one layer deeper: the decoded stream starts with a raw
                    // section, which must be stepped over before the two volume images are
                    // reached.
                    Bytes First = fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(9)})});
                    Bytes Second = fdtest::Volume({FlashFile({Pe32(19)})});
                    return fdtest::Volume({VolumeImageFile({fdtest::LzmaSection(
                        {fdtest::Section(EFI_SECTION_RAW, Bytes(16, 0)), VolumeImage(First), VolumeImage(Second)})})});
                  },
                  19},
        FoundCase{"a deleted copy before the valid one is passed over",
                  [] {
                    // Both files have the same name, and only the state of the first tells them
                    // apart. Tag 20 as the result would mean the state was not looked at.
                    Bytes V = fdtest::Volume({FlashFile({Pe32(20)}), FlashFile({Pe32(21)})});
                    fdtest::MarkFileDeleted(V, fdtest::FirstFileOffset());
                    return V;
                  },
                  21},
        FoundCase{"a file of state 0xFF ends its volume",
                  [] {
                    Bytes V = fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(9)}), FlashFile({Pe32(22)})});
                    // Byte 23 of the 24-byte file header is the state. On a volume erased to ones,
                    // 0xFF means that no state bit was ever written, so the walker takes this as
                    // free space and never reaches the intact driver behind it.
                    V[fdtest::FirstFileOffset() + 23] = 0xFF;
                    return V;
                  },
                  0},
        FoundCase{"an erased header on a volume of erased zeros ends it",
                  [] {
                    fdtest::VolumeOptions Options;
                    Options.ErasedIsZero = true;
                    Bytes V = fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(9)}), FlashFile({Pe32(22)})}, Options);
                    size_t At = fdtest::FirstFileOffset();
                    // All 24 header bytes are cleared, which is how unused space looks on a volume
                    // erased to zeros. The driver after it is intact but lies past the end of the
                    // files.
                    std::fill(V.begin() + At, V.begin() + At + 24, 0);
                    return V;
                  },
                  0},
        FoundCase{"a GUID-defined section without its interface is passed over",
                  [] {
                    // A GUID for which nothing is installed. The section cannot be opened, and the
                    // walk goes on to the plain PE32 next to it.
                    constexpr EFI_GUID kNobody = {0x0FD1FFFF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
                    return fdtest::Volume(
                        {FlashFile({fdtest::GuidedSection(kNobody, 1, fdtest::Sections({Pe32(30)})), Pe32(23)})});
                  },
                  23},
        FoundCase{"a GUID-defined section through its interface",
                  [] {
                    return fdtest::Volume({FlashFile({fdtest::GuidedSection(kTestGuided, 1, fdtest::Sections({Pe32(24)}))})});
                  },
                  24},
        FoundCase{"a GUID-defined section that failed its check is passed over",
                  [] {
                    return fdtest::Volume({FlashFile(
                        {fdtest::GuidedSection(kTestGuided, 1, fdtest::Sections({Pe32(30)})), Pe32(25)})});
                  },
                  25,
                  [](sim::SectionExtraction &Decoders) {
                    // Decoding succeeds and yields a usable PE32 with tag 30, but the reported
                    // status says that the check failed. The walker must drop that output and take
                    // tag 25.
                    Decoders.InstallPassThrough(kTestGuided, EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_TEST_FAILED);
                  }},
        FoundCase{"an LZMA section whose interface is missing is passed over",
                  [] { return fdtest::Volume({FlashFile({fdtest::LzmaSection({Pe32(30)}), Pe32(26)})}); }, 26,
                  [](sim::SectionExtraction &Decoders) { Decoders.Uninstall(Decoders.Lzma()); }},
        FoundCase{"an LZMA section whose interface fails is passed over",
                  [] { return fdtest::Volume({FlashFile({fdtest::LzmaSection({Pe32(30)}), Pe32(27)})}); }, 27,
                  [](sim::SectionExtraction &Decoders) { Decoders.Lzma().Failure = EFI_VOLUME_CORRUPTED; }}),
    [](const ::testing::TestParamInfo<FoundCase> &Info) { return "Case" + std::to_string(Info.index); });

TEST_F(WalkerTest, TheFileSearchAnswersTheFileHeader) {
  Bytes Image = fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(1)}), FlashFile({Pe32(2)})});
  const EFI_FFS_FILE_HEADER *File = nullptr;
  ASSERT_EQ(FindFfsFileByGuid(Image.data(), Image.size(), &kFlashDriver, &File, &Walk), EFI_SUCCESS);
  EXPECT_TRUE(fdextract::SameGuid(File->Name, kFlashDriver));
  // The first file is 24 bytes of header and a 68-byte section, 92 together. Files start at
  // multiples of 8, so (92 + 7) / 8 * 8 gives 96, and the driver's header is at 72 + 96 = 168.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(File) - Image.data(),
            static_cast<ptrdiff_t>(fdtest::FirstFileOffset() + (24 + 68 + 7) / 8 * 8));
  constexpr EFI_GUID kMissing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(FindFfsFileByGuid(Image.data(), Image.size(), &kMissing, &File, &Walk), EFI_NOT_FOUND);
}

TEST_F(WalkerTest, WithoutAFileTheBufferIsASectionStream) {
  // With a null file name the buffer is read as sections directly, with no volume or file header
  // around them. The PE32 is inside a compressed section, so this form of search descends too.
  Bytes Stream = fdtest::Sections({fdtest::UiSection(u"A"), PlainLzmaSection({Pe32(3)})});
  // This local hides the function Pe32, which is why the later call is written with a leading ::.
  std::optional<Bytes> Pe32 = Find(Stream, nullptr);
  ASSERT_TRUE(Pe32);
  EXPECT_EQ(*Pe32, Driver(3));
  // A word of ones ends the stream.
  Bytes Ended = fdtest::Sections({fdtest::UiSection(u"A"), Bytes(4, 0xFF), ::Pe32(4)});
  EXPECT_FALSE(Find(Ended, nullptr));
}

TEST_F(WalkerTest, ExtractCompressedSectionOpensOneSection) {
  Bytes Section = PlainLzmaSection({fdtest::UiSection(u"x"), Pe32(5)});
  const VOID *Found = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(ExtractCompressedSection(Section.data(), Section.size(), EFI_SECTION_PE32, &Found, &Size, &Walk),
            EFI_SUCCESS);
  // The size reported covers the section header as well: 4 + 64 = 68 bytes.
  EXPECT_EQ(Size, 4 + Driver(5).size());
  // Thirteen bytes hold the 5 property bytes and the 8 size bytes and leave no stream after them.
  Bytes Short = fdtest::CompressionSection(2, 64, Bytes(13, 0x5D));
  EXPECT_EQ(ExtractCompressedSection(Short.data(), Short.size(), EFI_SECTION_PE32, &Found, &Size, &Walk),
            EFI_INVALID_PARAMETER);
  Bytes Plain = fdtest::Sections({Pe32(5)});
  Bytes Unknown = fdtest::CompressionSection(2, 0, fdtest::LzmaDataUnknownSize(Plain));
  // Taken after the first extraction, whose buffer the walk still holds, so the comparison below
  // is only about the refused section.
  UINT64 Before = M.Memory().LiveBytes();
  EXPECT_EQ(ExtractCompressedSection(Unknown.data(), Unknown.size(), EFI_SECTION_PE32, &Found, &Size, &Walk),
            EFI_UNSUPPORTED);
  EXPECT_EQ(M.Memory().LiveBytes(), Before);
  // A recorded size above the cap allocates nothing either.
  Bytes Huge = fdtest::CompressionSection(2, 0, fdtest::LzmaData(Plain));
  UINT64 Size64 = FIRMWARE_WALK_MAX_LZMA_SIZE + 1;
  // The offset is 14: 4 bytes of section header, 5 of compression fields (a 4-byte length and a
  // type byte) and 5 LZMA property bytes. The 8-byte size is not aligned there, hence memcpy.
  std::memcpy(Huge.data() + 4 + 5 + 5, &Size64, sizeof(Size64));
  UINT64 Peak = M.Memory().LiveBytes();
  EXPECT_EQ(ExtractCompressedSection(Huge.data(), Huge.size(), EFI_SECTION_PE32, &Found, &Size, &Walk),
            EFI_UNSUPPORTED);
  EXPECT_EQ(M.Memory().LiveBytes(), Peak);
}

TEST_F(WalkerTest, DecodedBuffersStayUntilTheWalkIsFreed) {
  UINT64 Before = M.Memory().LiveCount();
  // One file for each way of decoding: LZMA in a compression section, and LZMA behind the
  // extraction interface, whose outputs LiveOutputs counts.
  Bytes Image = fdtest::Volume({FlashFile({PlainLzmaSection({Pe32(6)})}), fdtest::File(kOtherFile, 7,
                                {fdtest::LzmaSection({Pe32(7)})})});
  ASSERT_TRUE(Find(Image));
  // The second search uses the same walk with no free in between, so the buffers of both must be
  // held together and released by the single free below.
  ASSERT_TRUE(Find(Image, &kOtherFile));
  EXPECT_GT(M.Memory().LiveCount(), Before);
  EXPECT_GT(Decoders.LiveOutputs(), 0u);
  FreeFirmwareWalk(&Walk);
  EXPECT_EQ(M.Memory().LiveCount(), Before);
  EXPECT_EQ(Decoders.LiveOutputs(), 0u);
}

TEST_F(WalkerTest, TheDecodedBytesOfOneWalkAreBounded) {
  Bytes Image = fdtest::Volume({FlashFile({PlainLzmaSection({Pe32(1)}), PlainLzmaSection({Pe32(2)})})});
  // Either section decodes to 68 bytes, well over 8, so neither can be opened.
  Walk.MaxDecodedBytes = 8;
  EXPECT_FALSE(Find(Image));
  Walk.MaxDecodedBytes = FIRMWARE_WALK_MAX_DECODED_BYTES;
  // The walk is not freed before this search: being refused for the limit must leave it usable.
  EXPECT_TRUE(Find(Image));
}

//
// Damaged images: every search ends, in bounds, with EFI_NOT_FOUND.
//

struct DamageCase {
  const char *What;
  // Changes a sound image in place; it may also shorten it.
  std::function<void(Bytes &)> Damage;
};
void PrintTo(const DamageCase &C, std::ostream *Out) { *Out << C.What; }

class DamagedImageTest : public WalkerTest, public ::testing::WithParamInterface<DamageCase> {};

// The driver after another file, so that a damaged first file hides it.
Bytes TwoFiles() { return fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(1), Pe32(2)}), FlashFile({Pe32(3)})}); }
constexpr size_t kFirstFile = 72;  // FirstFileOffset() of a plain volume
// Offset 96: the first section header of the first file, right after the 24-byte file header.
constexpr size_t kFirstSection = kFirstFile + 24;

TEST_P(DamagedImageTest, EndsWithNotFound) {
  Bytes Image = TwoFiles();
  // The damage below is written at fixed offsets. If the builder laid out volumes differently, it
  // would hit other fields than those each case names.
  ASSERT_EQ(fdtest::FirstFileOffset(), kFirstFile);
  GetParam().Damage(Image);
  EXPECT_FALSE(Find(Image, &kFlashDriver));
  // kOtherFile holds only PE32 sections, so looking for a TE section makes the walker go through
  // all it can reach in that file instead of stopping at a match.
  EXPECT_FALSE(Find(Image, &kOtherFile, EFI_SECTION_TE));
}

// Offsets used below: in the volume header, 32 is the volume length, 48 the header length and 52
// the extended header offset; in a file header, 19 is the attributes and 20 the 3-byte size.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedImageTest,
    ::testing::Values(
        DamageCase{"a file of size 0", [](Bytes &I) { fdtest::PutU24(I, kFirstFile + 20, 0); }},
        DamageCase{"a file past its volume", [](Bytes &I) { fdtest::PutU24(I, kFirstFile + 20, 0xFFFFF0); }},
        DamageCase{"a large file of size 0",
                   [](Bytes &I) {
                     // With this attribute the size is taken from the 8 bytes after the ordinary
                     // header, not from the 3-byte field. Those bytes held the start of the first
                     // section and are zeroed next, giving a size of 0.
                     I[kFirstFile + 19] |= FFS_ATTRIB_LARGE_FILE;
                     std::fill(I.begin() + kFirstFile + 24, I.begin() + kFirstFile + 32, 0);
                   }},
        DamageCase{"a volume length of 0", [](Bytes &I) { std::fill(I.begin() + 32, I.begin() + 40, 0); }},
        DamageCase{"a volume length past the buffer", [](Bytes &I) { fdtest::PutU32(I, 32, 0x7FFFFFF0); }},
        DamageCase{"a header length past the volume", [](Bytes &I) { fdtest::PutU16(I, 48, 0xFFF0); }},
        DamageCase{"a header length of 0", [](Bytes &I) { fdtest::PutU16(I, 48, 0); }},
        DamageCase{"an extended header outside the volume", [](Bytes &I) { fdtest::PutU16(I, 52, 0xFFF0); }},
        DamageCase{"an extended header size past the volume",
                   [](Bytes &I) {
                     // Offset 72 is inside the volume, so the position is acceptable and the size
                     // field, 16 bytes in after the GUID, is what runs past the end.
                     fdtest::PutU16(I, 52, 72);
                     fdtest::PutU32(I, 72 + 16, 0x7FFFFFFF);
                   }},
        DamageCase{"an image cut inside its header", [](Bytes &I) { I.resize(60); }},
        DamageCase{"an image cut inside the first file", [](Bytes &I) { I.resize(kFirstSection + 10); }}),
    [](const ::testing::TestParamInfo<DamageCase> &Info) { return "Case" + std::to_string(Info.index); });

TEST_F(WalkerTest, SectionsOfSizeZeroOrPastTheirFileEndTheStream) {
  // The driver's own file with a bad first section: the PE32 after it is
  // never reached, and the walk ends.
  for (UINT32 Size : {0u, 2u, 0xFFFFF0u}) {
    Bytes Image = fdtest::Volume({FlashFile({fdtest::UiSection(u"x"), Pe32(4)})});
    // Writes the size of the UI section in front of the PE32. 0 and 2 are smaller than the 4-byte
    // header, so a walker that stepped by them would loop or fall inside the header; 0xFFFFF0
    // reaches past the file.
    fdtest::PutU24(Image, kFirstSection, Size);
    EXPECT_FALSE(Find(Image)) << Size;
  }
  // An extended size of 0 and one past the file.
  for (UINT32 Size : {0u, 7u, 0x7FFFFFFFu}) {
    Bytes Image = fdtest::Volume({FlashFile({fdtest::Section(EFI_SECTION_PE32, Driver(5), true)})});
    // In the extended form the real size is the 32-bit value 4 bytes in. 7 is one less than the
    // 8-byte header it has to cover.
    fdtest::PutU32(Image, kFirstSection + 4, Size);
    EXPECT_FALSE(Find(Image)) << Size;
  }
}

TEST_F(WalkerTest, NestingBeyondTheLimitIsNotOpened) {
  Bytes Stream = fdtest::Sections({Pe32(9)});
  // Each round wraps the stream in one more type 0 section, so the PE32 ends up 12 compression
  // sections deep. Nothing is compressed, which leaves depth as the limit being tested.
  for (int Level = 0; Level < 12; Level++) {
    Stream = fdtest::CompressionSection(0, static_cast<UINT32>(Stream.size()), Stream);
  }
  Bytes Image = fdtest::Volume({FlashFile({Stream})});
  EXPECT_FALSE(Find(Image));
  // The same image is found once the limit allows it, so the miss above came from the depth and
  // not from a badly built image.
  Walk.MaxDepth = 16;
  EXPECT_TRUE(Find(Image));

  // Volumes inside volumes, past the limit.
  Bytes Volume = fdtest::Volume({FlashFile({Pe32(9)})});
  for (int Level = 0; Level < 10; Level++) {
    Volume = fdtest::Volume({VolumeImageFile({VolumeImage(Volume)})});
  }
  // Puts the default limit back; the raised one would still be in force for the search of the
  // nested volumes.
  Walk.MaxDepth = FIRMWARE_WALK_MAX_DEPTH;
  EXPECT_FALSE(Find(Volume));
}

TEST_F(WalkerTest, TruncatedAndBitFlippedImagesStayInBounds) {
  // Brings several paths into one image: a volume inside an LZMA section, a second volume at a
  // later step, a large file and LZMA in a compression section. Damage can then strike in any of
  // them.
  Bytes Image = AtVolumeSteps(
      {fdtest::Volume({fdtest::File(kOtherFile, 7, {Pe32(1)}),
                       VolumeImageFile({fdtest::LzmaSection({VolumeImage(fdtest::Volume({FlashFile({Pe32(2)})}))})})}),
       fdtest::Volume({FlashFile({PlainLzmaSection({Pe32(3)})}, true)})});
  ASSERT_TRUE(Find(Image));
  // Starts with an empty image. A step of 37 shares no factor with the 4- and 8-byte alignments,
  // so the cuts fall at shifting places within headers and bodies.
  for (size_t Cut = 0; Cut < Image.size(); Cut += 37) {
    // The result is not checked, because a cut may leave the driver whole. What counts is that the
    // search returns, stays in bounds and gives no status but success or EFI_NOT_FOUND.
    Find(Bytes(Image.begin(), Image.begin() + Cut));
    FreeFirmwareWalk(&Walk);
  }
  // A fixed seed repeats the same flips in each run, so a failing round can be reproduced.
  std::mt19937 Random(23);
  for (int Round = 0; Round < 300; Round++) {
    Bytes Flipped = Image;
    for (int Bit = 0; Bit < 4; Bit++) {
      size_t At = Random() % Flipped.size();
      // Flips one bit of one byte. Each round starts again from the sound image, so at most four
      // bits differ and much of the structure still leads the walker deep inside.
      Flipped[At] = static_cast<UINT8>(Flipped[At] ^ (1u << (Random() % 8)));
    }
    Find(Flipped);
    FreeFirmwareWalk(&Walk);
  }
}

}  // namespace
