// The image reader and the package scan over images built here: the walk
// finds drivers behind every kind of header and inside LZMA-compressed
// volumes, and damaged images give errors without reading past their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/FirmwareImageBuilder.h"
#include "tools/fdextract/FirmwareImage.h"
#include "tools/fdextract/HiiPackageScan.h"
#include "tools/hii/StringPackageBuilder.h"

namespace fdtest {
namespace {

using fdextract::FirmwareFile;
using fdextract::FirmwareImage;

constexpr EFI_GUID kOuterDriver = {0x0FD00001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr EFI_GUID kInnerDriver = {0x0FD00002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
constexpr EFI_GUID kVolumeFile = {0x0FD00003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
constexpr EFI_GUID kFormSet = {0x0FD00010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x10}};
constexpr EFI_GUID kPlatformSetupClass = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

// Each call builds the same bytes, so a test can compare what the scan found with a fresh call.
Bytes Strings() { return hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Add(2, u"Demo").Build(); }

// The pointer points into Image.Files and holds only as long as that image does. Of several files
// with the same name the first is returned, and a missing one gives null.
const FirmwareFile *FindFile(const FirmwareImage &Image, const EFI_GUID &Name) {
  for (const FirmwareFile &File : Image.Files) {
    if (fdextract::SameGuid(File.Name, Name)) {
      return &File;
    }
  }
  return nullptr;
}

// Where the walk reads, the bytes end: a heap copy of exactly that size,
// so that a read past the end is a sanitizer report.
std::optional<FirmwareImage> Walk(const Bytes &Image, std::string *Error, const fdextract::WalkLimits &Limits = {}) {
  // An image of size 0, which the truncation test passes in, still gives a valid pointer here, to
  // an array without elements.
  std::unique_ptr<UINT8[]> Exact(new UINT8[Image.size()]);
  std::copy(Image.begin(), Image.end(), Exact.get());
  return fdextract::WalkFirmwareImage(Exact.get(), Image.size(), Error, Limits);
}

// A driver in the top volume, and another in a volume inside an LZMA
// section of a file of the top volume.
struct SampleImage {
  // The order of the members matters: they are initialised from top to bottom, InnerVolume uses
  // Body, and Image uses both.
  Bytes Body = DriverBody({FormsPackage(kFormSet, kPlatformSetupClass), Strings()});
  Bytes InnerVolume =
      Volume({File(kInnerDriver, kFileTypeDriver, {Section(fdextract::kSectionPe32, Body), UiSection(u"InnerDxe")})});
  Bytes Image =
      Volume({File(kOuterDriver, kFileTypeDriver, {Section(fdextract::kSectionPe32, Body), UiSection(u"OuterDxe")}),
              File(kVolumeFile, kFileTypeVolumeImage,
                   {LzmaSection({Section(fdextract::kSectionFirmwareVolumeImage, InnerVolume)})})});
};

TEST(FirmwareImageTest, FindsDriversInPlainAndCompressedVolumes) {
  SampleImage Sample;
  std::string Error;
  std::optional<FirmwareImage> Image = Walk(Sample.Image, &Error);
  ASSERT_TRUE(Image) << Error;
  // The top volume and the one that comes out of the LZMA section.
  EXPECT_EQ(Image->Volumes, 2u);
  EXPECT_EQ(Image->LzmaSections, 1u);
  const FirmwareFile *Outer = FindFile(*Image, kOuterDriver);
  const FirmwareFile *Inner = FindFile(*Image, kInnerDriver);
  ASSERT_NE(Outer, nullptr);
  ASSERT_NE(Inner, nullptr);
  EXPECT_EQ(Outer->UiName, u"OuterDxe");
  EXPECT_EQ(Inner->UiName, u"InnerDxe");
  ASSERT_EQ(Inner->Pe32Images.size(), 1u);
  // The body went through the encoder and back, so equality here checks the decoding as well as
  // the walk.
  EXPECT_EQ(Inner->Pe32Images[0], Sample.Body);
  ASSERT_NE(FindFile(*Image, kVolumeFile), nullptr);
  // The inner driver's image belongs to the inner file alone, not to the file that wraps its
  // volume.
  EXPECT_TRUE(FindFile(*Image, kVolumeFile)->Pe32Images.empty());
}

// Every header form the walk must take: large files, extended section
// headers, a volume extended header, encapsulation without compression.
struct HeaderCase {
  const char *Name;
  // Wraps the given driver body in one header form. The result must hold a file named kOuterDriver
  // with the UI name "Dxe", which the shared test looks for.
  std::function<Bytes(const Bytes &Body)> Make;
};
// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const HeaderCase &Case, std::ostream *Out) { *Out << Case.Name; }

class HeaderFormsTest : public ::testing::TestWithParam<HeaderCase> {};

// One check for the whole table: whichever headers surround the body, it must come out byte for
// byte as the file's one PE32 image, with its name.
TEST_P(HeaderFormsTest, DriverIsFound) {
  Bytes Body = DriverBody({FormsPackage(kFormSet, kPlatformSetupClass)});
  std::string Error;
  std::optional<FirmwareImage> Image = Walk(GetParam().Make(Body), &Error);
  ASSERT_TRUE(Image) << Error;
  const FirmwareFile *Driver = FindFile(*Image, kOuterDriver);
  ASSERT_NE(Driver, nullptr);
  ASSERT_EQ(Driver->Pe32Images.size(), 1u);
  EXPECT_EQ(Driver->Pe32Images[0], Body);
  EXPECT_EQ(Driver->UiName, u"Dxe");
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderFormsTest,
    ::testing::Values(
        HeaderCase{"LargeFile",
                   [](const Bytes &Body) {
                     // The last argument selects the 32-byte header, so the sections start 8 bytes
                     // later and the size comes from the 64-bit field.
                     return Volume({File(kOuterDriver, kFileTypeDriver,
                                         {Section(fdextract::kSectionPe32, Body), UiSection(u"Dxe")}, true)});
                   }},
        HeaderCase{"ExtendedSectionHeader",
                   [](const Bytes &Body) {
                     // Just the first section is extended. To reach the name behind it, the walk
                     // must take the size from the 32-bit field and then go back to the 4-byte
                     // header form.
                     return Volume({File(kOuterDriver, kFileTypeDriver,
                                         {Section(fdextract::kSectionPe32, Body, true), UiSection(u"Dxe")})});
                   }},
        HeaderCase{"VolumeExtendedHeader",
                   [](const Bytes &Body) {
                     VolumeOptions Options;
                     // Moves the first file from offset 72 to 96, so a walk that starts right
                     // after the block map would meet the extended header instead.
                     Options.ExtendedHeader = true;
                     return Volume({File(kOuterDriver, kFileTypeDriver,
                                         {Section(fdextract::kSectionPe32, Body), UiSection(u"Dxe")})},
                                   Options);
                   }},
        HeaderCase{"GuidedWithoutProcessing",
                   [](const Bytes &Body) {
                     // Attributes of 0 say that the content needs no processing, so the walk is
                     // expected to go into the data without knowing the GUID. The form set's GUID
                     // serves here as one that names no encoding.
                     return Volume({File(
                         kOuterDriver, kFileTypeDriver,
                         {GuidedSection(kFormSet, 0,
                                        Sections({Section(fdextract::kSectionPe32, Body), UiSection(u"Dxe")}))})});
                   }},
        HeaderCase{"AfterLeadingBytesAndPadFile",
                   [](const Bytes &Body) {
                     // Puts 64 bytes of 0xFF in front, so the volume does not start at offset 0
                     // and has to be searched for.
                     Bytes Image(0x40, 0xFF);
                     // The pad file has an all-zero name and no sections, so it is a bare 24-byte
                     // header. The walk must step over it to reach the driver.
                     Bytes Rest = Volume({File({}, fdextract::kFileTypePad, {}),
                                          File(kOuterDriver, kFileTypeDriver,
                                               {Section(fdextract::kSectionPe32, Body), UiSection(u"Dxe")})});
                     Image.insert(Image.end(), Rest.begin(), Rest.end());
                     return Image;
                   }}),
    [](const ::testing::TestParamInfo<HeaderCase> &Info) { return Info.param.Name; });

TEST(FirmwareImageTest, PackagesOfEachDriverFormOneList) {
  SampleImage Sample;
  std::string Error;
  std::optional<FirmwareImage> Image = Walk(Sample.Image, &Error);
  ASSERT_TRUE(Image) << Error;
  std::vector<fdextract::DriverPackages> Drivers = fdextract::CollectDriverPackages(*Image);
  // Two entries for the two drivers; the file that wraps the inner volume has no packages of its
  // own and must not add a third.
  ASSERT_EQ(Drivers.size(), 2u);
  // Both drivers carry the same body, so one set of expectations serves for both.
  for (const fdextract::DriverPackages &Driver : Drivers) {
    ASSERT_EQ(Driver.Forms.size(), 1u);
    ASSERT_EQ(Driver.Strings.size(), 1u);
    EXPECT_EQ(Driver.Forms[0], FormsPackage(kFormSet, kPlatformSetupClass));
    EXPECT_EQ(Driver.Strings[0], Strings());
    EXPECT_EQ(fdextract::StringPackageLanguage(Driver.Strings[0]), "en-US");
    fdextract::FormsetSummary Formset = fdextract::DescribeFormset(Driver.Forms[0]);
    EXPECT_TRUE(fdextract::SameGuid(Formset.FormSetGuid, kFormSet));
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(Formset.FirstClassGuid);
    EXPECT_TRUE(fdextract::SameGuid(*Formset.FirstClassGuid, kPlatformSetupClass));
  }

  // GUID, total length, the forms package, the string package, END.
  Bytes List = fdextract::BuildPackageList(Drivers[0], 0);
  // 16 bytes for the GUID and 4 for the total length, which stays zero until the rest has been
  // added.
  Bytes Expected(20);
  // The list takes the driver's file name as its GUID.
  std::memcpy(Expected.data(), &Drivers[0].File, sizeof(EFI_GUID));
  Expected.insert(Expected.end(), Drivers[0].Forms[0].begin(), Drivers[0].Forms[0].end());
  Expected.insert(Expected.end(), Drivers[0].Strings[0].begin(), Drivers[0].Strings[0].end());
  // The END package is a header alone: length 4 in three little-endian bytes, then the type 0xDF.
  Expected.insert(Expected.end(), {0x04, 0x00, 0x00, 0xDF});
  // Written last, since the total counts the 20-byte header and the END package too.
  PutU32(Expected, 16, static_cast<UINT32>(Expected.size()));
  EXPECT_EQ(List, Expected);
}

// Damaged images: each case spoils one thing of the sample.
struct DamageCase {
  const char *Name;
  std::function<Bytes(const SampleImage &)> Spoil;
  // A piece of the message expected from the walk, compared as a substring, so offsets and other
  // details in the text may vary.
  const char *Error;
  // Defaulted so that a case which spoils bytes can leave it out; the limit cases pass the sample
  // unchanged and set this instead.
  fdextract::WalkLimits Limits = {};
  void PrintTo(const DamageCase &Case, std::ostream *Out) { *Out << Case.Name; }
};

// Gives the offset of the first match, or npos when there is none. Callers add to the result
// directly, so the needle has to be present.
size_t Find(const Bytes &Haystack, const Bytes &Needle) {
  auto At = std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end());
  return At == Haystack.end() ? std::string::npos : static_cast<size_t>(At - Haystack.begin());
}

// The first file header of the top volume sits right after the volume header.
constexpr size_t kFirstFile = 72;
// 72 + 24 = 96, the header of the outer driver's PE32 section.
constexpr size_t kFirstSection = kFirstFile + fdextract::kFileHeaderSize;

// The GUID is followed by the data offset and the attributes, two bytes each, so the LZMA header
// starts 16 + 4 = 20 bytes after the match. Behind its 13 bytes comes the stream, and the recorded
// size is the 8 bytes just before that.
size_t LzmaStreamAt(const SampleImage &S) {
  Bytes Guid(16);
  std::memcpy(Guid.data(), &fdextract::gLzmaSectionGuid, 16);
  return Find(S.Image, Guid) + 20 + fdextract::kLzmaHeaderSize;
}

class DamagedImageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedImageTest, GivesAnError) {
  SampleImage Sample;
  std::string Error;
  std::optional<FirmwareImage> Image = Walk(GetParam().Spoil(Sample), &Error, GetParam().Limits);
  EXPECT_FALSE(Image);
  // Checks the reason as well as the failure; otherwise a case could pass because the walk stopped
  // at some other fault than the one it plants.
  EXPECT_NE(Error.find(GetParam().Error), std::string::npos) << Error;
}

// Changes the depth limit alone. The sample has a volume within a section of the top volume's
// file, and a limit of 1 must refuse it.
fdextract::WalkLimits Depth(unsigned MaxDepth) {
  fdextract::WalkLimits Limits;
  Limits.MaxDepth = MaxDepth;
  return Limits;
}

// Changes the decoding limit alone. The table uses 64 bytes, which is less than the 72-byte header
// of the inner volume, so decoding the sample must exceed it.
fdextract::WalkLimits DecodeLimit(size_t Bytes) {
  fdextract::WalkLimits Limits;
  Limits.MaxDecodedBytes = Bytes;
  return Limits;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedImageTest,
    ::testing::Values(
        DamageCase{"TruncatedVolume",
                   [](const SampleImage &S) { return Bytes(S.Image.begin(), S.Image.begin() + S.Image.size() / 2); },
                   "runs past the"},
        DamageCase{"HeaderOnly", [](const SampleImage &S) { return Bytes(S.Image.begin(), S.Image.begin() + 60); },
                   "volume header truncated"},
        DamageCase{"VolumeChecksum",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     // Flips one bit of the stored checksum itself; the header no longer adds up
                     // to 0 while its other fields stay right.
                     I[50] ^= 1;
                     return I;
                   },
                   "checksum"},
        DamageCase{"HeaderLengthPastVolume",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     PutU16(I, 48, 0xFFF0);
                     // Makes the checksum right for the changed header, so that the length is the
                     // one thing wrong and its own check is reached.
                     FixVolumeChecksum(I, 0);
                     return I;
                   },
                   "header length"},
        DamageCase{"FilePastVolume",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     PutU24(I, kFirstFile + 20, 0xFFFF00);
                     // As with the volume header, the checksum must match again, or the walk would
                     // complain about it before the size.
                     FixFileChecksum(I, kFirstFile);
                     return I;
                   },
                   "runs past the volume"},
        DamageCase{"FileChecksum",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     // Changes the type from 0x07 to 0x47 and leaves the checksum as it was, so
                     // the sum is off by 0x40.
                     I[kFirstFile + 18] ^= 0x40;
                     return I;
                   },
                   "header checksum"},
        DamageCase{"SectionLengthZero",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     // A length of 0 would keep a walk that steps by it on the same section for
                     // ever. The file checksum covers the file header alone, so it needs no repair
                     // after a change to a section.
                     PutU24(I, kFirstSection, 0);
                     return I;
                   },
                   "length 0x0 smaller than its header"},
        DamageCase{"SectionPastFile",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     // Adds 4096 bytes to the right length, which takes the section's end beyond
                     // the file that holds it.
                     PutU24(I, kFirstSection, GetU24(I, kFirstSection) + 0x1000);
                     return I;
                   },
                   "runs past its container"},
        DamageCase{"ExtendedSectionLengthZero",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     PutU24(I, kFirstSection, fdextract::kSectionSizeExtended);
                     // The marker sends the reader to the 32-bit size, which here overwrites the
                     // first bytes of the body with 0.
                     PutU32(I, kFirstSection + 4, 0);
                     return I;
                   },
                   "smaller than its header"},
        DamageCase{"BadLzmaData",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     // Starts behind the 13-byte header, so the properties and the size stay
                     // readable and the failure comes from the compressed data. The offset is
                     // looked up in S, which the loop does not change.
                     for (size_t K = LzmaStreamAt(S); K < LzmaStreamAt(S) + 24; K++) {
                       I[K] ^= 0xA5;
                     }
                     return I;
                   },
                   "LZMA: damaged stream"},
        DamageCase{"LzmaSizeTooLarge",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     // Raises the low byte of the recorded size by 16, so it no longer agrees with
                     // what the stream decodes to.
                     I[LzmaStreamAt(S) - 8] += 0x10;
                     return I;
                   },
                   "LZMA: damaged stream"},
        DamageCase{"LzmaSizeUnrecorded",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     // Sets the eight size bytes to ones, the same form that LzmaDataUnknownSize
                     // produces.
                     std::memset(I.data() + LzmaStreamAt(S) - 8, 0xFF, 8);
                     return I;
                   },
                   "size is not recorded"},
        DamageCase{"LzmaAboveDecodeLimit", [](const SampleImage &S) { return S.Image; }, "above the limit",
                   DecodeLimit(64)},
        DamageCase{"NestingTooDeep", [](const SampleImage &S) { return S.Image; }, "too deep", Depth(1)},
        DamageCase{"UnterminatedName",
                   [](const SampleImage &S) {
                     Bytes I = S.Image;
                     Bytes Name = {'O', 0, 'u', 0, 't', 0, 'e', 0, 'r', 0, 'D', 0, 'x', 0, 'e', 0, 0, 0};
                     // "OuterDxe" is 8 characters or 16 bytes, so offset 16 is the low byte of the
                     // terminator. The name then runs to the section's end without a zero
                     // character. The inner driver's name lies in compressed data and cannot
                     // match.
                     I[Find(I, Name) + 16] = '!';
                     return I;
                   },
                   "not terminated"},
        DamageCase{"NoVolume", [](const SampleImage &S) { return Bytes(4096, 0x5A); }, "no firmware volume"}),
    [](const ::testing::TestParamInfo<DamageCase> &Info) { return Info.param.Name; });

