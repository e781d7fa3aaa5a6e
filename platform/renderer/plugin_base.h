// PluginBase and PluginInterface: the renderer SDK's pair through which a render-time object
// hands out its interfaces by a 32-bit id. The render-time classes of the plug-ins derive from
// them and the renderer asks them for their interfaces; both sides take this one definition
// from the SDK.
//
// The list takes no lock: its owner changes it only while it is being set up or destroyed.
#pragma once

#include <cstdint>

class PluginBase;

// Abstract base of every interface handed out by a PluginBase.
class PluginInterface {
 public:
  virtual ~PluginInterface() = default;
  // The interface's id (0xffff0001 shade instance, 0xffff0002 shade data, ...).
  virtual uint32_t getInterfaceID() = 0;
  // The object that handed this interface out, or null.
  virtual PluginBase* getPlugin() = 0;
  // Kept by the renderer's interface table; every class of ours answers null.
  virtual void* reserved() { return nullptr; }
  // Gives the interface back to its owner (PluginBase::releaseInterface); nothing without one.
  virtual void release();
};

// One listed interface. `owned` tells whether the list releases the interface when it dies.
struct InterfaceListNode {
  PluginInterface* iface;
  int owned;
  InterfaceListNode* next;
};

class PluginBase {
 public:
  PluginBase() = default;
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;
  // Frees the list; owned interfaces are released, the oldest added first.
  virtual ~PluginBase();

  // The most recently added interface with that id (nodes holding null are skipped), or null.
  virtual PluginInterface* getInterface(uint32_t id);
  // Does nothing here; owners that count or free their interfaces override it.
  virtual void releaseInterface(PluginInterface* iface);
  // Puts the interface at the head of the list. 1, or 0 when no node could be allocated (the
  // list is then unchanged). The same interface added twice is listed twice.
  virtual int addInterface(PluginInterface* iface, int owned);
  // Unlinks and frees the first (most recently added) node holding exactly that interface,
  // without releasing it. 1, or 0 when it is not listed.
  virtual int removeInterface(PluginInterface* iface);

 protected:
  InterfaceListNode* interfaces = nullptr;  // head: the most recently added
};
