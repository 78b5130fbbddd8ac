// The boot-order and driver-order views: one position of the cached order
// changes and the whole order comes back, every option in it once.


#include "engine/forms/OrderViews.h"
#include "tests/engine/BootOptionsTestSupport.h"

namespace engine::testing {
namespace {

// SetUp stores a boot option and a driver option under each of these numbers, so the same case
// table can drive both views.
constexpr UINT16 A = 1, B = 2, C = 3, E = 5;
// A driver option numbered 0xFFFF moves the driver order's marker.
constexpr UINT16 kBootMarker = 0xFFFF, kDriverMarker = 0xFFFE;
// WithMarker swaps this number for the marker of the view under test, both in the lists and in the
// expected result. No stored option has it.
constexpr UINT16 D = 0xD00D;  // stands for the view's marker in the cases

using UpdateFunction = EFI_STATUS (*)(UINT16, UINTN *, UINTN *, UINT8 **);

// What differs between the two views: the cached variable they work on, the update function and
// the number that means "Disabled".
struct View {
  const char *Name;
  UINT32 Variable;
  UpdateFunction Update;
  UINT16 Marker;
};
const View kBootView = {"Boot", ENGINE_VARIABLE_BOOT_ORDER, UpdateBootPriorityOrder, kBootMarker};
const View kDriverView = {"Driver", ENGINE_VARIABLE_DRIVER_ORDER, UpdateDriverPriorityOrder, kDriverMarker};

class OrderViewTest : public BootOptionsTest {
 protected:
  void SetUp() override {
    BootOptionsTest::SetUp();
    for (UINT16 Number : {A, B, C, E}) {
      StoreBoot(Number, u"Boot");
      StoreDriver(Number);
    }
    // Taking 0xFFFF as a real driver option is what pushes the driver marker down to 0xFFFE, while
    // the boot marker stays at 0xFFFF.
    StoreDriver(0xFFFF);
    Enumerate();
    // The expected lists are built from these two markers, so a different choice must stop the
    // test here and not show up as a puzzling order later.
    ASSERT_EQ(gSetupTables.BootOrderDisabledMarker, kBootMarker);
    ASSERT_EQ(gSetupTables.DriverOrderDisabledMarker, kDriverMarker);
  }
  void StoreDriver(UINT16 Number) {
    sim::LoadOption Option;
    Option.Attributes = LOAD_OPTION_ACTIVE;
    Option.Description = u"Driver";
    Option.FilePath = sim::DevicePathBuilder().FilePath(u"\\Driver.efi").Build();
    StoreOption("Driver", Number, Option);
  }
  // The cached order becomes exactly these bytes (an allocation of their
  // size, so that a read past them shows under the sanitizers).
  static void SetCached(UINT32 Variable, const Bytes &List) {
    VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Variable);
    ASSERT_NE(Entry, nullptr);
    FreePool(Entry->Buffer);
    // An empty list is cached as a null buffer with size 0, the state of an order that was never
    // filled.
    Entry->Buffer = List.empty() ? nullptr : static_cast<UINT8 *>(AllocateCopyPool(List.size(), List.data()));
    Entry->Size = List.size();
  }
  static std::vector<UINT16> WithMarker(std::vector<UINT16> List, UINT16 Marker) {
    for (UINT16 &Entry : List) {
      Entry = Entry == D ? Marker : Entry;
    }
    return List;
  }
};

// Offset counts bytes, two for an entry: 2 is the second position, and 6 in a list of three lies
// just past the end.
struct ViewCase {
  std::vector<UINT16> List;
  UINTN Offset;
  UINT16 Value;
  std::vector<UINT16> Expected;
};

class OrderViewRuleTest : public OrderViewTest,
                          public ::testing::WithParamInterface<std::tuple<View, ViewCase>> {};

// Offset and Size go in as the picked position and the order's size, and come back as 0 and the
// size of the whole order. The returned buffer is the caller's to free.
TEST_P(OrderViewRuleTest, GivesTheWholeOrderWithEveryOptionOnce) {
  const View &V = std::get<0>(GetParam());
  const ViewCase &Case = std::get<1>(GetParam());
  SetCached(V.Variable, sim::OptionNumberList(WithMarker(Case.List, V.Marker)));
  UINTN Offset = Case.Offset, Size = 2 * Case.List.size();
  UINT8 *Buffer = nullptr;
  UINT16 Value = Case.Value == D ? V.Marker : Case.Value;
  ASSERT_EQ(V.Update(Value, &Offset, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Offset, 0u);
  EXPECT_EQ(Size, 2 * Case.List.size());
  EXPECT_EQ(Numbers(Bytes(Buffer, Buffer + Size)), WithMarker(Case.Expected, V.Marker));
  FreePool(Buffer);
}

// Disabling B in {A,B,C,E} closes the gap and puts the marker last: {A,C,E,D}. Picking an option
// that stands elsewhere swaps two enabled positions, so C at 0 turns {A,B,C} into {C,B,A}. On a
// disabled position the option moves behind the other enabled ones instead: A at 6 turns {A,B,D,D}
// into {B,A,D,D}. Offsets 6 and 8 in a list of three change nothing.
INSTANTIATE_TEST_SUITE_P(
    Views, OrderViewRuleTest,
    ::testing::Combine(::testing::Values(kBootView, kDriverView),
                       ::testing::Values(ViewCase{{A, B, C, E}, 2, D, {A, C, E, D}},
                                         ViewCase{{A, C, E, D}, 6, B, {A, C, E, B}},
                                         ViewCase{{A, B, D, D}, 6, A, {B, A, D, D}},
                                         ViewCase{{D, A, B}, 0, B, {D, A, B}},
                                         ViewCase{{D, A, B, C}, 0, A, {D, B, C, A}},
                                         ViewCase{{A, B, C}, 0, C, {C, B, A}},
                                         ViewCase{{A, B, C}, 2, B, {A, B, C}},
                                         ViewCase{{A, B, C}, 6, E, {A, B, C}},
                                         ViewCase{{A, B, C}, 8, E, {A, B, C}})),
    [](const ::testing::TestParamInfo<std::tuple<View, ViewCase>> &Info) {
      // The index runs over both views together, which keeps the names unique.
      return std::string(std::get<0>(Info.param).Name) + std::to_string(Info.index);
    });

// The boot order's marker is an option number of the driver table: the
// driver view must not take it for "Disabled".
TEST_F(OrderViewTest, EachViewDisablesWithItsOwnMarker) {
  // Disabling A at position 0 must carry 0xFFFF forward like an ordinary option, giving {0xFFFF,
  // B, 0xFFFE}.
  SetCached(ENGINE_VARIABLE_DRIVER_ORDER, sim::OptionNumberList({A, 0xFFFF, B}));
  UINTN Offset = 0, Size = 6;
  UINT8 *Buffer = nullptr;
  ASSERT_EQ(UpdateDriverPriorityOrder(kDriverMarker, &Offset, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Numbers(Bytes(Buffer, Buffer + Size)), (std::vector<UINT16>{0xFFFF, B, kDriverMarker}));
  FreePool(Buffer);
}

TEST_F(OrderViewTest, AShortCachedListGivesTheMarkerForTheMissingEntries) {
  for (const View &V : {kBootView, kDriverView}) {
    SetCached(V.Variable, sim::OptionNumberList({B, A}));
    // Size asks for four entries while the cache holds two. C replaces B at position 0 and the two
    // missing places read as the marker.
    UINTN Offset = 0, Size = 8;
    UINT8 *Buffer = nullptr;
    ASSERT_EQ(V.Update(C, &Offset, &Size, &Buffer), EFI_SUCCESS) << V.Name;
    EXPECT_EQ(Numbers(Bytes(Buffer, Buffer + Size)), (std::vector<UINT16>{C, A, V.Marker, V.Marker})) << V.Name;
    FreePool(Buffer);
    SetCached(V.Variable, {});
    // The call before set Offset to 0 and left Size at 8. Against an empty cache the four places
    // are markers, so E picked for position 1 lands in position 0.
    Offset = 2;
    ASSERT_EQ(V.Update(E, &Offset, &Size, &Buffer), EFI_SUCCESS) << V.Name;
    EXPECT_EQ(Numbers(Bytes(Buffer, Buffer + Size)), (std::vector<UINT16>{E, V.Marker, V.Marker, V.Marker}))
        << V.Name;
    FreePool(Buffer);
  }
}

// Through the value cache: a picked value becomes the whole stored order.
TEST_F(OrderViewTest, APickedPositionReplacesTheWholeCachedOrder) {
  SetCached(ENGINE_VARIABLE_BOOT_ORDER, sim::OptionNumberList({A, B, C, E}));
  UINT16 Value = C;
  // Two bytes are written at offset 0, yet the result is the full order: C and A trade places.
  ASSERT_EQ(SetVariableValue(ENGINE_VARIABLE_BOOT_ORDER, 0, 2, &Value), EFI_SUCCESS);
  EXPECT_EQ(Numbers(Entry(gCurrentValues, ENGINE_VARIABLE_BOOT_ORDER)), (std::vector<UINT16>{C, B, A, E}));
  Value = kBootMarker;
  // The second change starts from {C,B,A,E}, the result of the first. Disabling position 1 drops
  // B, and A and E move up.
  ASSERT_EQ(SetVariableValue(ENGINE_VARIABLE_BOOT_ORDER, 2, 2, &Value), EFI_SUCCESS);
  EXPECT_EQ(Numbers(Entry(gCurrentValues, ENGINE_VARIABLE_BOOT_ORDER)), (std::vector<UINT16>{C, A, E, kBootMarker}));
}

}  // namespace
}  // namespace engine::testing
