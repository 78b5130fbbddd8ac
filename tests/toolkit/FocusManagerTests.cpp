// The focus list: adding, querying, setting and dropping the focus, the
// road of an action, and the run operations of reorderable lists.
#include <algorithm>

#include "tests/toolkit/InputTestSupport.h"

namespace toolkit::testing {
namespace {

// Tests the focus list from outside: a case registers views, drives the manager by queries, focus
// changes, keys or run operations, and then reads the outcome from the entries' links or from the
// event log. Views turns a view into its index, the number that the expected tables and Order()
// speak in. Setting the focus writes to the log, so cases that compare events empty the log after
// their set-up. Cases that rebuild the list in a loop clear both the manager and Views, or the
// indexes of the new views would not start at 0.
class FocusManagerTest : public InputTest {
 protected:
  // Views v0 .. v(N-1) registered in order, all enabled.
  void MakeViews(int Count) {
    // Names and positions count from 0 in each call while Views is only appended to, so name and
    // index agree only when Views was empty before.
    for (int Index = 0; Index < Count; Index++) {
      LoggingComponent *Component = nullptr;
      Views.push_back(MakeLoggingView(Content(), "v" + std::to_string(Index), 10 * Index, 0, 10, 10, &Component));
      Components.push_back(Component);
      Focus->AddFocusable(Views.back(), TRUE);
    }
  }

  // The list's order as view indexes, walked forwards; the backward walk
  // and the first and last entries must agree with it.
  std::vector<int> Order() {
    std::vector<int> Forward, Backward;
    // The limit of 100 ends the walk when a damaged list runs in a circle; the result is then too
    // long to match, and the test fails instead of hanging.
    for (const FOCUS_ENTRY *Entry = Focus->FirstEntry(); Entry != nullptr && Forward.size() < 100;
         Entry = Entry->Next) {
      Forward.push_back(IndexOf(Entry->View));
      if (Entry->Next == nullptr) {
        EXPECT_EQ(Entry, Focus->LastEntry()) << "the last entry ends the forward walk";
      } else {
        EXPECT_EQ(Entry->Next->Previous, Entry) << "links agree";
      }
    }
    for (const FOCUS_ENTRY *Entry = Focus->LastEntry(); Entry != nullptr && Backward.size() < 100;
         Entry = Entry->Previous) {
      Backward.push_back(IndexOf(Entry->View));
    }
    // The second walk collected the views from last to first, so it is turned round before the
    // comparison. A wrong Previous link or a stale last entry makes the two differ.
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Forward, Backward);
    return Forward;
  }

  // A view outside Views gives -1, so a stray entry appears in Order() and fails the comparison
  // instead of being passed over.
  int IndexOf(CView *View) {
    auto Found = std::find(Views.begin(), Views.end(), View);
    return Found == Views.end() ? -1 : (int)(Found - Views.begin());
  }

  // Keeps the given order and any repeats. Indexes are not checked, so they must be below
  // Views.size().
  std::vector<CView *> Pick(std::initializer_list<int> Indexes) {
    std::vector<CView *> Picked;
    for (int Index : Indexes) {
      Picked.push_back(Views[Index]);
    }
    return Picked;
  }

  std::vector<CView *> Views;
  std::vector<LoggingComponent *> Components;
};

TEST_F(FocusManagerTest, QueryFindsTheNeighboursAndTheEndsByATable) {
  // v1 and v4 disabled; the focus on v2.
  MakeViews(5);
  // Adding a registered view again changes its enabled flag; a second entry would leave the first
  // v1 enabled, and the previous query below would find v1 instead of v0.
  Focus->AddFocusable(Views[1], FALSE);
  Focus->AddFocusable(Views[4], FALSE);
  Focus->SetFocus(Views[2]);
  // From v2 the neighbour queries pass over disabled entries: previous skips v1 and gives v0. The
  // plain last query ignores the flag and gives v4, while the last enabled one gives v3. Types 0
  // and 8 stand for values that select no query.
  const struct {
    UINT32 Type;
    int Expected;  // -1: untouched
  } Cases[] = {
      {FOCUS_QUERY_PREVIOUS, 0},     {FOCUS_QUERY_NEXT, 3},          {FOCUS_QUERY_FIRST, 0},
      {FOCUS_QUERY_LAST, 4},         {FOCUS_QUERY_LAST_ENABLED, 3},  {FOCUS_QUERY_FIRST_ENABLED, 0},
      {FOCUS_QUERY_FOCUSED, 2},      {0, -1},                        {8, -1},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Type);
    // The content view has no entry in the list, so no query can give it as an answer and finding
    // it in Out means that nothing was written.
    CView *Sentinel = Content();
    CView *Out = Sentinel;
    Focus->Query(Case.Type, &Out);
    EXPECT_EQ(Out, Case.Expected < 0 ? Sentinel : Views[Case.Expected]);
  }
}

