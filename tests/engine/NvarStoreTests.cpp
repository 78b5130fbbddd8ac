// The NVAR store reader over images made with the NVAR image builder:
// update chains, damaged records, name forms and the bounds of every read.
#include "engine/core/defaults/NvarStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/setupdata/NvarImageBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using setupdata::NvarImageBuilder;
using Field = NvarImageBuilder::Field;

// Most records in these tests carry this GUID, and Read takes it by default, so a case names a
// GUID only where it means the other one.
constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kOtherGuid = {0x01234567, 0x89AB, 0x4CDE, {0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
constexpr size_t kImageSize = 512;

// What the reader gives for a variable of the image, or nothing.
std::optional<Bytes> Read(const Bytes &Image, const char16_t *Name, const EFI_GUID &Guid = kSetupGuid) {
  // The read goes in two calls, as a caller of GetVariable would do it: the first asks for the
  // size with no buffer, the second fetches the bytes into a buffer of exactly that size. Only
  // EFI_NOT_FOUND becomes nullopt; another unexpected status fails the test.
  NVAR_STORE_INFO Store;
  InitNvarStore(&Store, Image.data(), Image.size(), 0);
  UINTN Size = 0;
  EFI_STATUS Status = GetVariableFromNvarStore(Name, &Guid, nullptr, &Size, nullptr, &Store);
  if (Status == EFI_NOT_FOUND) {
    return std::nullopt;
  }
  // An empty variable already fits in zero bytes, so the size query itself succeeds for it. With
  // data present, the same query must report the buffer as too small and leave the needed size in
  // Size.
  EXPECT_EQ(Status, Size == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
  Bytes Data(Size);
  EXPECT_EQ(GetVariableFromNvarStore(Name, &Guid, nullptr, &Size, Data.data(), &Store), EFI_SUCCESS);
  return Data;
}

// One damage pattern for the newest link of a chain. What becomes part of the test's name, so it
// can hold only letters, digits and underscores.
struct ChainCase {
  const char *What;
  // Damages applied one after the other to the last link; an empty list leaves the chain intact.
  std::vector<Field> LastLinkDamage;
  // Applies to the first record and both updates alike. The case that breaks a checksum sets it,
  // so that there is a checksum to break.
  bool Checksums;
  Bytes Expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const ChainCase &C, std::ostream *Out) { *Out << C.What; }

class UpdateChainTest : public ::testing::TestWithParam<ChainCase> {};

// The chain holds {1,1,1}, {2,2,2} and {3,3,3}. A damaged third link must give the second value:
// falling back to {1,1,1} would mean that the whole chain was dropped, not just its end.
TEST_P(UpdateChainTest, AVariableUpdatedTwiceReadsItsLastWellFormedLink) {
  const ChainCase &C = GetParam();
  NvarImageBuilder Builder;
  NvarImageBuilder::Options Opts;
  Opts.Checksum = C.Checksums;
  size_t Record = Builder.add(u"Setup", kSetupGuid, {1, 1, 1}, Opts);
  // An unrelated record lies between the first link and its updates, so the reader has to follow
  // the chain and can't rely on the links being neighbours.
  Builder.add(u"Other", kOtherGuid, {9});
  // Both updates name the first record of the chain, not the link before them.
  Builder.update(Record, {2, 2, 2}, C.Checksums);
  size_t Last = Builder.update(Record, {3, 3, 3}, C.Checksums);
  for (Field What : C.LastLinkDamage) {
    Builder.corrupt(Last, What);
  }
  // An absent variable compares unequal to any bytes, so a chain that is not found at all fails
  // here too.
  EXPECT_EQ(Read(Builder.build(kImageSize), u"Setup"), C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateChainTest,
    ::testing::Values(ChainCase{"Intact", {}, false, Bytes{3, 3, 3}},
                      ChainCase{"IntactWithChecksums", {}, true, Bytes{3, 3, 3}},
                      ChainCase{"LastSignatureBroken", {Field::Signature}, false, Bytes{2, 2, 2}},
                      ChainCase{"LastErased", {Field::Erased}, false, Bytes{2, 2, 2}},
                      ChainCase{"LastTooSmall", {Field::SizeTooSmall}, false, Bytes{2, 2, 2}},
                      ChainCase{"LastPastTheEnd", {Field::SizePastEnd}, false, Bytes{2, 2, 2}},
                      ChainCase{"LastChecksumBroken", {Field::Checksum}, true, Bytes{2, 2, 2}}),
    [](const ::testing::TestParamInfo<ChainCase> &Info) { return std::string(Info.param.What); });

TEST(NvarStoreTest, ARecordWithoutTheValidFlagIsNeverFound) {
  NvarImageBuilder Builder;
  size_t Stale = Builder.add(u"Setup", kSetupGuid, {1});
  Builder.corrupt(Stale, Field::ValidBit);
  EXPECT_EQ(Read(Builder.build(kImageSize), u"Setup"), std::nullopt);

  // The builder keeps its records, so the second image holds the stale record followed by the
  // valid one under the same name and GUID. The search must go on past the first match.
  Builder.add(u"Setup", kSetupGuid, {2});
  EXPECT_EQ(Read(Builder.build(kImageSize), u"Setup"), Bytes{2}) << "the newer valid record is";
}

// One record stores its name in 8-bit characters and the other carries its GUID inside the record,
// yet both are asked for with an ordinary UCS-2 name and a GUID pointer.
TEST(NvarStoreTest, NamesOfEightBitCharactersMatchTheSameUcs2Name) {
  NvarImageBuilder Builder;
  NvarImageBuilder::Options Ascii;
  Ascii.AsciiName = true;
  NvarImageBuilder::Options Inline;
  Inline.InlineGuid = true;
  Builder.add(u"Setup", kSetupGuid, {0x5E}, Ascii);
  Builder.add(u"Lang", kOtherGuid, {0x1A}, Inline);
  Bytes Image = Builder.build(kImageSize);

  EXPECT_EQ(Read(Image, u"Setup"), Bytes{0x5E});
  EXPECT_EQ(Read(Image, u"Lang", kOtherGuid), Bytes{0x1A});
  // "Set" is a prefix of the stored name and "SetupX" extends it, so a comparison that stops at
  // the end of either string would find a wrong match.
  EXPECT_EQ(Read(Image, u"Set"), std::nullopt) << "the terminator is compared too";
  EXPECT_EQ(Read(Image, u"SetupX"), std::nullopt);
  EXPECT_EQ(Read(Image, u"Setup", kOtherGuid), std::nullopt);
}

// A bad checksum leaves the record's size readable, so the walk can still reach Tail behind it.
// Head shows that a correct checksum is accepted.
TEST(NvarStoreTest, ARecordWhoseChecksumFailsIsSteppedOver) {
  NvarImageBuilder Builder;
  NvarImageBuilder::Options Checked;
  Checked.Checksum = true;
  Builder.add(u"Head", kOtherGuid, {5}, Checked);
  size_t Broken = Builder.add(u"Setup", kSetupGuid, {1, 2}, Checked);
  Builder.corrupt(Broken, Field::Checksum);
  Builder.add(u"Tail", kOtherGuid, {7}, Checked);
  Bytes Image = Builder.build(kImageSize);

  EXPECT_EQ(Read(Image, u"Setup"), std::nullopt);
  EXPECT_EQ(Read(Image, u"Head", kOtherGuid), Bytes{5});
  EXPECT_EQ(Read(Image, u"Tail", kOtherGuid), Bytes{7});
}

TEST(NvarStoreTest, TheWalkEndsAtErasedSpaceAndAtAnUnreadableSize) {
  NvarImageBuilder Builder;
  Builder.add(u"First", kSetupGuid, {1});
  size_t Broken = Builder.add(u"Middle", kSetupGuid, {2});
  Builder.add(u"Last", kSetupGuid, {3});
  Bytes Image = Builder.build(kImageSize);
  EXPECT_EQ(Read(Image, u"Last"), Bytes{3});

  Builder.corrupt(Broken, Field::SizeTooSmall);
  // The image built before is a separate copy, so the damage shows only after building again.
  Image = Builder.build(kImageSize);
  EXPECT_EQ(Read(Image, u"First"), Bytes{1});
  EXPECT_EQ(Read(Image, u"Last"), std::nullopt) << "nothing tells where the record after it starts";
}

// The record behind the damaged one is intact, yet it stays out of reach: a store starts at its
// first record, and without one First is null.
TEST(NvarStoreTest, AnImageWhoseFirstRecordIsNotWellFormedIsEmpty) {
  NvarImageBuilder Builder;
  size_t First = Builder.add(u"First", kSetupGuid, {1});
  Builder.add(u"Second", kSetupGuid, {2});
  Builder.corrupt(First, Field::Signature);
  Bytes Image = Builder.build(kImageSize);

  NVAR_STORE_INFO Store;
  InitNvarStore(&Store, Image.data(), Image.size(), 0);
  EXPECT_EQ(Store.First, nullptr);
  EXPECT_EQ(Read(Image, u"Second"), std::nullopt);
}

// The bad next offset belongs to the update, so that link is dropped with its value {2} and the
// read falls back to {1}.
TEST(NvarStoreTest, ANextOffsetBeyondTheImageMakesTheLinkMalformed) {
  NvarImageBuilder Builder;
  size_t Record = Builder.add(u"Setup", kSetupGuid, {1});
  size_t Update = Builder.update(Record, {2});
  Builder.corrupt(Update, Field::NextPastEnd);
  EXPECT_EQ(Read(Builder.build(kImageSize), u"Setup"), Bytes{1});
}

TEST(NvarStoreTest, ReadsStayInsideTheImageWhateverTheRecordClaims) {
  NvarImageBuilder Builder;
  Builder.add(u"Setup", kSetupGuid, {1, 2, 3});
  Bytes Image = Builder.build(64);

  // A GUID number whose slot would lie before the image.
  Bytes FarGuid = Image;
  // At 16 bytes a GUID, slot 200 would lie more than 3200 bytes away, far outside an image of 64.
  FarGuid[10] = 200;
  EXPECT_EQ(Read(FarGuid, u"Setup"), std::nullopt);

  // A name without terminator that runs to the end of its record.
  Bytes LongName = Image;
  // The record spans bytes 0 to 25: the name starts at 11 and takes 12 bytes with its terminator,
  // then come 3 data bytes. The loop writes seven letters at 11, 13 and so on to 23.
  for (size_t Offset = 11; Offset + 1 < 26; Offset += 2) {
    LongName[Offset] = 'A';
    LongName[Offset + 1] = 0;
  }
  // Byte 25 is the record's last, so there is no room for a two-byte terminator after the seven
  // letters, and comparing one would read past the record.
  LongName[25] = 'A';
  EXPECT_EQ(Read(LongName, u"AAAAAAA"), std::nullopt);

  // An extended header longer than its record.
  NvarImageBuilder::Options Checked;
  Checked.Checksum = true;
  NvarImageBuilder WithHeader;
  WithHeader.add(u"Setup", kSetupGuid, {1, 2, 3}, Checked);
  Bytes Extended = WithHeader.build(64);
  // The low byte of the size is enough, since a record in a 64-byte image is shorter than 256
  // bytes.
  size_t Size = Extended[4];
  // The extended header's length is held in the record's last two bytes. 0x40 is 64, the length of
  // the whole image.
  Extended[Size - 2] = 0x40;
  EXPECT_EQ(Read(Extended, u"Setup"), std::nullopt);

  // The image cut inside the record.
  Bytes Cut(Image.begin(), Image.begin() + 15);
  // Fifteen bytes keep the start of the record but end within its name, while its size field still
  // claims 26.
  EXPECT_EQ(Read(Cut, u"Setup"), std::nullopt);
}

TEST(NvarStoreTest, GetVariableChecksItsArgumentsAndTheCallersSize) {
  NvarImageBuilder Builder;
  Builder.add(u"Setup", kSetupGuid, {1, 2, 3, 4});
  Bytes Image = Builder.build(kImageSize);
  NVAR_STORE_INFO Store;
  InitNvarStore(&Store, Image.data(), Image.size(), 0);

  UINTN Size = 2;
  Bytes Small(2, 0xEE);
  EXPECT_EQ(GetVariableFromNvarStore(u"Setup", &kSetupGuid, nullptr, &Size, Small.data(), &Store), EFI_BUFFER_TOO_SMALL);
  // Size now holds 4 and stays so for the calls below. That makes the null buffer in the next call
  // an error, whereas Read may pass null because its Size is 0.
  EXPECT_EQ(Size, 4u);
  // A refused read must not copy even the part that would fit.
  EXPECT_EQ(Small, Bytes(2, 0xEE));
  EXPECT_EQ(GetVariableFromNvarStore(u"Setup", &kSetupGuid, nullptr, &Size, nullptr, &Store), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVariableFromNvarStore(nullptr, &kSetupGuid, nullptr, &Size, Small.data(), &Store), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVariableFromNvarStore(u"Setup", nullptr, nullptr, &Size, Small.data(), &Store), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVariableFromNvarStore(u"Setup", &kSetupGuid, nullptr, nullptr, Small.data(), &Store),
            EFI_INVALID_PARAMETER);
}

}  // namespace
