/*
 * Finds the nodes that show an object by walking its dependents, and makes or removes their target
 * nodes through the host interface. referencingNodes feeds both addTargets and removeTargets,
 * which act only on nodes without a target and with one respectively; createTarget does the
 * per-node work for addTargets.
 */
#include "plugins/common/targets.h"

#include <algorithm>

namespace lumotargets {

TSTR targetName(const char* nodeName) { return TSTR(nodeName ? nodeName : "") + ".Target"; }

namespace {
void collectNodes(ReferenceTarget* t, std::vector<ReferenceTarget*>& seen, std::vector<INode*>& out) {
  // seen ends the walk at a target reached a second time, so a shared or cyclic dependency graph
  // terminates and each target is expanded once.
  if (std::find(seen.begin(), seen.end(), t) != seen.end()) return;
  seen.push_back(t);
  // A copy: nothing here changes the references, but the list must not move under the walk.
  const std::vector<ReferenceMaker*> deps = t->GetDependents();
  for (ReferenceMaker* d : deps) {
    // Nodes are collected and not walked further; any other reference target is walked only when
    // something depends on it.
    if (d->SuperClassID() == BASENODE_CLASS_ID) {
      auto* node = static_cast<INode*>(d);
      if (std::find(out.begin(), out.end(), node) == out.end()) out.push_back(node);
    } else if (auto* rt = dynamic_cast<ReferenceTarget*>(d)) {
      if (rt->HasDependents()) collectNodes(rt, seen, out);
    }
  }
}
}  // namespace

std::vector<INode*> referencingNodes(ReferenceTarget* obj) {
  std::vector<INode*> out;
  std::vector<ReferenceTarget*> seen;
  if (obj) collectNodes(obj, seen, out);
  return out;
}

INode* createTarget(Interface* ip, INode* node, const Matrix3& targetTM) {
  if (!ip || !node || node->GetTarget()) return nullptr;
  auto* obj = static_cast<Object*>(
      static_cast<Animatable*>(ip->CreateInstance(GEOMOBJECT_CLASS_ID, LUMO_TARGET_OBJECT_CLASS_ID)));
  if (!obj) return nullptr;
  INode* target = ip->CreateObjectNode(obj);
  target->SetName(targetName(node->GetName()).c_str());
  target->SetNodeTM(0, targetTM);
  ip->BindToTarget(node, target);
  return target;
}

std::vector<INode*> addTargets(Interface* ip, ReferenceTarget* obj, TimeValue t, float distance) {
  std::vector<INode*> made;
  if (!ip) return made;
  for (INode* node : referencingNodes(obj)) {
    if (node->GetTarget()) continue;
    Matrix3 tm = node->GetNodeTM(t);
    // PreTranslate moves along the node's own axes: with distance 7.5 the target sits 7.5 units
    // along the node's negative local z.
    tm.PreTranslate(Point3(0.0f, 0.0f, -distance));
    if (INode* target = createTarget(ip, node, tm)) made.push_back(target);
  }
  return made;
}

std::vector<RemovedTarget> removeTargets(Interface* ip, ReferenceTarget* obj, TimeValue t,
                                         TimeValue keepTime) {
  std::vector<RemovedTarget> removed;
  if (!ip) return removed;
  for (INode* node : referencingNodes(obj)) {
    INode* target = node->GetTarget();
    if (!target) continue;
    // The distance and the kept transform are both read before the target is deleted, while the
    // look-at controller still drives the node.
    const float distance = Length(target->GetNodeTM(t).GetTrans() - node->GetNodeTM(t).GetTrans());
    const Matrix3 kept = node->GetNodeTM(keepTime);
    ip->DeleteNode(target, TRUE);
    Control* plain = NewDefaultMatrix3Controller();
    plain->Copy(node->GetTMController());
    node->SetTMController(plain);
    // Setting kept after the swap puts the node back where the look-at had placed it at keepTime.
    node->SetNodeTM(keepTime, kept);
    removed.push_back(RemovedTarget{node, distance});
  }
  return removed;
}

}  // namespace lumotargets
