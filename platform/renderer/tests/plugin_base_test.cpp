/*
 * Checks PluginBase's list of interfaces through its public calls: addInterface puts a node in
 * front, getInterface finds the newest node of an id, and removeInterface takes out the newest
 * node holding a pointer. The tests also check which nodes are released when the base is destroyed
 * and in what order, and that an interface's release reaches its owner. RecordingOwner and
 * NamedInterface write every step into one shared string vector, so each test compares the whole
 * sequence of events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/renderer/plugin_base.h"

namespace {

// An owner that records which interfaces were given back to it.
class RecordingOwner : public PluginBase {
 public:
  explicit RecordingOwner(std::vector<std::string>* log) : log_(log) {}
  ~RecordingOwner() override;
  void releaseInterface(PluginInterface* iface) override;
  // interfaces is the list head inherited from PluginBase; an empty list gives null.
  PluginInterface* head() { return interfaces ? interfaces->iface : nullptr; }

 private:
  std::vector<std::string>* log_;
};

class NamedInterface : public PluginInterface {
 public:
  NamedInterface(uint32_t id, std::string name, PluginBase* owner, std::vector<std::string>* log)
      : id_(id), name_(std::move(name)), owner_(owner), log_(log) {}
  uint32_t getInterfaceID() override { return id_; }
  PluginBase* getPlugin() override { return owner_; }
  void release() override {
    log_->push_back("release " + name_);
    // Logging comes first, so an owner's "given back" entry always follows this interface's
    // "release" entry.
    PluginInterface::release();
  }
  const std::string& name() const { return name_; }

 private:
  uint32_t id_;
  std::string name_;
  PluginBase* owner_;
  std::vector<std::string>* log_;
};

RecordingOwner::~RecordingOwner() { log_->push_back("owner gone"); }
void RecordingOwner::releaseInterface(PluginInterface* iface) {
  // Only NamedInterface objects are handed to a RecordingOwner in these tests, which makes the
  // downcast valid here.
  log_->push_back("given back " + static_cast<NamedInterface*>(iface)->name());
}

TEST(PluginBase, FindsTheNewestInterfaceOfAnIdAndSkipsNullNodes) {
  std::vector<std::string> log;
  PluginBase base;
  NamedInterface a(0xffff0001u, "a", &base, &log), b(0xffff0002u, "b", &base, &log),
      a2(0xffff0001u, "a2", &base, &log);
  // An empty list finds nothing.
  EXPECT_EQ(base.getInterface(0xffff0001u), nullptr);
  ASSERT_EQ(base.addInterface(&a, 0), 1);
  // A null interface is accepted as a node and skipped by getInterface.
  ASSERT_EQ(base.addInterface(nullptr, 1), 1);
  ASSERT_EQ(base.addInterface(&b, 0), 1);
  ASSERT_EQ(base.addInterface(&a2, 0), 1);
  // a2 went in after a with the same id, so it is found first.
  EXPECT_EQ(base.getInterface(0xffff0001u), &a2);
  EXPECT_EQ(base.getInterface(0xffff0002u), &b);
  EXPECT_EQ(base.getInterface(0x77915061u), nullptr);
  base.releaseInterface(&a2);  // does nothing
  EXPECT_EQ(base.removeInterface(&a2), 1);
  // Removing a2 uncovers the older node with the same id.
  EXPECT_EQ(base.getInterface(0xffff0001u), &a);
  EXPECT_EQ(base.removeInterface(&a2), 0) << "no longer listed";
  // Removing the null pointer removes the null node and returns 1.
  EXPECT_EQ(base.removeInterface(nullptr), 1) << "the null node is a node like any other";
  EXPECT_TRUE(log.empty()) << "unowned interfaces are never released";
}

TEST(PluginBase, SameInterfaceTwiceIsListedTwiceAndRemovalTakesTheNewerNode) {
  std::vector<std::string> log;
  {
    RecordingOwner owner(&log);
    NamedInterface x(7, "x", &owner, &log);
    ASSERT_EQ(owner.addInterface(&x, 0), 1);  // older node: not owned
    // The second flag marks this node as owned, and the list now holds two nodes with the same
    // pointer.
    ASSERT_EQ(owner.addInterface(&x, 1), 1);  // newer node: owned
    // Removal takes the newest node, the owned one.
    EXPECT_EQ(owner.removeInterface(&x), 1);
    EXPECT_EQ(owner.getInterface(7), &x) << "the older node stays";
    EXPECT_EQ(owner.head(), &x);
  }
  // The remaining node was the unowned one: destroying the owner releases nothing.
  EXPECT_EQ(log, std::vector<std::string>{"owner gone"});
}

TEST(PluginBase, DestructionReleasesOnlyOwnedInterfacesOldestFirst) {
  std::vector<std::string> log;
  auto* owner = new RecordingOwner(&log);
  NamedInterface first(1, "first", owner, &log), second(2, "second", owner, &log),
      third(3, "third", owner, &log), fourth(4, "fourth", nullptr, &log);
  // Only first, third and fourth are added as owned.
  owner->addInterface(&first, 1);
  owner->addInterface(&second, 0);
  owner->addInterface(&third, 1);
  owner->addInterface(&fourth, 1);  // owned but ownerless: release asks nobody
  delete owner;
  // The derived destructor runs first; by the time the list is freed the object is a plain
  // PluginBase again, whose releaseInterface does nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"owner gone", "release first", "release third",
                                           "release fourth"}));
}

TEST(PluginInterface, ReleaseGoesToTheOwnerWhenThereIsOne) {
  std::vector<std::string> log;
  RecordingOwner owner(&log);
  NamedInterface owned(1, "owned", &owner, &log), orphan(2, "orphan", nullptr, &log);
  owned.release();
  orphan.release();
  // After release the interface's reserved() value is null.
  EXPECT_EQ(owned.reserved(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"release owned", "given back owned", "release orphan"}));
}

TEST(PluginBase, LongListsAreFreedWithoutDeepRecursion) {
  std::vector<std::string> log;
  std::vector<NamedInterface> many;
  many.reserve(200000);
  auto* base = new PluginBase;
  for (int i = 0; i < 200000; ++i) {
    many.emplace_back(static_cast<uint32_t>(i), "", nullptr, &log);
    // Only indices 0 and 199999 are owned, so deleting the base must log exactly two releases.
    ASSERT_EQ(base->addInterface(&many.back(), i == 0 || i == 199999), 1);
  }
  // Every id is unique, so id 0 finds the oldest node at the far end of the list.
  EXPECT_EQ(base->getInterface(0), &many.front());
  delete base;
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
