// The reference system of the host SDK stand-in: notification order and propagation, target
// deletion, automatic deletion of unreferenced targets, cycles and cloning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/maxsdk/max.h"

namespace {

std::vector<std::string>* journal = nullptr;

// A target with up to three references that logs the messages it receives.
class Item : public ReferenceTarget {
 public:
  explicit Item(std::string n, RefResult answer = REF_SUCCEED) : name(std::move(n)), answer(answer) {
    ++live;
  }
  ~Item() override {
    --live;
    if (journal) journal->push_back(name + " deleted");
  }
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override { return refs[i]; }
  void SetReference(int i, RefTargetHandle t) override { refs[i] = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID& part,
                             RefMessage msg, BOOL) override {
    std::string from = target ? static_cast<Item*>(target)->name : "?";
    if (journal) journal->push_back(name + "<" + from + ":" + std::to_string(msg));
    lastPart = part;
    if (msg == REFMSG_TARGET_DELETED) {
      // The slot is still set while the message is handled.
      sawSlotSetOnDelete = FindRef(target) >= 0;
    }
    return answer;
  }
  ReferenceTarget* Clone(RemapDir& remap) override {
    auto* c = new Item(name + "'");
    BaseClone(this, c, remap);
    for (int i = 0; i < 3; ++i)
      if (refs[i]) c->ReplaceReference(i, remap.CloneRef(refs[i]));
    return c;
  }
  void* GetInterface(ULONG id) override { return id == 0x1234 ? this : nullptr; }

  std::string name;
  RefResult answer;
  RefTargetHandle refs[3] = {nullptr, nullptr, nullptr};
  PartID lastPart = 0;
  bool sawSlotSetOnDelete = false;
  static int live;
};
int Item::live = 0;

// A node-like target that is never auto-deleted.
class Anchor : public Item {
 public:
  using Item::Item;
  bool AutoDelete() override { return false; }
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
};

class MaxSdkRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = &log;
    Item::live = 0;
  }
  void TearDown() override {
    journal = nullptr;
    EXPECT_EQ(Item::live, 0) << "items leaked or deleted twice";
  }
  std::vector<std::string> log;
};

TEST_F(MaxSdkRefs, NotificationReachesDependentsInOrderAndPropagates) {
  auto* leaf = new Anchor("leaf");
  auto* a = new Anchor("a");
  auto* b = new Anchor("b");
  auto* top = new Anchor("top");
  ASSERT_EQ(a->ReplaceReference(0, leaf), REF_SUCCEED);
  ASSERT_EQ(b->ReplaceReference(0, leaf), REF_SUCCEED);
  ASSERT_EQ(top->ReplaceReference(0, a), REF_SUCCEED);
  leaf->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
  EXPECT_EQ(log, (std::vector<std::string>{"a<leaf:80", "top<a:80", "b<leaf:80"}));
  EXPECT_EQ(top->lastPart, PART_GEOM);
  // Without propagation only the direct dependents hear it.
  log.clear();
  leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, NOTIFY_ALL, FALSE);
  EXPECT_EQ(log, (std::vector<std::string>{"a<leaf:80", "b<leaf:80"}));
  EXPECT_EQ(a->lastPart, PART_ALL);
  EXPECT_EQ(PART_ALL, PartID(intptr_t(-2147469313)));
  for (Item* i : {static_cast<Item*>(top), static_cast<Item*>(a), static_cast<Item*>(b),
                  static_cast<Item*>(leaf)})
    i->DeleteMe();
}

TEST_F(MaxSdkRefs, ADependentReachedAlongSeveralPathsHearsOnceFromTheFirst) {
  // leaf <- a, b <- top <- above: top and above are reached through a and again through b.
  auto* leaf = new Anchor("leaf");
  auto* a = new Anchor("a");
  auto* b = new Anchor("b");
  auto* top = new Anchor("top");
  auto* above = new Anchor("above");
  a->ReplaceReference(0, leaf);
  b->ReplaceReference(0, leaf);
  top->ReplaceReference(0, a);
  top->ReplaceReference(1, b);
  above->ReplaceReference(0, top);
  leaf->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
  EXPECT_EQ(log, (std::vector<std::string>{"a<leaf:80", "top<a:80", "above<top:80", "b<leaf:80"}));
  // Each call is a notification of its own.
  log.clear();
  leaf->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
  EXPECT_EQ(log.size(), 4u);
  for (Item* i : {static_cast<Item*>(above), static_cast<Item*>(top), static_cast<Item*>(a),
                  static_cast<Item*>(b), static_cast<Item*>(leaf)})
    i->DeleteMe();
}

TEST_F(MaxSdkRefs, StopEndsPropagationAndSuperClassFilters) {
  auto* leaf = new Anchor("leaf");
  auto* stopper = new Item("stopper", REF_STOP);
  auto* top = new Anchor("top");
  auto* other = new Anchor("other");
  stopper->ReplaceReference(0, leaf);
  other->ReplaceReference(0, leaf);
  top->ReplaceReference(0, stopper);
  leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(log, (std::vector<std::string>{"stopper<leaf:80", "other<leaf:80"}));
  log.clear();
  leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, BASENODE_CLASS_ID);
  EXPECT_EQ(log, (std::vector<std::string>{"other<leaf:80"}));
  top->DeleteMe();  // stopper goes with it (auto-deleted)
  other->DeleteMe();
  leaf->DeleteMe();
}