// Every cut and every flipped byte of the sample: the walk ends, with the
// image or an error, and never reads outside it (the sanitizer build).
TEST(FirmwareImageTest, EveryTruncationAndFlippedByteIsBounded) {
  SampleImage Sample;
  size_t Walked = 0;
  // Cuts at every third size, starting with the empty image. The results are not checked here: the
  // point is that the walk returns and stays within the exact-size copy.
  for (size_t Size = 0; Size < Sample.Image.size(); Size += 3) {
    std::string Error;
    Walk(Bytes(Sample.Image.begin(), Sample.Image.begin() + Size), &Error);
    Walked++;
  }
  // A fixed seed, so that a failing offset fails again in the next run.
  std::mt19937 Random(7);
  for (size_t At = 0; At < Sample.Image.size(); At++) {
    Bytes Spoiled = Sample.Image;
    // The mask lies between 1 and 255 and is never 0, so the byte always changes.
    Spoiled[At] ^= static_cast<UINT8>(1 + Random() % 255);
    std::string Error;
    std::optional<FirmwareImage> Image = Walk(Spoiled, &Error);
    // Some flips, such as one in a driver's body, may leave a readable image, so success is
    // allowed. A failure without a message is not.
    EXPECT_TRUE(Image || !Error.empty()) << At;
    Walked++;
  }
  // The second loop alone counts one walk per byte, so the total is larger only if the cuts ran as
  // well.
  EXPECT_GT(Walked, Sample.Image.size());
}

