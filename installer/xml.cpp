/*
 * Reads a small XML text into one flat table of nodes and answers lookups on it. parse appends one
 * XmlNode per opening tag in document order, so a node's index is its pre-order position. It also
 * files each node under its parent in kids_ (slot parent + 1, with slot 0 for the top level).
 * loadFile reads a whole file and hands it to parse. The find functions, children and getAttribute
 * only read the table, while collectSubtree walks a subtree and calls the overridable visit on
 * each node. Repeated parse calls keep appending to the same table.
 */
#include "installer/xml.h"

#include "installer/records.h"

#include <strings.h>

#include <cstring>
#include <memory>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(const char* b, const char* e) {
  while (b < e && isBlank(*b)) b++;
  while (e > b && isBlank(e[-1])) e--;
  return std::string(b, e);
}

}  // namespace

XmlDocument::~XmlDocument() { stream_.close(); }

int XmlDocument::loadFile(const char* fileName) {
  int rc = stream_.openFile(fileName, GENERIC_READ, FILE_SHARE_READ, 0);
  if (rc != 0) return rc;
  int64_t size = stream_.size();
  if (size < 0) {
    stream_.close();
    return -3;
  }
  // The reader takes the file in pieces, so a file that shrinks or grows meanwhile reads
  // as far as its size said and no further.
  std::string text;
  try {
    // Resizing can throw for a huge size; that becomes -3 instead of an exception.
    text.resize(static_cast<size_t>(size));
  } catch (...) {
    stream_.close();
    return -3;
  }
  int64_t got = 0;
  while (got < size) {
    // Each read asks for at most 1 GiB so the count fits the int parameter; a 3 GiB file takes
    // three reads.
    int chunk = size - got > (1 << 30) ? (1 << 30) : static_cast<int>(size - got);
    int done = 0;
    rc = stream_.read(&text[static_cast<size_t>(got)], chunk, &done);
    if (rc != 0) {
      stream_.close();
      return rc;
    }
    // A read that returns nothing ends the loop; the shortfall is reported below.
    if (done <= 0) break;
    got += done;
  }
  // Set before the size check, so bytesRead gives the bytes got even when the load fails with -3.
  bytesRead_ = got;
  if (got < size) {
    stream_.close();
    return -3;
  }
  parse(text.data(), text.size());
  stream_.close();
  return 0;
}

int XmlDocument::parse(const char* text) { return parse(text, text ? strlen(text) : 0); }

int XmlDocument::parse(const char* text, size_t length) {
  if (!text) return 0;
  // strnlen stops at the first NUL inside the given length.
  length = strnlen(text, length);
  const char* end = text + length;
  // open is the innermost element still open (-1 at the top level); last is the newest element
  // made.
  int open = -1;
  int last = -1;
  const char* pos = text;
  for (;;) {
    const char* lt = static_cast<const char*>(memchr(pos, '<', static_cast<size_t>(end - pos)));
    // Text after the last complete tag is ignored.
    if (!lt) return 0;
    const char* gt = static_cast<const char*>(memchr(lt + 1, '>', static_cast<size_t>(end - lt - 1)));
    if (!gt) return 0;
    // The text between the previous '>' and this '<' becomes an element's value when this tag
    // closes.
    const char* pendingBegin = pos;
    const char* tagBegin = lt + 1;
    pos = gt + 1;
    if (tagBegin < gt && *tagBegin == '/') {
      // A closing tag before any opening tag closes nothing and is passed over.
      if (open < 0) continue;
      // Only the newest element gets text, and only if it has none yet: in <a> hi </a> a gets
      // "hi", but in <p><c>x</c>tail</p> the close of p finds c already valued, so p keeps none.
      if (last >= 0 && !nodes_[static_cast<size_t>(last)].hasValue) {
        XmlNode& n = nodes_[static_cast<size_t>(last)];
        n.value = trim(pendingBegin, lt);
        n.hasValue = true;
        n.valueLength = static_cast<int>(n.value.size());
      }
      // The closing tag's name is not compared: it closes whatever is open. Once a top-level
      // element closes, parsing stops, so one call reads one top-level element.
      open = nodes_[static_cast<size_t>(open)].parent;
      if (open == -1) return 0;
      continue;
    }
    const char* b = tagBegin;
    const char* e = gt;
    while (b < e && isBlank(*b)) b++;
    while (e > b && isBlank(e[-1])) e--;
    const char* p = b;
    while (p < e && !isBlank(*p)) p++;
    XmlNode node;
    node.name.assign(b, p);
    // An attribute name runs to a blank or '='; its value is the text between the next two double
    // quotes. A value without quotes, as in a=1, ends the attribute list there.
    for (;;) {
      while (p < e && isBlank(*p)) p++;
      if (p >= e) break;
      const char* nameBegin = p;
      while (p < e && !isBlank(*p) && *p != '=') p++;
      if (p >= e) break;
      const char* nameEnd = p;
      const char* q1 = static_cast<const char*>(memchr(p, '"', static_cast<size_t>(e - p)));
      if (!q1) break;
      const char* q2 = static_cast<const char*>(memchr(q1 + 1, '"', static_cast<size_t>(e - q1 - 1)));
      if (!q2) break;
      node.attributes.push_back(XmlAttribute{std::string(nameBegin, nameEnd), std::string(q1 + 1, q2)});
      p = q2 + 1;
    }
    node.parent = open;
    node.index = static_cast<int>(nodes_.size());
    nodes_.push_back(std::move(node));
    // Every node gets its own empty child slot, so node i's children sit at kids_[i + 1].
    kids_.emplace_back();
    kids_[static_cast<size_t>(open + 1)].push_back(static_cast<int>(nodes_.size()) - 1);
    // Any tag not starting with '/' opens an element, which later text and children attach to.
    open = last = static_cast<int>(nodes_.size()) - 1;
  }
}

