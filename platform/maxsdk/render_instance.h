// The host's side of a render instance: what the host (and a material or map during shading)
// may ask of one node while a renderer renders it. A renderer keeps its instances in a list
// (`Next`). The queries cover the instance's mesh, its lights and its materials.
#pragma once

#include "platform/maxsdk/interval.h"
#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/max_types.h"

class INode;
class LightDesc;
class Mtl;
class Object;

class RenderInstance {
 public:
  virtual ~RenderInstance();
  // The next instance of the render; null after the last.
  virtual RenderInstance* Next() = 0;
  // The time range over which the instance's mesh holds.
  virtual Interval MeshValidity() = 0;
  // The lights that reach the instance.
  virtual int NumLights() = 0;
  virtual LightDesc* Light(int n) = 0;
  virtual BOOL CastsShadowsFrom(LightDesc* light) = 0;
  virtual INode* GetINode() = 0;
  // The node's evaluated object at the frame.
  virtual Object* GetEvalObject() = 0;
  // What the material of a face needs from the renderer (flags; 0 without a material).
  virtual ULONG MtlRequirements(int mtlNum, int faceNum) = 0;
  // Mesh queries: a face's normal, a corner's normal, the three corner normals, a vertex in
  // camera space, a face's corners in object space and in camera space.
  virtual Point3 GetFaceNormal(int faceNum) = 0;
  virtual Point3 GetFaceVertNormal(int faceNum, int corner) = 0;
  virtual void GetFaceVertNormals(int faceNum, Point3 normals[3]) = 0;
  virtual Point3 GetCamVert(int vertNum) = 0;
  virtual void GetObjVerts(int faceNum, Point3 corners[3]) = 0;
  virtual void GetCamVerts(int faceNum, Point3 corners[3]) = 0;
  // Whether the instance is flagged for a host-specific purpose (0: not).
  virtual int TestFlag(ULONG flag) = 0;
  // The material of a face; null when the node has none.
  virtual Mtl* GetMtl(int faceNum) = 0;
};