// A package whose framing lies is not taken, and nothing is read past the
// driver's bytes, also when the lie sits at their very end.
struct PackageCase {
  const char *Name;
  std::function<Bytes()> Make;
};
void PrintTo(const PackageCase &Case, std::ostream *Out) { *Out << Case.Name; }

class LyingPackageTest : public ::testing::TestWithParam<PackageCase> {};

TEST_P(LyingPackageTest, IsNotTaken) {
  Bytes Body = GetParam().Make();
  // A copy of exactly the body's size, as in Walk, so that a read beyond the last package is
  // reported by the sanitizer.
  std::unique_ptr<UINT8[]> Exact(new UINT8[Body.size()]);
  std::copy(Body.begin(), Body.end(), Exact.get());
  fdextract::DriverPackages Found;
  fdextract::FindHiiPackages(Exact.get(), Body.size(), Found);
  // Both lists are checked for each case, so a damaged forms package must not turn up as a string
  // package either.
  EXPECT_TRUE(Found.Forms.empty());
  EXPECT_TRUE(Found.Strings.empty());
}

Bytes Forms() { return FormsPackage(kFormSet, kPlatformSetupClass); }

// Puts the array at the very end of the body, without the filler that DriverBody adds, so trusting
// a false length would lead straight out of the buffer. LengthField is written as given; the right
// value is the package's size + 4.
Bytes TailArray(const Bytes &Package, UINT32 LengthField) {
  Bytes Body = {'M', 'Z', 0, 0};
  Bytes Array = PackageArray(Package, LengthField);
  Body.insert(Body.end(), Array.begin(), Array.end());
  return Body;
}

