// The hook table: its rows, the lookup and the runners.
#include <gtest/gtest.h>

// Test tables keep functions of every shape under one type, as HOOK_TABLE does.
#pragma GCC diagnostic ignored "-Wcast-function-type"

#include <cstring>
#include <vector>

#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/hooks/HookTable.h"

namespace {

// Swaps the runners over to a test table for one scope.
class TableScope {
 public:
  // Saves the table in force before replacing it. Only the pointer is kept, so the test table has
  // to outlive the scope; the tests below declare their table first, which makes the scope end
  // before the table does.
  explicit TableScope(const HOOK_ENTRY *Table) : m_saved(gHookTable) { gHookTable = Table; }
  // Also runs when a failed ASSERT returns early from the test, so no later test sees a pointer to
  // a dead local table.
  ~TableScope() { gHookTable = m_saved; }

 private:
  const HOOK_ENTRY *m_saved;
};

// An id row carries an id and a null function. Everything that belongs to it follows as FN entries
// with id 0, the dispatcher first and then the implementations.
#define ID(Id) {(Id), NULL}
#define FN(F) {0, reinterpret_cast<HOOK_FUNCTION>(F)}

// Shared by all tests in the process, so a test clears it before each run whose calls it checks.
std::vector<int> gCalls;
VOID First() { gCalls.push_back(1); }
VOID Second() { gCalls.push_back(2); }
VOID DefaultHook() { gCalls.push_back(99); }
BOOLEAN SaysYes() { return TRUE; }
BOOLEAN SaysNo() { return FALSE; }
// Reports the scan code it was given before spoiling the record. A second call on the same record
// would therefore report 0x55 instead of the caller's code.
UINT32 ChangesTheKey(KEY_RECORD *Key) {
  UINT32 Seen = Key->ScanCode;
  Key->ScanCode = 0x55;
  Key->UnicodeChar = u'!';
  return Seen;
}
// Adding 1 keeps the result apart from both the bare context and 0, so a context of 5 has to come
// back as 6.
UINTN ReturnsContext(VOID *Context) { return reinterpret_cast<UINTN>(Context) + 1; }

TEST(HookTableTest, EveryIdHasARowInAscendingOrderAndTheTableEndsWithItsEndRow) {
  UINT64 Expected = 0xFFFF0001;
  size_t Index = 0;
  for (; HOOK_TABLE[Index].Id != HOOK_END; Index++) {
    const HOOK_ENTRY &E = HOOK_TABLE[Index];
    // An ASSERT, because a null entry here means the end row is missing and the walk would
    // otherwise read past the array.
    ASSERT_FALSE(E.Id == 0 && E.Function == NULL) << "a null entry before the end row at " << Index;
    if (E.Id != 0) {
      EXPECT_EQ(E.Id, Expected) << "at entry " << Index;
      Expected++;
      EXPECT_NE(HOOK_TABLE[Index + 1].Function, nullptr) << "every row has its dispatcher";
    }
  }
  // One past the last id: the rows run from 0xFFFF0001 to 0xFFFF0027, which is 39 ids without a
  // gap.
  EXPECT_EQ(Expected, 0xFFFF0028u);
  // The loop stops on the end row itself, so the next entry is that row's dispatcher and the one
  // after it the null entry.
  EXPECT_EQ(HOOK_TABLE[Index + 1].Function, reinterpret_cast<HOOK_FUNCTION>(EmptyHook));
  EXPECT_TRUE(HOOK_TABLE[Index + 2].Id == 0 && HOOK_TABLE[Index + 2].Function == NULL);
}

TEST(HookTableTest, RowsListTheirImplementationsInOrder) {
  struct Row {
    UINT64 Id;
    std::vector<HOOK_FUNCTION> Functions;
  } Rows[] = {
      {HOOK_DRIVER_START, {reinterpret_cast<HOOK_FUNCTION>(InitDriverStartDefaults),
                           reinterpret_cast<HOOK_FUNCTION>(InstallPostKeyInterface)}},
      {HOOK_BEFORE_EFI_BOOT,
       {reinterpret_cast<HOOK_FUNCTION>(CancelPendingBootEvent), reinterpret_cast<HOOK_FUNCTION>(SelectDisplayModeHook),
        reinterpret_cast<HOOK_FUNCTION>(CopyTablesToLegacyRegion), reinterpret_cast<HOOK_FUNCTION>(NotifyBeforeEfiBoot),
        reinterpret_cast<HOOK_FUNCTION>(LaunchRecoveryLoader)}},
      {HOOK_BEFORE_RESET,
       {reinterpret_cast<HOOK_FUNCTION>(ClearCmosFlagBeforeReset), EmptyHook, EmptyHook, EmptyHook,
        reinterpret_cast<HOOK_FUNCTION>(DisableSataSoftwareSettingsPreservation)}},
      {HOOK_BOOT_MENU, {}},
      {HOOK_RESERVED_27, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Id);
    UINTN First = 7, Last = 7;
    ASSERT_NE(FindHookRange(R.Id, &First, &Last), 0u);
    // Both bounds are inclusive. A row without implementations reports Last as First - 1, which
    // makes this 0 and matches an empty list.
    ASSERT_EQ(Last + 1 - First, R.Functions.size());
    for (size_t K = 0; K < R.Functions.size(); K++) {
      EXPECT_EQ(HOOK_TABLE[First + K].Function, R.Functions[K]);
    }
  }
  // The nonzero start values show that the failed lookup really writes First.
  UINTN First = 7, Last = 7;
  EXPECT_EQ(FindHookRange(0xFFFF0099, &First, &Last), 0u);
  EXPECT_EQ(First, 0u) << "cleared before the scan";
}

TEST(HookTableTest, AFunctionWhoseAddressLooksLikeAnIdIsStillAnImplementation) {
  // The entry's kind is in its field, not in the bits of its value.
  const HOOK_ENTRY Table[] = {
      ID(HOOK_IDLE), FN(EmptyHook), FN(First), {0, reinterpret_cast<HOOK_FUNCTION>(UINTN(HOOK_MAP_KEY))},
      ID(HOOK_MAP_KEY), FN(EmptyHook), ID(HOOK_END), FN(EmptyHook), {0, NULL},
  };
  // Entries 0 and 1 are the HOOK_IDLE row and its dispatcher, 2 and 3 its implementations, 4 and 5
  // the HOOK_MAP_KEY row and its dispatcher, and 6 the end row.
  TableScope Scope(Table);
  UINTN First, Last;
  ASSERT_NE(FindHookRange(HOOK_IDLE, &First, &Last), 0u);
  EXPECT_EQ(First, 2u);
  EXPECT_EQ(Last, 3u);
  ASSERT_NE(FindHookRange(HOOK_MAP_KEY, &First, &Last), 0u);
  // A lookup that took entry 3 for the id row would give First as 5. The true row is empty, so
  // First is 6 and Last is 5.
  EXPECT_EQ(First, 6u) << "the id row, not the look-alike function";
  EXPECT_EQ(Last, 5u);
}

TEST(HookTableTest, RunnersCallImplementationsInOrderAndDefaultsOnlyForMissingIds) {
  const HOOK_ENTRY Table[] = {
      ID(HOOK_IDLE), FN(EmptyHook), FN(First), FN(Second), FN(First),
      ID(HOOK_RESERVED_27), FN(EmptyHook),
      ID(HOOK_RESERVED_11), FN(EmptyHook),
      ID(HOOK_RESERVED_12), FN(EmptyHook), FN(ReturnsContext), FN(ReturnsContext),
      ID(HOOK_END), FN(EmptyHook), {0, NULL},
  };
  TableScope Scope(Table);
  gCalls.clear();
  RunHook(HOOK_IDLE, DefaultHook);
  EXPECT_EQ(gCalls, (std::vector<int>{1, 2, 1})) << "the same function listed twice runs twice";
  gCalls.clear();
  RunHook(HOOK_RESERVED_27, DefaultHook);
  EXPECT_TRUE(gCalls.empty()) << "a row without implementations runs nothing, not its default";
  gCalls.clear();
  RunHook(HOOK_LEAVE_QUIET_BOOT, DefaultHook);
  EXPECT_EQ(gCalls, (std::vector<int>{99})) << "a missing id runs its default once";
  // The row exists but is empty, so the result is 0; running the default would have given 6.
  EXPECT_EQ(RunHookReturnLast(HOOK_RESERVED_11, ReturnsContext, reinterpret_cast<VOID *>(5)), 0u);
  // Both implementations return 5 + 1 and the last result is kept, not a sum of 12. The default is
  // a different function here, so the 6 comes from the row.
  EXPECT_EQ(RunHookReturnLast(HOOK_RESERVED_12, ZeroHook, reinterpret_cast<VOID *>(5)), 6u);
  EXPECT_EQ(RunHookReturnLast(HOOK_RESERVED_13, ReturnsContext, reinterpret_cast<VOID *>(8)), 9u);
}

TEST(HookTableTest, PasswordCheckResultsAreOredAndKeyMapsEachSeeTheCallersRecord) {
  const HOOK_ENTRY Table[] = {
      ID(HOOK_CHECK_POST_PASSWORD), FN(RunPasswordCheckHooks), FN(SaysYes), FN(SaysNo),
      ID(HOOK_MAP_KEY), FN(MapKeyToAction), FN(ChangesTheKey), FN(ChangesTheKey),
      ID(HOOK_END), FN(EmptyHook), {0, NULL},
  };
  TableScope Scope(Table);
  // SaysYes runs before SaysNo, so keeping only the last result would give FALSE.
  EXPECT_EQ(RunPasswordCheckHooks(), TRUE) << "an early 1 holds even when the last says 0";
  KEY_RECORD Key = {};
  Key.ScanCode = UINT16(0x0C);
  Key.UnicodeChar = u'a';
  // Had both calls shared one record, the second would have returned 0x55, and the result could
  // not be 0x0C.
  EXPECT_EQ(MapKeyToAction(&Key), static_cast<UINT32>(UINT16(0x0C))) << "the second saw the first's record unchanged";
  EXPECT_EQ(Key.ScanCode, UINT16(0x0C)) << "the caller's record is never changed";
  EXPECT_EQ(Key.UnicodeChar, u'a');
}

TEST(HookTableTest, DefaultControlColoursGoOnlyWhereAsked) {
  UINT8 Values[15];
  // A fill value that none of the checked colours uses, so a byte that was not written stays
  // recognisable.
  std::memset(Values, 0xEE, sizeof(Values));
  UINT8 *Colors[15];
  for (int K = 0; K < 15; K++) {
    Colors[K] = K == 3 ? nullptr : &Values[K];
  }
  EXPECT_EQ(GetControlColors(Colors), EFI_SUCCESS);
  EXPECT_EQ(Values[0], 0x70);
  EXPECT_EQ(Values[1], 0x08);
  EXPECT_EQ(Values[3], 0xEE) << "NULL: not wanted";
  EXPECT_EQ(Values[14], 0x10);
}

}  // namespace
