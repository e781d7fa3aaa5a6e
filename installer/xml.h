// XmlDocument: the installer's reader of small XML documents (elements, double-quoted
// attributes and element text), kept as one flat table of nodes that refer to their parent
// by index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/plist.h"
#include "base/stream.h"

struct XmlAttribute {
  std::string name;
  std::string value;
};

struct XmlNode {
  std::vector<XmlAttribute> attributes;
  bool hasValue = false;
  std::string value;
  std::string name;
  int index = 0;
  int parent = -1;
  int valueLength = 0;
  const char* valueText() const { return hasValue ? value.c_str() : nullptr; }
};

class XmlDocument {
 public:
  XmlDocument() {}
  virtual ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // 0 when read and parsed; the stream's error code; -3 on a short read.
  int loadFile(const char* fileName);
  // Appends the elements of a NUL-terminated text; always 0.
  int parse(const char* text);
  // Same for a text of the given length (it may hold NULs; the text ends at the first one).
  int parse(const char* text, size_t length);

  int findPath(const char* path, int start, PList<int>* found = nullptr) const;
  int findPathExact(int start, const char* path) const;
  int findNext(const char* name, int after) const;
  const char* getAttribute(int node, const char* name) const;
  int children(int parent, PList<int>* list) const;
  int collectSubtree(int root, void* user, PList<int>* list);
  virtual int visit(int root, int node, void* user, PList<int>* list);

  int count() const { return static_cast<int>(nodes_.size()); }
  const XmlNode& node(int i) const { return nodes_[static_cast<size_t>(i)]; }
  // The node's text, or null when it has none (also for an index outside the table).
  const char* value(int i) const { return i >= 0 && i < count() ? node(i).valueText() : nullptr; }
  const char* name(int i) const { return i >= 0 && i < count() ? node(i).name.c_str() : nullptr; }
  int parent(int i) const { return i >= 0 && i < count() ? node(i).parent : -1; }
  int64_t bytesRead() const { return bytesRead_; }

 private:
  int walk(int root, int node, void* user, PList<int>* list);

  PFileStream stream_;
  int64_t bytesRead_ = 0;
  std::vector<XmlNode> nodes_;
  // Children of each node (index + 1; slot 0 holds the top level), for the lookups.
  std::vector<std::vector<int>> kids_{1};
};