TEST_F(FocusManagerTest, QueryNextOnTheLastEnabledEntryLeavesTheOutValueUntouched) {
  MakeViews(3);
  Focus->AddFocusable(Views[2], FALSE);
  Focus->SetFocus(Views[1]);
  CView *Out = Content();
  Focus->Query(FOCUS_QUERY_NEXT, &Out);
  EXPECT_EQ(Out, Content());
  // Now the other end: v0 has nothing before it. Out still holds the content view from the first
  // query and needs no reset.
  Focus->SetFocus(Views[0]);
  Focus->Query(FOCUS_QUERY_PREVIOUS, &Out);
  EXPECT_EQ(Out, Content());
}

TEST_F(FocusManagerTest, WithoutAFocusTheNeighbourQueriesGiveNothing) {
  MakeViews(3);
  CView *Out = Content();
  Focus->Query(FOCUS_QUERY_PREVIOUS, &Out);
  Focus->Query(FOCUS_QUERY_NEXT, &Out);
  Focus->Query(FOCUS_QUERY_FOCUSED, &Out);
  EXPECT_EQ(Out, Content());
}

TEST_F(FocusManagerTest, ADisabledEntryKeepsTheOldFocusAndTheSameViewAgainLosesAndGains) {
  MakeViews(2);
  Focus->SetFocus(Views[0]);
  Focus->AddFocusable(Views[1], FALSE);
  Log->clear();
  // The disabled target is refused before v0 hears anything, hence the empty log.
  Focus->SetFocus(Views[1]);
  EXPECT_EQ(Focus->FocusedView(), Views[0]);
  EXPECT_TRUE(Log->empty());
  Focus->SetFocus(Views[0]);
  EXPECT_EQ(*Log, (EventLog{"focus-out v0", "focus-in v0"}));
  Focus->SetFocus(Content());  // no entry
  EXPECT_EQ(Focus->FocusedView(), Views[0]);
}

TEST_F(FocusManagerTest, FocusFirstSkipsDisabledEntriesAndDropFocusIfOnlyDropsItsOwn) {
  MakeViews(3);
  Focus->AddFocusable(Views[0], FALSE);
  Focus->FocusFirst();
  EXPECT_EQ(Focus->FocusedView(), Views[1]);
  // v2 has an entry but not the focus, so v1 keeps it.
  Focus->DropFocusIf(Views[2]);
  EXPECT_EQ(Focus->FocusedView(), Views[1]);
  Log->clear();
  Focus->DropFocusIf(Views[1]);
  EXPECT_EQ(Focus->FocusedView(), nullptr);
  EXPECT_EQ(*Log, EventLog{"focus-out v1"});
  // With the focus gone this call sets it itself, on the first enabled entry: v0 is disabled, so
  // v1 gets it back.
  Focus->GetCurrentOrFirst();
  EXPECT_EQ(Focus->FocusedView(), Views[1]);
}

TEST_F(FocusManagerTest, ClearFreesEveryEntryAndTakesTheFocus) {
  MakeViews(3);
  Focus->SetFocus(Views[1]);
  Log->clear();
  Focus->Clear();
  EXPECT_EQ(*Log, EventLog{"focus-out v1"});
  EXPECT_EQ(Focus->FirstEntry(), nullptr);
  EXPECT_EQ(Focus->LastEntry(), nullptr);
  EXPECT_EQ(Focus->FocusEntry(), nullptr);
}