TEST_F(MaxSdkRefs, DeletingATargetTellsEachDependentOnceAndClearsTheirSlots) {
  auto* target = new Anchor("t");
  auto* a = new Anchor("a");
  auto* b = new Anchor("b");
  a->ReplaceReference(0, target);
  a->ReplaceReference(2, target);  // two slots, one message
  b->ReplaceReference(1, target);
  EXPECT_EQ(target->NumDependents(), 3);
  target->DeleteMe();
  EXPECT_EQ(log, (std::vector<std::string>{"a<t:32", "b<t:32", "t deleted"}));
  EXPECT_TRUE(a->sawSlotSetOnDelete);
  EXPECT_EQ(a->refs[0], nullptr);
  EXPECT_EQ(a->refs[2], nullptr);
  EXPECT_EQ(b->refs[1], nullptr);
  EXPECT_EQ(a->FindRef(target), -1);
  a->DeleteMe();
  b->DeleteMe();
}

TEST_F(MaxSdkRefs, TargetsLeftWithoutDependentsAreDeleted) {
  auto* owner = new Anchor("owner");
  auto* shared = new Item("shared");
  auto* child = new Item("child");
  owner->ReplaceReference(0, shared);
  owner->ReplaceReference(1, shared);
  shared->ReplaceReference(0, child);
  // One of two references dropped: still alive.
  owner->ReplaceReference(0, nullptr);
  EXPECT_EQ(Item::live, 3);
  // Replacing the last one deletes it, and its own target with it.
  auto* fresh = new Item("fresh");
  owner->ReplaceReference(1, fresh);
  EXPECT_EQ(log, (std::vector<std::string>{"shared deleted", "child deleted"}));
  // deleteOld false keeps the old target.
  auto* kept = new Item("kept");
  owner->ReplaceReference(2, kept);
  owner->ReplaceReference(2, nullptr, FALSE);
  EXPECT_EQ(kept->NumDependents(), 0);
  delete kept;
  // Deleting the owner releases what it holds.
  log.clear();
  owner->DeleteMe();
  EXPECT_EQ(log, (std::vector<std::string>{"fresh deleted", "owner deleted"}));
}

TEST_F(MaxSdkRefs, DestroyingAMakerDirectlyReleasesItsTargetsSafely) {
  // a holds b and c, b holds c: whichever order the release takes, c dies once.
  auto* a = new Item("a");
  auto* b = new Item("b");
  auto* c = new Item("c");
  a->ReplaceReference(0, b);
  a->ReplaceReference(1, c);
  b->ReplaceReference(0, c);
  a->DeleteThis();
  EXPECT_EQ(Item::live, 0);
}

TEST_F(MaxSdkRefs, CyclesAndBadSlotsAreRefused) {
  auto* a = new Anchor("a");
  auto* b = new Anchor("b");
  auto* c = new Anchor("c");
  EXPECT_EQ(a->ReplaceReference(0, a), REF_FAIL);
  EXPECT_EQ(a->ReplaceReference(3, b), REF_FAIL);
  EXPECT_EQ(a->ReplaceReference(-1, b), REF_FAIL);
  ASSERT_EQ(a->ReplaceReference(0, b), REF_SUCCEED);
  ASSERT_EQ(b->ReplaceReference(0, c), REF_SUCCEED);
  EXPECT_EQ(c->ReplaceReference(0, a), REF_FAIL);
  EXPECT_EQ(c->refs[0], nullptr);
  EXPECT_EQ(a->NumDependents(), 0);
  a->DeleteMe();
  b->DeleteMe();
  c->DeleteMe();
}

TEST_F(MaxSdkRefs, CloningCopiesSharedTargetsOnceAndInterfacesAnswerById) {
  auto* root = new Anchor("root");
  auto* shared = new Item("shared");
  auto* x = new Item("x");
  root->ReplaceReference(0, x);
  x->ReplaceReference(0, shared);
  x->ReplaceReference(1, shared);
  RemapDir remap;
  auto* copy = static_cast<Item*>(remap.CloneRef(x));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name, "x'");
  ASSERT_NE(copy->refs[0], nullptr);
  EXPECT_NE(copy->refs[0], shared);
  EXPECT_EQ(copy->refs[0], copy->refs[1]);
  EXPECT_EQ(remap.FindMapping(shared), copy->refs[0]);
  EXPECT_EQ(remap.CloneRef(x), copy);  // already made
  EXPECT_EQ(copy->GetInterface(0x1234), copy);
  EXPECT_EQ(copy->GetInterface(0x9999), nullptr);
  // A class that cannot be copied gives null.
  ReferenceTarget plain;
  EXPECT_EQ(CloneRefHierarchy(&plain), nullptr);
  root->ReplaceReference(1, copy);
  root->DeleteMe();
}

}  // namespace