// A forms package from Forms() has 53 bytes, so the right array length is 57. The first case
// writes 61 instead and leaves the package itself correct.
INSTANTIATE_TEST_SUITE_P(
    Packages, LyingPackageTest,
    ::testing::Values(PackageCase{"ArrayLengthDisagrees",
                                  [] { return TailArray(Forms(), static_cast<UINT32>(Forms().size() + 8)); }},
                      PackageCase{"PackageLengthPastBody",
                                  [] {
                                    Bytes P = Forms();
                                    // The package now claims 69 bytes and the array 73. The two
                                    // agree with each other, so the end of the body is what gives
                                    // the lie away.
                                    PutU24(P, 0, static_cast<UINT32>(P.size() + 16));
                                    return TailArray(P, static_cast<UINT32>(P.size() + 20));
                                  }},
                      PackageCase{"PackageCutShort",
                                  [] {
                                    Bytes P = Forms();
                                    // Drops the last 6 bytes but keeps both lengths, 53 and 57:
                                    // the framing is consistent and the body is too short for it.
                                    return TailArray(Bytes(P.begin(), P.end() - 6), static_cast<UINT32>(P.size() + 4));
                                  }},
                      PackageCase{"OpcodeLengthZero",
                                  [] {
                                    Bytes P = Forms();
                                    // Offset 44 is 4 for the package header, 39 for the FORM_SET
                                    // and 1 for the FORM's opcode byte. 0x80 keeps the scope bit
                                    // and makes the length 0, so a scan that steps by it would not
                                    // move on.
                                    P[4 + 39 + 1] = 0x80;  // the FORM's length
                                    return TailArray(P, static_cast<UINT32>(P.size() + 4));
                                  }},
                      PackageCase{"OpcodePastPackage",
                                  [] {
                                    Bytes P = Forms();
                                    // Claims 127 bytes for the FORM, while 10 are left in the
                                    // package from there.
                                    P[4 + 39 + 1] = 0x80 | 0x7F;
                                    return TailArray(P, static_cast<UINT32>(P.size() + 4));
                                  }},
                      PackageCase{"NoClosingEnd",
                                  [] {
                                    Bytes P = Forms();
                                    // Turns the opcode of the last END into another one of the
                                    // same length, so the opcodes still fill the package exactly
                                    // but the FORM_SET's scope stays open.
                                    P[P.size() - 2] = 0x02;
                                    return TailArray(P, static_cast<UINT32>(P.size() + 4));
                                  }},
                      PackageCase{"NotFormSetFirst",
                                  [] {
                                    Bytes P = Forms();
                                    // Overwrites the FORM_SET's opcode with that of a FORM; the
                                    // lengths stay as they were.
                                    P[4] = 0x01;
                                    return TailArray(P, static_cast<UINT32>(P.size() + 4));
                                  }},
                      PackageCase{"StringHdrSizeWrong",
                                  [] {
                                    hiibuild::StringPackageHeader Header("en-US", 1);
                                    // The right value for "en-US" is 52: 46 bytes of fixed fields
                                    // and 6 for the language with its terminator.
                                    Header.HdrSize = 53;
                                    Bytes P =
                                        hiibuild::StringPackage(Header, hiibuild::StringBlocks().Ucs2(u"x").End());
                                    return TailArray(P, static_cast<UINT32>(P.size() + 4));
                                  }},
                      PackageCase{"StringLanguageUnterminated",
                                  [] {
                                    Bytes P(4 + 42 + 6, 0);
                                    PutU24(P, 0, static_cast<UINT32>(P.size()));
                                    P[3] = 0x04;
                                    // The header size and the string offset are both 52, the
                                    // package's full size, so the two fields agree. The language
                                    // starts at 46, and its 6 bytes are filled with 'e', so a
                                    // search for the terminator would run out of the package.
                                    PutU32(P, 4, 52);
                                    PutU32(P, 8, 52);
                                    std::memset(P.data() + 46, 'e', 6);
                                    return TailArray(P, static_cast<UINT32>(P.size() + 4));
                                  }},
                      PackageCase{"StringInfoPastPackage",
                                  [] {
                                    hiibuild::StringPackageHeader Header("en-US", 1);
                                    // Points 1024 bytes into a package that holds one short string
                                    // and is far smaller than that.
                                    Header.StringInfoOffset = 0x400;
                                    Bytes P =
                                        hiibuild::StringPackage(Header, hiibuild::StringBlocks().Ucs2(u"x").End());
                                    return TailArray(P, static_cast<UINT32>(P.size() + 4));
                                  }}),
    [](const ::testing::TestParamInfo<PackageCase> &Info) { return Info.param.Name; });