TEST_F(FocusManagerTest, AnActionGoesToTheFocusedViewThenItsAncestorsThenTheDefaultKeyTarget) {
  // page > group > item; item and its neighbour registered.
  CView *Page = MakeLoggingView(Content(), "page", 0, 0, 500, 500);
  CView *Group = MakeLoggingView(Page, "group", 0, 0, 400, 400);
  LoggingComponent *ItemComponent = nullptr;
  CView *Item = MakeLoggingView(Group, "item", 0, 0, 10, 10, &ItemComponent);
  CView *Neighbour = MakeLoggingView(Group, "neighbour", 20, 0, 10, 10);
  CView *Target = MakeLoggingView(Content(), "default", 600, 0, 10, 10);
  Focus->AddFocusable(Item, TRUE);
  Focus->AddFocusable(Neighbour, TRUE);

  Manager()->SetDefaultKeyTarget(NULL);
  Focus->OnKey(2);
  EXPECT_TRUE(Log->empty()) << "no focus and no default key target: nowhere";

  Manager()->SetDefaultKeyTarget(Target);
  Focus->OnKey(2);
  EXPECT_EQ(*Log, EventLog{"action 2 default"});

  Focus->SetFocus(Item);
  Log->clear();
  Focus->OnKey(2);
  // None of the three handles the action, so it climbs the parents one by one. The default key
  // target is still set but is not asked while a view has the focus.
  EXPECT_EQ(*Log, (EventLog{"action 2 item", "action 2 group", "action 2 page"})) << "then the content view";

  // A component that handles the action ends the climb at once, so group and page see nothing.
  ItemComponent->Handles = TRUE;
  Log->clear();
  Focus->OnKey(3);
  EXPECT_EQ(*Log, EventLog{"action 3 item"});

  // Item still handles actions, yet no longer gets them: the next entry in the list is asked in
  // its place. The neighbour does not handle the action, so it climbs on.
  Item->SetForwardsKeys(TRUE);
  Log->clear();
  Focus->OnKey(4);
  EXPECT_EQ(*Log, (EventLog{"action 4 neighbour", "action 4 group", "action 4 page"}))
      << "the neighbour takes the keys, the focused view's ancestors the rest";
}

TEST_F(FocusManagerTest, AForwardingViewThatIsLastKeepsItsKeys) {
  MakeViews(2);
  Views[1]->SetForwardsKeys(TRUE);
  Focus->SetFocus(Views[1]);
  Log->clear();
  // There is no entry after v1 to forward to, so v1 is asked itself. Only the first event is
  // compared.
  Focus->OnKey(7);
  EXPECT_EQ(Log->front(), "action 7 v1");
}

// One row for both run tables. Run is in call order, Expected is the whole list afterwards, and
// Anchor is -1 where the operation takes none.
struct RunCase {
  const char *Name;
  int Anchor;
  std::vector<int> Run;
  std::vector<int> Expected;
};

TEST_F(FocusManagerTest, InsertAfterLinksNewEntriesAfterTheAnchor) {
  MakeViews(6);
  // v4 and v5 leave the list, to come back through InsertAfter.
  std::vector<CView *> Out = Pick({4, 5});
  Focus->RemoveRun(Views[3], Out.data(), 2);
  ASSERT_EQ(Order(), (std::vector<int>{0, 1, 2, 3}));
  Focus->InsertAfter(Views[1], Out.data(), 2);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 4, 5, 2, 3}));
  Focus->RemoveRun(Views[1], Out.data(), 2);
  // v3 is the last entry at this point, so the insertion must also move the list's last entry to
  // v5, which Order() checks.
  Focus->InsertAfter(Views[3], Out.data(), 2);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3, 4, 5})) << "after the last: the new ones end the list";
  Focus->InsertAfter(Content(), Out.data(), 2);
  Focus->InsertAfter(Views[0], Out.data(), 0);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3, 4, 5})) << "an anchor without entry, or no views: nothing";
}

TEST_F(FocusManagerTest, RemoveRunKeepsTheListWholeForRunsNextToTheAnchorAwayFromItAndHoldingIt) {
  // The run may be scattered and may lie on either side of the anchor. An anchor that is itself in
  // the run is removed with it: anchor 2 with run 2, 3 leaves 0, 1, 4, 5.
  const RunCase Cases[] = {
      {"next to the anchor", 1, {2, 3}, {0, 1, 4, 5}},
      {"away from the anchor", 0, {3, 4}, {0, 1, 2, 5}},
      {"before the anchor", 4, {1, 2}, {0, 3, 4, 5}},
      {"holding the anchor", 2, {2, 3}, {0, 1, 4, 5}},
      {"at the end", 3, {4, 5}, {0, 1, 2, 3}},
      {"at the start", 3, {0, 1}, {2, 3, 4, 5}},
      {"scattered", 0, {1, 3, 5}, {0, 2, 4}},
  };
  for (const RunCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Focus->Clear();
    Views.clear();
    MakeViews(6);
    std::vector<CView *> Run;
    for (int Index : Case.Run) {
      Run.push_back(Views[Index]);
    }
    Focus->RemoveRun(Views[Case.Anchor], Run.data(), Run.size());
    EXPECT_EQ(Order(), Case.Expected);
    for (CView *View : Run) {
      EXPECT_EQ(Focus->FindEntry(View), nullptr);
    }
  }
}

