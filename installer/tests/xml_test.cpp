/*
 * Unit tests for XmlDocument's lenient parser and its queries. shape() prints each node as
 * name(parent)=value in index order, so a tree, its parent links and its trimmed text compare as
 * one string. Later tests cover attribute lookup, path and sibling searches, a subtree walk that a
 * visit override can stop, a 200000-level nesting, and loadFile on a temporary file that is then
 * deleted.
 */
#include "installer/xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string shape(const XmlDocument& d) {
  // name(parent)[=value] per node, in order.
  std::string s;
  for (int i = 0; i < d.count(); i++) {
    s += d.node(i).name + "(" + std::to_string(d.node(i).parent) + ")";
    // A node with no value prints no '=': A in "<A><B>" has none, while "<C/>" gets an empty value
    // and keeps its slash in the name.
    if (d.value(i)) s += "=" + std::string(d.value(i));
    s += " ";
  }
  return s;
}

TEST(XmlDocument, ParserRules) {
  const struct {
    const char* text;
    const char* shape;
  } cases[] = {
      {"<A><B>  x\n y  </B><C/></A>", "A(-1) B(0)=x\n y C/(0)= "},
      {"<List>abc</Text>", "List(-1)=abc "},
      {"<A></A><B></B>", "A(-1)= "},
      {"<?xml version=\"1.0\"?><A>t</A>", "?xml(-1) A(0)=t "},
      {"<!-- c --><A>t</A>", "!--(-1) A(0)=t "},
      // A closing tag before any opening tag closes nothing.
      {"</X><A><B>1</B></A>", "A(-1) B(0)=1 "},
      {"</X></Y>", ""},
      {"<A>", "A(-1) "},
      {"<A><B", "A(-1) "},
      {"text only", ""},
  };
  for (const auto& c : cases) {
    XmlDocument d;
    // Every input here, broken or not, returns 0; only the shape shows what was kept: a second
    // root, a cut tag or bare text leave nothing.
    EXPECT_EQ(d.parse(c.text), 0);
    EXPECT_EQ(shape(d), c.shape) << c.text;
  }
}

TEST(XmlDocument, Attributes) {
  XmlDocument d;
  // Here a name with a space after its '=' and a value without a closing quote both come back
  // null, and entities stay undecoded.
  d.parse("<X a b= \"1\" DataType = \"v&amp;\" a=\"2\" bad=\"open></X>");
  ASSERT_EQ(d.count(), 1);
  EXPECT_STREQ(d.getAttribute(0, "a"), "2");  // the last of equal names
  EXPECT_STREQ(d.getAttribute(0, "DATATYPE"), "v&amp;");
  EXPECT_EQ(d.getAttribute(0, "b"), nullptr);
  EXPECT_EQ(d.getAttribute(0, "bad"), nullptr);
  EXPECT_EQ(d.getAttribute(1, "a"), nullptr);
  EXPECT_EQ(d.getAttribute(-1, "a"), nullptr);
  XmlDocument e;
  e.parse("<X a=\"1\"/><Y/></X>");
  EXPECT_STREQ(e.name(0), "X");
  EXPECT_EQ(e.parent(1), 0);
}

TEST(XmlDocument, Lookups) {
  XmlDocument d;
  d.parse("<Root><Child>1</Child><Other><Child>2</Child></Other><Child>3</Child><Chx>4</Chx></Root>");
  // Root=0 Child=1 Other=2 Child=3 Child=4 Chx=5
  EXPECT_EQ(d.findPath("Root/Child", -1), 1);
  // findPath skips the unknown segment Missing and lets Root/Ch match Child by prefix;
  // findPathExact below refuses the prefix.
  EXPECT_EQ(d.findPath("/Root/Missing/Child", -1), 1);
  EXPECT_EQ(d.findPath("Root/Ch", -1), 1);
  EXPECT_EQ(d.findPath("Root/Other/Child", -1), 3);
  EXPECT_EQ(d.findPath("Root/Nothing", -1), -1);
  EXPECT_EQ(d.findPath("Child", 1), 4);  // later siblings of the start
  EXPECT_EQ(d.findPath("Root/", -1), 1);
  PList<int> found(5);
  // The found list gets three entries, the last being the matched node 3.
  EXPECT_EQ(d.findPath("Root/Other/Child", -1, &found), 3);
  ASSERT_EQ(found.count(), 3);
  EXPECT_EQ(found[2], 3);
  EXPECT_EQ(d.findPathExact(-1, "Root/Other/Child"), 3);
  EXPECT_EQ(d.findPathExact(-1, "Root/Ch"), -1);
  EXPECT_EQ(d.findPathExact(0, "Chx"), 5);
  EXPECT_EQ(d.findNext("Child", -1), 1);
  EXPECT_EQ(d.findNext("Child", 1), 3);
  EXPECT_EQ(d.findNext("Child", 4), -1);
  EXPECT_EQ(d.findNext("child", -1), -1);
  PList<int> kids(1);
  d.children(0, &kids);
  ASSERT_EQ(kids.count(), 4);
  EXPECT_EQ(kids[3], 5);
  PList<int> sub(1);
  EXPECT_EQ(d.collectSubtree(0, nullptr, &sub), 0);
  ASSERT_EQ(sub.count(), 6);
  for (int i = 0; i < 6; i++) EXPECT_EQ(sub[i], i);
}

TEST(XmlDocument, VisitCanStopTheWalk) {
  struct Stop : XmlDocument {
    int visit(int, int node, void*, PList<int>*) override { return node == 2 ? 7 : 0; }
  } d;
  d.parse("<A><B><C>1</C></B><D>2</D></A>");
  PList<int> list(5);
  // Returning 7 at node 2 ends the walk with that code once three nodes are listed.
  EXPECT_EQ(d.collectSubtree(0, nullptr, &list), 7);
  EXPECT_EQ(list.count(), 3);
}

TEST(XmlDocument, DeepNestingNeedsNoDeepStack) {
  std::string text;
  for (int i = 0; i < 200000; i++) text += "<a>";
  XmlDocument d;
  d.parse(text.c_str());
  ASSERT_EQ(d.count(), 200000);
  PList<int> list(5);
  EXPECT_EQ(d.collectSubtree(0, nullptr, &list), 0);
  EXPECT_EQ(list.count(), 200000);
}

TEST(XmlDocument, LoadFile) {
  char path[] = "/tmp/xmltest-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "<A><B>v</B></A>";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  XmlDocument d;
  EXPECT_EQ(d.loadFile(path), 0);
  EXPECT_EQ(d.count(), 2);
  EXPECT_EQ(d.bytesRead(), static_cast<int64_t>(sizeof text - 1));
  unlink(path);
  XmlDocument e;
  // The file was unlinked above, so the same path now gives the not-found code and leaves the
  // document empty.
  EXPECT_EQ(e.loadFile(path), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(e.count(), 0);
}

}  // namespace