TEST(FirmwareImageTest, LzmaRoundTripAndRefusals) {
  Bytes Plain(5000);
  for (size_t I = 0; I < Plain.size(); I++) {
    Plain[I] = static_cast<UINT8>(I * 7 / 13);
  }
  Bytes Packed = LzmaData(Plain);
  std::string Error;
  // The limit equals the decoded size, so this also checks that reaching the limit exactly is
  // still allowed.
  std::optional<Bytes> Decoded = fdextract::DecodeLzma(Packed.data(), Packed.size(), Plain.size(), &Error);
  ASSERT_TRUE(Decoded) << Error;
  EXPECT_EQ(*Decoded, Plain);
  EXPECT_FALSE(fdextract::DecodeLzma(Packed.data(), Packed.size() / 2, Plain.size(), &Error));
  EXPECT_NE(Error.find("damaged stream"), std::string::npos) << Error;
  // One byte short of the 13-byte LZMA header.
  EXPECT_FALSE(fdextract::DecodeLzma(Packed.data(), 12, Plain.size(), &Error));
  EXPECT_NE(Error.find("header truncated"), std::string::npos) << Error;
  // A limit of 4999 for 5000 bytes, the smallest excess that must be refused.
  EXPECT_FALSE(fdextract::DecodeLzma(Packed.data(), Packed.size(), Plain.size() - 1, &Error));
  EXPECT_NE(Error.find("above the limit"), std::string::npos) << Error;
}

}  // namespace
}  // namespace fdtest