TEST_F(FocusManagerTest, RemovingTheFocusedEntryLeavesNoFocus) {
  MakeViews(4);
  Focus->SetFocus(Views[2]);
  Log->clear();
  std::vector<CView *> Run = Pick({2, 3});
  // The focus does not pass to a neighbour: v2 is told of its loss, and the next query then has no
  // entry to start from.
  Focus->RemoveRun(Views[1], Run.data(), 2);
  EXPECT_EQ(Focus->FocusEntry(), nullptr);
  EXPECT_EQ(*Log, EventLog{"focus-out v2"});
  CView *Out = Content();
  Focus->Query(FOCUS_QUERY_NEXT, &Out);
  EXPECT_EQ(Out, Content());
}

TEST_F(FocusManagerTest, MoveRunRelinksAContiguousRunInTheGivenOrder) {
  // The run stays in the place it held and only its inner order changes: 3, 1, 2 fills the second
  // to fourth places, giving 0, 3, 1, 2, 4, 5. Views 1 and 3 have v2 between them, so that call
  // changes nothing.
  const RunCase Cases[] = {
      {"in the middle", -1, {3, 1, 2}, {0, 3, 1, 2, 4, 5}},
      {"holding the first", -1, {1, 0}, {1, 0, 2, 3, 4, 5}},
      {"holding the last", -1, {5, 4, 3}, {0, 1, 2, 5, 4, 3}},
      {"the whole list", -1, {5, 4, 3, 2, 1, 0}, {5, 4, 3, 2, 1, 0}},
      {"not contiguous: nothing", -1, {1, 3}, {0, 1, 2, 3, 4, 5}},
      {"a view twice: nothing", -1, {1, 1}, {0, 1, 2, 3, 4, 5}},
  };
  for (const RunCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Focus->Clear();
    Views.clear();
    MakeViews(6);
    std::vector<CView *> Run;
    for (int Index : Case.Run) {
      Run.push_back(Views[Index]);
    }
    Focus->MoveRun(Run.data(), Run.size());
    EXPECT_EQ(Order(), Case.Expected);
  }
}

TEST_F(FocusManagerTest, RunsOfMoreThan20ViewsAreRefused) {
  MakeViews(22);
  // The run leaves out v0, which serves as the anchor below.
  std::vector<CView *> Run(Views.begin() + 1, Views.begin() + 22);
  ASSERT_EQ(Run.size(), 21u);
  std::vector<int> Before = Order();
  Focus->MoveRun(Run.data(), 21);
  EXPECT_EQ(Order(), Before);
  Focus->RemoveRun(Views[0], Run.data(), 21);
  EXPECT_EQ(Order(), Before);
  Focus->InsertAfter(Views[0], Run.data(), 21);
  EXPECT_EQ(Order(), Before);
  Focus->MoveRun(Run.data(), 20);
  EXPECT_EQ(Order().size(), 22u) << "20 is taken";
}

TEST_F(FocusManagerTest, AnEntryThatFindsNoMemoryIsLeftOutAndARunIsInsertedWholeOrNotAtAll) {
  MakeViews(3);
  CView *Extra = MakeView(Content(), 0, 0, 10, 10);
  // Counted after Extra is made, so that the view's own memory is not taken for a leaked entry.
  size_t Live = M.Memory().LiveCount();
  M.Memory().FailAllocation(1);
  Focus->AddFocusable(Extra, TRUE);
  EXPECT_EQ(Focus->FindEntry(Extra), nullptr);
  std::vector<CView *> Run = {Extra, Extra};
  // The second allocation from here fails, so the first entry of the run is already made when the
  // call has to give up.
  M.Memory().FailAllocation(2);
  Focus->InsertAfter(Views[0], Run.data(), 2);
  M.Memory().FailAllocation(0);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(M.Memory().LiveCount(), Live) << "the first entry of the run was freed again";
}

}  // namespace
}  // namespace toolkit::testing
