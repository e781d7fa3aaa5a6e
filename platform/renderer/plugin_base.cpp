#include "platform/renderer/plugin_base.h"

#include <new>

void PluginInterface::release() {
  if (PluginBase* owner = getPlugin()) owner->releaseInterface(this);
}

PluginBase::~PluginBase() {
  // The list runs from the newest node to the oldest; owned interfaces are released oldest
  // first. Reverse the list in place, then walk it, so that no recursion depth depends on
  // the number of interfaces.
  InterfaceListNode* oldestFirst = nullptr;
  while (interfaces) {
    InterfaceListNode* n = interfaces;
    interfaces = n->next;
    n->next = oldestFirst;
    oldestFirst = n;
  }
  while (oldestFirst) {
    InterfaceListNode* n = oldestFirst;
    oldestFirst = n->next;
    if (n->iface && n->owned) n->iface->release();
    delete n;
  }
}

PluginInterface* PluginBase::getInterface(uint32_t id) {
  for (InterfaceListNode* n = interfaces; n; n = n->next)
    if (n->iface && n->iface->getInterfaceID() == id) return n->iface;
  return nullptr;
}

void PluginBase::releaseInterface(PluginInterface*) {}

int PluginBase::addInterface(PluginInterface* iface, int owned) {
  InterfaceListNode* n = new (std::nothrow) InterfaceListNode{iface, owned, interfaces};
  if (!n) return 0;
  interfaces = n;
  return 1;
}

int PluginBase::removeInterface(PluginInterface* iface) {
  for (InterfaceListNode** link = &interfaces; *link; link = &(*link)->next) {
    InterfaceListNode* n = *link;
    if (n->iface != iface) continue;
    *link = n->next;
    *n = InterfaceListNode{nullptr, 0, nullptr};
    delete n;
    return 1;
  }
  return 0;
}