// Each segment matches as a prefix of a child's name, among nodes with index above start; a start
// >= 0 begins among start's later siblings. A segment with no match leaves the level unchanged for
// the next segment. The result is the last segment's match or -1; "item" matches "items".
int XmlDocument::findPath(const char* path, int start, PList<int>* found) const {
  if (!path) return -1;
  if (*path == '/') path++;
  int parentNode = start >= 0 && start < count() ? node(start).parent : -1;
  if (start >= count()) return -1;
  int result = -1;
  const char* seg = path;
  for (;;) {
    const char* slash = strchr(seg, '/');
    size_t len = slash ? static_cast<size_t>(slash - seg) : strlen(seg);
    result = -1;
    for (int k : kids_[static_cast<size_t>(parentNode + 1)]) {
      if (k <= start) continue;
      const std::string& n = node(k).name;
      if (n.size() >= len && n.compare(0, len, seg, len) == 0) {
        result = k;
        break;
      }
    }
    if (result >= 0) {
      parentNode = result;
      if (found) appendRecord(*found, result);
    }
    if (!slash) break;
    seg = slash + 1;
  }
  return result;
}

// start is the parent to search under (-1 for the top level); names must match in full, and any
// missing segment gives -1.
int XmlDocument::findPathExact(int start, const char* path) const {
  if (!path || start >= count() || start < -1) return -1;
  if (*path == '/') path++;
  int current = start;
  const char* seg = path;
  for (;;) {
    const char* slash = strchr(seg, '/');
    size_t len = slash ? static_cast<size_t>(slash - seg) : strlen(seg);
    int next = -1;
    for (int k : kids_[static_cast<size_t>(current + 1)]) {
      const std::string& n = node(k).name;
      if (n.size() == len && n.compare(0, len, seg, len) == 0) {
        next = k;
        break;
      }
    }
    if (next < 0) return -1;
    current = next;
    if (!slash) return current;
    seg = slash + 1;
  }
}

int XmlDocument::findNext(const char* name, int after) const {
  if (!name) return -1;
  if (after < -1) after = -1;
  // Index order is document order, so this finds the next element with exactly this name, letter
  // case included.
  for (int i = after + 1; i < count(); i++)
    if (node(i).name == name) return i;
  return -1;
}

const char* XmlDocument::getAttribute(int n, const char* name) const {
  if (n < 0 || n >= count() || !name) return nullptr;
  const std::vector<XmlAttribute>& a = node(n).attributes;
  // Searched from the end, so a repeated attribute yields its last value; names compare without
  // letter case.
  for (size_t i = a.size(); i-- > 0;)
    if (strcasecmp(a[i].name.c_str(), name) == 0) return a[i].value.c_str();
  return nullptr;
}

int XmlDocument::children(int parentNode, PList<int>* list) const {
  if (!list || parentNode < -1 || parentNode >= count()) return 0;
  for (int k : kids_[static_cast<size_t>(parentNode + 1)]) appendRecord(*list, k);
  return 0;
}

// Returning 0 lets a walk cover the whole subtree; an override returning nonzero stops it, and
// that code is returned.
int XmlDocument::visit(int, int, void*, PList<int>*) { return 0; }

int XmlDocument::collectSubtree(int root, void* user, PList<int>* list) {
  if (root < 0 || root >= count()) return 0;
  return walk(root, root, user, list);
}

// Pre-order walk with an explicit stack, so that a deeply nested document cannot exhaust
// the call stack.
int XmlDocument::walk(int root, int start, void* user, PList<int>* list) {
  std::vector<std::pair<int, size_t>> stack;
  // Each node is appended to list before visit sees it, the root first.
  if (list) appendRecord(*list, start);
  int rc = visit(root, start, user, list);
  if (rc) return rc;
  stack.emplace_back(start, 0);
  while (!stack.empty()) {
    // top is used only before the emplace_back below, which may move the stack's storage.
    auto& top = stack.back();
    const std::vector<int>& k = kids_[static_cast<size_t>(top.first + 1)];
    if (top.second >= k.size()) {
      stack.pop_back();
      continue;
    }
    int child = k[top.second++];
    if (list) appendRecord(*list, child);
    rc = visit(root, child, user, list);
    if (rc) return rc;
    stack.emplace_back(child, 0);
  }
  return 0;
}
