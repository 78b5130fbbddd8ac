// The IFR builder writes the UEFI layouts byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "tools/ifr/IfrBuilder.h"

namespace {

using Bytes = std::vector<UINT8>;
using ifrbuild::IfrBuilder;

// The fields are chosen so that their little-endian storage is the plain sequence 0 to 15:
// 0x03020100 is stored as 0, 1, 2, 3. A swapped field shows up at once in a failed comparison.
constexpr EFI_GUID kGuid = {0x03020100, 0x0504, 0x0706, {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}};
const Bytes kGuidBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

struct LayoutCase {
  const char *What;
  // Receives an empty builder, so Expected holds exactly the bytes of these calls, without a
  // package header.
  std::function<void(IfrBuilder &)> Build;
  Bytes Expected;
};
// GoogleTest finds this through the namespace of LayoutCase and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const LayoutCase &C, std::ostream *Out) { *Out << C.What; }

class IfrLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(IfrLayoutTest, MatchesTheHandWrittenBytes) {
  IfrBuilder Ifr;
  GetParam().Build(Ifr);
  EXPECT_EQ(Ifr.Bytes(), GetParam().Expected);
}

// The second byte of an opcode holds its length in the low 7 bits and the scope flag in bit 7.
// FORM_SET, for example, is 2 header bytes, 16 for the GUID, 2 + 2 for the string ids, 1 for flags
// and 16 for the class GUID, which makes 39, or 0x80 | 39 with its scope open.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, IfrLayoutTest,
    ::testing::Values(
        LayoutCase{"FORM_SET with a class GUID", [](IfrBuilder &I) { I.FormSet(kGuid, 0x0102, 0x0304, {kGuid}); },
                   Join({{0x0E, 0x80 | 39}, kGuidBytes, {0x02, 0x01, 0x04, 0x03, 1}, kGuidBytes})},
        LayoutCase{"ONE_OF of 2-byte values",
                   [](IfrBuilder &I) {
                     // The size flag makes minimum, maximum and step two bytes each, so 0x0203 is
                     // stored as 3, 2. The opcode is 2 + 11 + 1 + 6 = 20 bytes long.
                     I.OneOf({0x11, 0x22, 0x33, 0x44, 0x55, 0x04}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 1, 0x0203, 1);
                   },
                   {0x05, 0x80 | 20, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0, 0x04, 0x01, 1, 0, 3, 2, 1, 0}},
        LayoutCase{"ONE_OF_OPTION of a 32-bit value",
                   [](IfrBuilder &I) { I.Option(7, 0x10, EFI_IFR_TYPE_NUM_SIZE_32, 0x01020304); },
                   {0x09, 10, 7, 0, 0x10, 2, 4, 3, 2, 1}},
        LayoutCase{"DEFAULT of a boolean", [](IfrBuilder &I) { I.Default(1, EFI_IFR_TYPE_BOOLEAN, 1); },
                   {0x5B, 6, 1, 0, 4, 1}},
        LayoutCase{"VARSTORE", [](IfrBuilder &I) { I.VarStore(kGuid, 1, 0x20, "Setup"); },
                   Join({{0x24, 28}, kGuidBytes, {1, 0, 0x20, 0, 'S', 'e', 't', 'u', 'p', 0}})},
        LayoutCase{"EQ_ID_VAL_LIST", [](IfrBuilder &I) { I.EqIdValList(3, {1, 2}); },
                   {0x14, 10, 3, 0, 2, 0, 1, 0, 2, 0}},
        LayoutCase{"GET", [](IfrBuilder &I) { I.Get(1, 4, 2); }, {0x2B, 7, 1, 0, 4, 0, 2}},
        LayoutCase{"UINT64", [](IfrBuilder &I) { I.Uint64(0x0807060504030201); },
                   {0x45, 10, 1, 2, 3, 4, 5, 6, 7, 8}},
        LayoutCase{"a scope closed by END", [](IfrBuilder &I) { I.SuppressIf().True().End(); },
                   {0x0A, 0x82, 0x46, 2, 0x29, 2}},
        LayoutCase{"a raw opcode whose length lies", [](IfrBuilder &I) { I.Opcode(0x46, 0x7F); }, {0x46, 0x7F}},
        LayoutCase{"a checkbox without scope",
                   [](IfrBuilder &I) { I.Checkbox({1, 2, 3, 4, 5, 0}, 0x01).Unscoped(); },
                   {0x06, 14, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0x01}}));

TEST(IfrBuilderTest, FormsPackagesCarryTheirLength) {
  IfrBuilder Ifr;
  Ifr.Form(1, 2).End();
  EXPECT_EQ(Ifr.OpenScopes(), 0u);
  // 4 bytes of package header, 6 of FORM and 2 of END give 12. The length takes the first three
  // bytes, low byte first, and the package type 2 the fourth.
  EXPECT_EQ(Ifr.FormsPackage(), (Bytes{12, 0, 0, 2, 0x01, 0x86, 1, 0, 2, 0, 0x29, 2}));
  // An explicit length replaces the real one, which lets a test build a package that misstates its
  // size.
  EXPECT_EQ(Ifr.FormsPackage(0x123456)[0], 0x56);
  EXPECT_EQ(Ifr.FormsPackage(0x123456)[2], 0x12);
}

}  // namespace
