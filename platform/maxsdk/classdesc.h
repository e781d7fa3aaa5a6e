// Class descriptors and the class directory of the host SDK stand-in.
#pragma once

#include <vector>

#include "platform/maxsdk/iparamb2.h"
#include "platform/maxsdk/max_types.h"
#include "platform/maxsdk/ref.h"

class Interface;
class IObjParam;

// Describes one plug-in class to the host: identity, creation, creation-panel behaviour.
class LUMO_SDK_API ClassDesc {
 public:
  ClassDesc() = default;
  ClassDesc(const ClassDesc&) = delete;
  ClassDesc& operator=(const ClassDesc&) = delete;
  virtual ~ClassDesc();

  virtual int IsPublic() = 0;
  // A new instance; loading is true when the scene loader creates it (its references and
  // parameter values follow from the file). The host reads the pointer as an Animatable*: a
  // class whose first base is not its SDK base returns static_cast<Animatable*>(object).
  virtual void* Create(BOOL loading = FALSE) = 0;
  virtual const char* ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const char* Category() = 0;
  virtual BOOL OkToCreate(Interface* /*i*/) { return TRUE; }
  virtual int BeginCreate(Interface* /*i*/) { return 0; }
  virtual int EndCreate(Interface* /*i*/) { return 0; }
  virtual BOOL HasClassParams() { return FALSE; }
  virtual const char* InternalName() { return nullptr; }
  virtual HINSTANCE HInstance() { return nullptr; }
  virtual BaseInterface* GetInterface(Interface_ID /*id*/) { return nullptr; }
  // A string of the class's module string table (rollup titles, parameter names); the default
  // asks the process's string lookup (lumoSetStringLookup) with HInstance(). Null when none.
  virtual const char* GetRsrcString(INT_PTR id);

  virtual int NumParamBlockDescs() { return 0; }
  virtual ParamBlockDesc2* GetParamBlockDesc(int /*i*/) { return nullptr; }
  virtual ParamBlockDesc2* GetParamBlockDescByID(BlockID /*id*/) { return nullptr; }
};

// A class descriptor that carries parameter-block descriptors: it makes the blocks of a new
// object and opens and closes their rollups.
class LUMO_SDK_API ClassDesc2 : public ClassDesc {
 public:
  ~ClassDesc2() override;

  void AddParamBlockDesc(ParamBlockDesc2* pbd);
  void RemoveParamBlockDesc(ParamBlockDesc2* pbd);
  int NumParamBlockDescs() override { return int(pbDescs.size()); }
  ParamBlockDesc2* GetParamBlockDesc(int i) override;
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id) override;

  // Makes one block for every descriptor with P_AUTO_CONSTRUCT and puts it into obj's
  // reference slot refNo (ReplaceReference).
  void MakeAutoParamBlocks(ReferenceMaker* obj);
  // A new block of descriptor pbd for obj (not yet referenced).
  IParamBlock2* CreateParamBlock(ParamBlockDesc2* pbd, ReferenceMaker* obj);

  // Opens the rollups of every descriptor with P_AUTO_UI for obj's blocks (found by block id).
  // A rollup still open for another object of the class is rebound to obj's block.
  void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* prev);
  // Closes them (with END_EDIT_REMOVEUI, or always: the stand-in keeps no rollups alive).
  void EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags, Animatable* next);
  // Refreshes the controls of parameter id (all when -1) in pbd's open rollups.
  void InvalidateUI(ParamBlockDesc2* pbd, ParamID id = -1);
  IParamMap2* GetParamMap(ParamBlockDesc2* pbd, MapID id = 0);
  void SetUserDlgProc(ParamBlockDesc2* pbd, ParamMap2UserDlgProc* proc, MapID id = 0);
  ParamMap2UserDlgProc* GetUserDlgProc(ParamBlockDesc2* pbd, MapID id = 0);

 private:
  std::vector<ParamBlockDesc2*> pbDescs;
  struct OpenMap {
    ParamBlockDesc2* desc;
    IParamMap2* map;
    ReferenceMaker* obj;
  };
  std::vector<OpenMap> openMaps;
};

// How the SDK finds a module's strings: installed by the plug-in loader, which owns the string
// tables. Without one, GetRsrcString answers null.
typedef const char* (*LumoStringLookup)(HINSTANCE module, int id);
LUMO_SDK_API void lumoSetStringLookup(LumoStringLookup lookup);

// The process's classes, keyed by (super class id, class id). The plug-in loader fills it; the
// scene loader and Interface::CreateInstance create objects through it. The SDK's own classes
// (the mesh object and the stand-in texture maps) are in it from the start.
class LUMO_SDK_API ClassDirectory {
 public:
  static ClassDirectory& Get();
  // FALSE when a class with the same (super class, class id) is already listed.
  BOOL Add(ClassDesc* cd);
  void Remove(ClassDesc* cd);
  ClassDesc* Find(SClass_ID sclass, Class_ID cid) const;
  std::vector<ClassDesc*> All() const;
  // A new instance through the class's descriptor; null when the class is unknown.
  void* CreateInstance(SClass_ID sclass, Class_ID cid, BOOL loading = FALSE) const;

 private:
  ClassDirectory();
  std::vector<ClassDesc*> classes;
};
