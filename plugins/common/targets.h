// Target nodes of targeted cameras and lights: the scene nodes that show an object, and making
// or removing a node's target (a target object and its node, with the node aimed at it through
// a look-at controller).
#pragma once

#include <vector>

#include "platform/maxsdk/max.h"

namespace lumotargets {

// The name of the target node of a node called nodeName: nodeName followed by ".Target".
TSTR targetName(const char* nodeName);

// The scene nodes that reference obj: its dependents that are nodes and, depth first, the
// nodes among the dependents of each dependent that is not a node. Each node once, in the
// order met.
std::vector<INode*> referencingNodes(ReferenceTarget* obj);

// Makes node's target through ip: a target object and its node, named targetName(node's name),
// with its transform at time 0 set to targetTM, and binds node to it (Interface::BindToTarget:
// a look-at controller that takes over node's transform track, the target node flagged as a
// target). Returns the target node; null (nothing made) when node already has a target or the
// target object cannot be made.
INode* createTarget(Interface* ip, INode* node, const Matrix3& targetTM);

// Turning "targeted" on: every node showing obj that has no target yet gets one, distance in
// front of it: the node's transform at t moved by (0, 0, -distance) in its own frame. Returns
// the targets made.
std::vector<INode*> addTargets(Interface* ip, ReferenceTarget* obj, TimeValue t, float distance);

// A node whose target was removed, and the distance between the node's and the target's
// positions at the time given to removeTargets, measured before the removal.
struct RemovedTarget {
  INode* node;
  float distance;
};

// Turning "targeted" off: for every node showing obj that has a target, the node's transform at
// keepTime is kept, the target node is deleted through ip (with redraw), a new default matrix
// controller takes over the look-at controller's track, and the node's transform at keepTime
// is set back to the kept one. The caller sets its target distance from its own rule.
std::vector<RemovedTarget> removeTargets(Interface* ip, ReferenceTarget* obj, TimeValue t,
                                         TimeValue keepTime);

}  // namespace lumotargets
