/*
 * Reads an installation archive, either appended to a program file or held in memory, and indexes
 * its entries by key; it then inflates entries into one buffer or piece by piece to a sink. run
 * inflates the "install.xml" entry, or when uninstalling reads the script named on the action
 * log's first line. It parses that script into script and builds the file-set, dialog, field and
 * variable tables from it before handing control to the UI. Variables set from DefValues elements
 * and a configuration file feed "[name]" expansion, which the getters and condition tests use.
 * Conditions are read by a small parser in which ',' joins terms that must all hold and ';' joins
 * alternatives.
 */
#include "installer/engine.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file_replace.h"
#include "base/stream.h"

namespace {

// Slash-separated element paths handed to script.findPath; the ProductDesc ones are read as plain
// text, the Uninstall ones through variable expansion.
const char kPathFullname[] = "TessaryGroupInstallation/Desc/ProductDesc/Fullname";
const char kPathMajor[] = "TessaryGroupInstallation/Desc/ProductDesc/MajorVersion";
const char kPathMinor[] = "TessaryGroupInstallation/Desc/ProductDesc/MinorVersion";
const char kPathMinest[] = "TessaryGroupInstallation/Desc/ProductDesc/MinestVersion";
const char kPathWebsite[] = "TessaryGroupInstallation/Desc/ProductDesc/Website";
const char kPathEmail[] = "TessaryGroupInstallation/Desc/ProductDesc/Supportemail";
const char kPathHelp[] = "TessaryGroupInstallation/Desc/ProductDesc/InstallHelpURL";
const char kPathLog[] = "TessaryGroupInstallation/Installation/Uninstall/InstallLogFile";
const char kPathBackup[] = "TessaryGroupInstallation/Installation/Uninstall/InstallBackupFile";
const char kPathUninstallCmd[] = "TessaryGroupInstallation/Installation/Uninstall/UninstallCmd";
const char kPathUninstallXml[] = "TessaryGroupInstallation/Installation/Uninstall/UninstallXmlFile";

// Writes one line to the debug log when there is one; every step of run reports through it.
void say(Logger* log, const char* line) {
  if (log) log->print("%s", line);
}

// Leading blanks, an optional sign, then digits up to the first other character; 0 without
// digits. Values beyond the int range are clamped.
int32_t readInt(const char* s) {
  // A null string reads as 0, like a string without digits.
  if (!s) return 0;
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  int64_t v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    // Holding v at INT_MAX + 1 keeps a long digit run from overflowing int64 while keeping INT_MIN
    // reachable: "-2147483648" gives 2147483648, which is negated to INT_MIN, while "99999999999"
    // stops at 2147483648 and is cut to INT_MAX below.
    if (v > static_cast<int64_t>(INT_MAX) + 1) v = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int32_t>(v);
}

// Characters allowed in a "$name" reference of a DefValues value; the reference ends at the first
// other character.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Only spaces and tabs are skipped, so a newline ends a condition like any other unknown
// character.
void skipBlanks(const char* t, int* p) {
  while (t[*p] == ' ' || t[*p] == '\t') (*p)++;
}

// An operand: its value (0 to 4294967294) or -1.
int64_t operand(const char* t, int* p);

// A term is one operand, true when nonzero, or a comparison of two operands with "==" or "!=". It
// yields 1 or 0, and -1 on any syntax error. Example: "3 != 4" gives 1, while "3 = 4" gives -1
// because a single '=' is not followed by a second one.
int64_t term(const char* t, int* p) {
  int64_t a = operand(t, p);
  if (a < 0) return -1;
  skipBlanks(t, p);
  char c = t[*p];
  if (c == '=' || c == '!') {
    if (t[*p + 1] != '=') return -1;
    *p += 2;
    int64_t b = operand(t, p);
    if (b < 0) return -1;
    // For "==" the result is 1 when the operands are equal; for "!=" it is 1 when they differ.
    return (c == '=') == (a == b) ? 1 : 0;
  }
  return a != 0 ? 1 : 0;
}

// An operand is either a parenthesised full condition, so nesting works and its value is 0 or 1,
// or a run of decimal digits. A missing ')' is accepted: "(1" reads as 1.
int64_t operand(const char* t, int* p) {
  skipBlanks(t, p);
  if (t[*p] == '(') {
    (*p)++;
    int v = evalCondition(t, p);
    if (v < 0) return -1;
    skipBlanks(t, p);
    if (t[*p] == ')') (*p)++;
    return v;
  }
  if (t[*p] < '0' || t[*p] > '9') return -1;
  uint32_t v = 0;
  while (t[*p] >= '0' && t[*p] <= '9') v = v * 10u + static_cast<uint32_t>(t[(*p)++] - '0');
  // 0xFFFFFFFF is refused because evalConditionOperand returns the value as an int, where those
  // bits would read as the error value -1.
  if (v == 0xFFFFFFFFu) return -1;
  return v;
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string fileArchiveKey(const char* text, const char* alias) {
  // An Alias attribute is used as the key unchanged. Otherwise the key is the text with every '/'
  // and '\' removed, e.g. "bin/app.exe" becomes "binapp.exe".
  if (alias) return alias;
  std::string key;
  for (const char* c = text ? text : ""; *c; c++)
    if (*c != '/' && *c != '\\') key += *c;
  return key;
}

// Works in place: a run of mixed separators shrinks to its last character, e.g. "a/\/b" becomes
// "a/b", and single separators are kept. in[1] reads the terminator on the last character, so the
// look-ahead never passes the end.
void collapseSeparators(char* text) {
  if (!text) return;
  char* out = text;
  for (char* in = text; *in; in++) {
    bool sep = *in == '/' || *in == '\\';
    bool nextSep = in[1] == '/' || in[1] == '\\';
    if (sep && nextSep) continue;  // a run keeps its last character
    *out++ = *in;
  }
  *out = 0;
}

std::string collapsedSeparators(const std::string& path) {
  // collapseSeparators rewrites a writable, zero-ended char buffer, so the string is copied into
  // one first.
  std::vector<char> text(path.begin(), path.end());
  text.push_back(0);
  collapseSeparators(text.data());
  return text.data();
}

// Lines longer than 511 characters are cut to their first 511.
std::string listLineText(const std::string& line) { return line.size() > 511 ? line.substr(0, 511) : line; }

void listLine(InstallerUI* ui, const std::string& line) {
  if (ui) ui->addListLine(nullptr, nullptr, listLineText(line).c_str(), 0, 0);
}

void pump(InstallerUI* ui) {
  if (ui) ui->pump(nullptr, nullptr, 0, 0);
}

// Builds ": refused, " followed by pathRefusal's reason, or by a fixed sentence when it gives
// none.
std::string InstallerEngine::refusedText(const std::string& path) {
  const std::string why = pathRefusal(path.c_str());
  return ": refused, " + (why.empty() ? std::string("it has no place on this machine") : why);
}

std::string InstallerEngine::writeRefusal(const std::string& host) {
  FileWay way;
  way.walk(host, FileUse::kWrite);
  return writeRefusal(way);
}

std::string InstallerEngine::writeRefusal(const FileWay& way) {
  const FileProblem problem = way.problem();
  // Only links or files belonging to others count as a refusal; any other problem, or none, yields
  // an empty string.
  return problem == kFileOthersLink || problem == kFileOthersFile ? std::string(": refused, ") + fileProblemText(problem)
                                                                   : std::string();
}

// Terms joined by ',' form a group that holds only when every term is nonzero; groups joined by
// ';' hold when any group does. Example: "1,0;2" gives 0 for the first group and 1 for the second,
// so 1. Every term is parsed even after the outcome is known, so a syntax error anywhere gives -1.
// Parsing stops at the first character that is neither ',' nor ';', leaving *position on it.
int evalCondition(const char* text, int* position) {
  if (!text || !position) return -1;
  int any = 0;
  for (;;) {
    int all = 1;
    for (;;) {
      int64_t v = term(text, position);
      if (v < 0) return -1;
      if (!v) all = 0;
      skipBlanks(text, position);
      if (text[*position] != ',') break;
      (*position)++;
    }
    if (all) any = 1;
    skipBlanks(text, position);
    if (text[*position] != ';') break;
    (*position)++;
  }
  return any;
}

// Reads one operand from *position and returns -1 on error, with the same null checks as
// evalCondition.
int evalConditionOperand(const char* text, int* position) {
  if (!text || !position) return -1;
  int64_t v = operand(text, position);
  return v < 0 ? -1 : static_cast<int>(static_cast<uint32_t>(v));
}

// ---------------------------------------------------------------- life

InstallerEngine::InstallerEngine() {}

// closeArchive releases the archive and the uninstall log. The z_stream needs inflateEnd to free
// zlib's own state before the object is deleted.
InstallerEngine::~InstallerEngine() {
  closeArchive();
  if (inflater_) {
    inflateEnd(inflater_);
    delete inflater_;
  }
  freePageControls();
}

void InstallerEngine::freePageControls() {
  // Each page control's text is a malloc'd block owned by this list, so it is freed before the
  // list is reset.
  for (int i = 0; i < pageControls.count(); i++) free(pageControls[i].text);
  pageControls.reset();
}

// Releases both kinds of archive source and also closes the uninstall log; it always returns 0.
int InstallerEngine::closeArchive() {
  free(archiveData);
  archiveData = nullptr;
  archiveLength = 0;
  if (archiveInFile_) archiveFile_.close();
  archiveInFile_ = false;
  if (uninstallLog) fclose(uninstallLog);
  uninstallLog = nullptr;
  return 0;
}

// ---------------------------------------------------------------- archive

int InstallerEngine::loadArchive(const char* fileName, uint64_t offset, int mode) {
  // Any open uninstall log is closed in both modes. Mode 1 opens fileName as that log, returning 0
  // or -1, and leaves the archive alone. Otherwise the result is 0, or -2 when the file cannot be
  // opened, -3 for a bad offset, size or seek, -4 for an oversize archive, or indexEntries' code;
  // loadProblem_ holds the matching words.
  if (uninstallLog) fclose(uninstallLog);
  uninstallLog = nullptr;
  if (mode == 1) {
    loadProblem_.clear();
    uninstallLog = fileName ? openRecordStream(fileName, &loadProblem_) : nullptr;
    return uninstallLog ? 0 : -1;
  }
  free(archiveData);
  archiveData = nullptr;
  archiveLength = 0;
  if (archiveInFile_) archiveFile_.close();
  archiveInFile_ = false;
  loadProblem_.clear();
  if (!fileName) return -2;
  const int opened = archiveFile_.openFile(fileName, GENERIC_READ, FILE_SHARE_READ, 0);
  if (opened != 0) {
    // Why the file was refused (a FIFO, another user's link in a folder open to all ...), else
    // the error's words.
    loadProblem_ = lumoLastFileRefusal();
    if (loadProblem_.empty())
      loadProblem_ = opened == ERROR_FILE_NOT_FOUND ? "the file does not exist" : fileErrorText(opened);
    return -2;
  }
  const int64_t size = archiveFile_.size();
  // An untouched marker or a bad offset lies beyond the file: nothing to read there.
  int result = 0;
  // The archive runs from offset to the end of the file, so an offset past the end leaves nothing
  // to read.
  if (size < 0 || offset > static_cast<uint64_t>(size)) {
    result = -3;
    loadProblem_ = offset > 0 ? "no archive is appended to the program" : "its size cannot be read";
  } else if (static_cast<uint64_t>(size) - offset > archive::kMaxArchiveSize) {
    result = -4;
    loadProblem_ = "it is larger than the format's 4 GiB";
  } else if (archiveFile_.seek(offset) != 0) {
    result = -3;
    loadProblem_ = "it cannot be read";
  }
  if (result != 0) {
    archiveFile_.close();
    return result;
  }
  archiveInFile_ = true;
  archiveOffset_ = offset;
  // Archive positions are counted from offset; readArchive adds archiveOffset_ back before
  // seeking.
  archiveLength = static_cast<uint64_t>(size) - offset;
  result = indexEntries();
  if (result != 0) {
    loadProblem_ = archiveProblemText(result, archiveLength);
    archiveFile_.close();
    archiveInFile_ = false;
    archiveLength = 0;
  }
  return result;
}

// The engine takes ownership of data and releases it with free, both on failure here and in
// closeArchive, so it must come from malloc.
int InstallerEngine::indexArchive(uint8_t* data, uint64_t length) {
  free(archiveData);
  archiveData = nullptr;
  archiveLength = 0;
  if (archiveInFile_) archiveFile_.close();
  archiveInFile_ = false;
  if (!data) return -4;
  archiveData = data;
  archiveLength = length;
  const int result = indexEntries();
  if (result != 0) {
    free(archiveData);
    archiveData = nullptr;
    archiveLength = 0;
  }
  return result;
}

bool InstallerEngine::readArchive(uint64_t position, void* buffer, size_t count) {
  // The check is written as count > archiveLength - position so that the sum can never overflow.
  if (position > archiveLength || count > archiveLength - position) return false;
  if (!archiveInFile_) {
    if (!archiveData) return false;
    memcpy(buffer, archiveData + position, count);
    return true;
  }
  if (archiveFile_.seek(archiveOffset_ + position) != 0) return false;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // File reads take an int count, so a large request goes in pieces of at most 1 GiB; a short
    // read continues the loop, and a read of zero bytes or an error fails.
    const int want = count > (1u << 30) ? (1 << 30) : static_cast<int>(count);
    int done = 0;
    if (archiveFile_.read(p, want, &done) != 0 || done <= 0) return false;
    p += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// Checks the three 4-byte magic words at offsets 0, 4 and 8, returning -5, -6 or -7 for the first
// that fails. It then walks entry headers from kHeaderSize to the end tag: -8 means an unknown tag
// and -9 an entry running past the end. keyIndex_ is first rebuilt from the entries already held,
// so a newly read entry with an existing key takes over that key.
int InstallerEngine::indexEntries() {
  const uint64_t length = archiveLength;
  const uint32_t magics[3] = {archive::kMagic1, archive::kMagic2, archive::kMagic3};
  uint8_t h[archive::kEntryHeaderSize];
  for (int i = 0; i < 3; i++) {
    // An archive too short for this magic word gets the same code as a wrong one;
    // archiveProblemText tells them apart by the length.
    if (length < static_cast<uint64_t>(4 * i + 4)) return -5 - i;
    if (!readArchive(4 * i, h, 4)) return -4;
    if (archive::get32(h) != magics[i]) return -5 - i;
  }
  keyIndex_.clear();
  for (int i = 0; i < entries.count(); i++) keyIndex_[entries[i].key()] = i;
  uint64_t pos = archive::kHeaderSize;
  for (;;) {
    // The header and every entry's data must lie inside the archive.
    if (pos > length || length - pos < archive::kEntryHeaderSize) return -9;
    if (!readArchive(pos, h, sizeof h)) return -4;
    uint32_t tag = archive::get32(h);
    if (tag == archive::kEndTag) break;
    if (tag != archive::kEntryTag) return -8;
    // The compressed size sits at byte 8 of the entry header, and the next header follows directly
    // after that many bytes of data.
    uint64_t csize = archive::get32(h + 8);
    if (csize > length - pos - archive::kEntryHeaderSize) return -9;
    ArchiveEntry e;
    e.position = static_cast<uint32_t>(pos);
    memcpy(e.header, h, archive::kEntryHeaderSize);
    appendRecord(entries, e);
    keyIndex_[e.key()] = entries.count() - 1;
    pos += archive::kEntryHeaderSize + csize;
  }
  return 0;
}

int InstallerEngine::findEntry(const char* key) const {
  // Returns -1 for a null or unknown key, otherwise the entry's index.
  if (!key) return -1;
  auto it = keyIndex_.find(key);
  return it == keyIndex_.end() ? -1 : it->second;
}

// Turns indexEntries' codes into words, using the length to tell a cut-off archive from a damaged
// one. For example, -6 with a length of 6 gives "it is cut short", because the second magic word
// does not even fit.
std::string archiveProblemText(int result, uint64_t length) {
  switch (result) {
    case -4: return "it cannot be read";
    case -5: return length == 0 ? "it is empty" : "it holds no installation archive";
    case -6: return length < 8 ? "it is cut short" : "it is damaged";
    case -7: return length < 12 ? "it is cut short" : "it is damaged";
    case -8: return "it is damaged";
    case -9: return "it is cut short";
    default: return std::string();
  }
}

namespace {

// The most bytes an entry may inflate to: its recorded size + 1023. No zlib stream inflates
// to more than about 1032 times its size, so a larger recorded size cannot be reached and
// need not be made room for either.
uint64_t inflateLimit(const ArchiveEntry& e) {
  // Example: with 100 compressed bytes and a recorded 1,000,000, reachable is 100 * 1040 + 4096 =
  // 108,096, so the limit is 109,119.
  const uint64_t reachable = static_cast<uint64_t>(e.compressedSize()) * 1040 + 4096;
  const uint64_t usize = e.uncompressedSize();
  return (usize < reachable ? usize : reachable) + 1023;
}

}  // namespace

// With into, it inflates at most limit bytes straight into it. Without into, it fills inflateOut_
// in kInflatePiece pieces and passes each one to *sink, which must then be non-null. It returns -2
// when the sink refuses, -1 for a bad index or range and for any zlib failure, and 0 with
// *produced set to the inflated length. A single z_stream is kept and reset between calls.
int InstallerEngine::inflateStream(int index, uint8_t* into, uint64_t limit,
                                   const std::function<bool(const uint8_t*, size_t)>* sink, uint64_t* produced) {
  *produced = 0;
  if (index < 0 || index >= entries.count() || (!archiveData && !archiveInFile_)) return -1;
  const ArchiveEntry& e = entries[index];
  const uint64_t start = static_cast<uint64_t>(e.position) + archive::kEntryHeaderSize;
  const uint64_t csize = e.compressedSize();
  if (start > archiveLength || csize > archiveLength - start) return -1;
  if (!inflater_) {
    inflater_ = new z_stream();
    if (inflateInit(inflater_) != Z_OK) {
      delete inflater_;
      inflater_ = nullptr;
      return -1;
    }
  } else if (inflateReset(inflater_) != Z_OK) {
    return -1;
  }
  z_stream& z = *inflater_;
  // The piece buffers grow on first use and are kept for later calls.
  if (!into && inflateOut_.size() < kInflatePiece) inflateOut_.resize(kInflatePiece);
  if (archiveInFile_ && inflateIn_.size() < kInflatePiece) inflateIn_.resize(kInflatePiece);
  const uint8_t* output = into ? into : inflateOut_.data();
  uint64_t inputLeft = csize, read = start, roomLeft = limit;
  // Starting with no input and no room makes the first pass through the loop hand over both.
  z.next_in = nullptr;
  z.avail_in = 0;
  z.next_out = into;
  z.avail_out = 0;
  // As zlib's one-call uncompress: input and room handed over as they run out, success only at
  // the stream's end; room or input exhausted before it is a failure.
  for (;;) {
    if (z.avail_in == 0 && inputLeft > 0) {
      // Memory input is handed over in pieces of up to 1 GiB, because avail_in is a uInt; file
      // input is read piece by piece through inflateIn_.
      const size_t piece = archiveInFile_ ? kInflatePiece : (1u << 30);
      const uInt n = static_cast<uInt>(inputLeft < piece ? inputLeft : piece);
      if (archiveInFile_) {
        if (!readArchive(read, inflateIn_.data(), n)) return -1;
        z.next_in = inflateIn_.data();
      } else {
        z.next_in = archiveData + read;
      }
      z.avail_in = n;
      read += n;
      inputLeft -= n;
    }
    if (z.avail_out == 0) {
      if (into) {
        // Direct output continues where the previous room ended: limit - roomLeft bytes have
        // already been handed out.
        z.next_out = into + (limit - roomLeft);
      } else {
        // Before inflateOut_ is reused, whatever inflate wrote into it goes to the sink; on the
        // first pass next_out is still null, so nothing is sent.
        const size_t have = static_cast<size_t>(z.next_out ? z.next_out - output : 0);
        if (have > 0 && !(*sink)(output, have)) return -2;
        z.next_out = inflateOut_.data();
      }
      const uint64_t piece = into ? (1u << 30) : kInflatePiece;
      // Once roomLeft reaches 0, a later pass gives inflate no room. inflate then returns
      // Z_BUF_ERROR, which the check below turns into -1.
      z.avail_out = static_cast<uInt>(roomLeft < piece ? roomLeft : piece);
      roomLeft -= z.avail_out;
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) return -1;
  }
  *produced = z.total_out;
  // The final, partly filled piece is flushed to the sink after the stream ends.
  if (!into) {
    const size_t have = static_cast<size_t>(z.next_out - output);
    if (have > 0 && !(*sink)(output, have)) return -2;
  }
  return 0;
}

// Returns a malloc'd, zero-ended copy of the entry, which the caller frees with free, or null on
// any failure; size is optional.
uint8_t* InstallerEngine::inflateEntry(int index, uint32_t* size) {
  if (index < 0 || index >= entries.count()) return nullptr;
  const uint64_t room = inflateLimit(entries[index]);
  // Eight more bytes than the room and the terminating zero, so that a picture read six
  // bytes past its data (as the shipped pictures are) stays inside the buffer.
  uint8_t* buffer = static_cast<uint8_t*>(malloc(room + 1 + 8));
  if (!buffer) return nullptr;
  uint64_t out = 0;
  if (inflateStream(index, buffer, room, nullptr, &out) != 0) {
    free(buffer);
    return nullptr;
  }
  // The terminating zero and zero spare bytes behind the data.
  memset(buffer + out, 0, room + 1 + 8 - out);
  if (size) *size = static_cast<uint32_t>(out);
  return buffer;
}

int InstallerEngine::streamEntry(int index, const std::function<bool(const uint8_t*, size_t)>& sink) {
  if (index < 0 || index >= entries.count()) return -1;
  uint64_t out = 0;
  // Uses the same limit as inflateEntry, so streaming and whole reads accept the same entries.
  return inflateStream(index, nullptr, inflateLimit(entries[index]), &sink, &out);
}

uint8_t* InstallerEngine::loadImage(const char* key, uint32_t* size) {
  // *size is left untouched for an unknown key; it becomes 0 once the key is found and the
  // inflated length on success.
  int index = findEntry(key);
  if (index < 0) return nullptr;
  if (size) *size = 0;
  uint32_t n = 0;
  uint8_t* buffer = inflateEntry(index, &n);
  if (buffer && size) *size = n;
  return buffer;
}

uint8_t* InstallerEngine::loadAppIcon() { return loadImage("AppIcon", nullptr); }

// ---------------------------------------------------------------- variables

int InstallerEngine::getVariable(const char* name, char* value, int size) {
  // Returns the variable's index into variables, or -1 when it is unknown. With a buffer, the
  // buffer is zeroed first and then receives the value.
  if (!name) return -1;
  auto it = variableIndex_.find(name);
  if (it == variableIndex_.end()) return -1;
  if (value && size > 0) {
    memset(value, 0, static_cast<size_t>(size));
    copyText(value, static_cast<size_t>(size), variables[it->second].value);
  }
  return it->second;
}

int InstallerEngine::setVariable(const char* name, const char* value) {
  // A null name is stored as "". The value has its separator runs collapsed before storing. A
  // known name keeps its index and has its record replaced; a new one is appended and indexed.
  if (!name) name = "";
  InstallerVariable v;
  memset(&v, 0, sizeof v);
  copyText(v.name, name);
  copyText(v.value, value);
  collapseSeparators(v.value);
  int index = getVariable(name, nullptr, 0);
  if (index >= 0) {
    variables[index] = v;
  } else {
    appendRecord(variables, v);
    variableIndex_[v.name] = variables.count() - 1;
  }
  return 0;
}

// Replaces each "[name]" with the variable's value, e.g. with dir = "C:/app", "[dir]/bin" becomes
// "C:/app/bin". An unknown name returns -1 and leaves the partial output. The output stops at
// limit characters, and a '[' without a closing ']' takes the rest of the source as the name.
int InstallerEngine::expandVariables(const std::string& source, std::string* out, size_t limit) {
  out->clear();
  size_t p = 0;
  while (p < source.size() && out->size() < limit) {
    if (source[p] != '[') {
      *out += source[p++];
      continue;
    }
    size_t close = source.find(']', p + 1);
    // The whole name, however long, so that a reference never reads another variable.
    std::string name = source.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
    char value[256];
    if (getVariable(name.c_str(), value, sizeof value) < 0) return -1;
    out->append(value, std::min(strlen(value), limit - out->size()));
    p = close == std::string::npos ? source.size() : close + 1;
  }
  return 0;
}

int InstallerEngine::expandVariables(const char* source, char* target, int capacity) {
  // capacity includes the terminating zero. A null source gives an empty string and 0; on -1 the
  // target still receives the partial text.
  if (!target || capacity < 1) return -1;
  std::string out;
  int result = source ? expandVariables(std::string(source), &out, static_cast<size_t>(capacity) - 1) : 0;
  memcpy(target, out.c_str(), out.size() + 1);
  return result;
}

int InstallerEngine::testCondition(const char* condition) {
  // A null or empty condition holds. An unknown variable makes it false (0), not -1; a syntax
  // error in the expanded text gives evalCondition's -1.
  if (!condition || !*condition) return 1;
  char expanded[512];
  if (expandVariables(condition, expanded, sizeof expanded) != 0) return 0;
  int position = 0;
  return evalCondition(expanded, &position);
}

// ---------------------------------------------------------------- getters

int InstallerEngine::plainGetter(const char* path, char* buffer, int size) {
  // The buffer is emptied, then filled with the element's text unexpanded. The result is -1 when
  // the element is missing or has no text. With size < 1 the call only tests that the element
  // exists.
  if (!buffer) return -1;
  int node = script.findPath(path, -1);
  if (size > 0) buffer[0] = 0;
  const char* text = script.value(node);
  if (!text) return -1;
  if (size > 0) {
    memset(buffer, 0, static_cast<size_t>(size));
    copyText(buffer, static_cast<size_t>(size), text);
  }
  return 0;
}

int InstallerEngine::expandingGetter(const char* path, char* buffer, int size) {
  // Like plainGetter, but the text goes through expandVariables, so an unknown variable also gives
  // -1.
  if (!buffer) return -1;
  int node = script.findPath(path, -1);
  if (size > 0) buffer[0] = 0;
  const char* text = script.value(node);
  if (!text) return -1;
  if (size < 1) return 0;
  return expandVariables(text, buffer, size);
}

int InstallerEngine::getFullname(char* b, int s) { return plainGetter(kPathFullname, b, s); }
int InstallerEngine::getMajorVersion(char* b, int s) { return plainGetter(kPathMajor, b, s); }
int InstallerEngine::getWebsite(char* b, int s) { return plainGetter(kPathWebsite, b, s); }
int InstallerEngine::getSupportEmail(char* b, int s) { return plainGetter(kPathEmail, b, s); }
int InstallerEngine::getInstallHelpURL(char* b, int s) { return plainGetter(kPathHelp, b, s); }
int InstallerEngine::getInstallLogFile(char* b, int s) { return expandingGetter(kPathLog, b, s); }
int InstallerEngine::getInstallBackupFile(char* b, int s) { return expandingGetter(kPathBackup, b, s); }
int InstallerEngine::getUninstallCmd(char* b, int s) { return expandingGetter(kPathUninstallCmd, b, s); }
int InstallerEngine::getUninstallXmlFile(char* b, int s) { return expandingGetter(kPathUninstallXml, b, s); }

// Joins the three version parts with dots, e.g. 2, 5 and 1 become "2.5.1". A missing part stops
// the join and returns -1, and the buffer keeps what was joined before it, e.g. "2.".
int InstallerEngine::getVersionString(char* buffer, int size) {
  if (!buffer) return -1;
  if (size > 0) memset(buffer, 0, static_cast<size_t>(size));
  std::string out;
  const char* parts[3] = {kPathMajor, kPathMinor, kPathMinest};
  int rc = 0;
  for (int i = 0; i < 3; i++) {
    const char* text = script.value(script.findPath(parts[i], -1));
    if (!text) {
      rc = -1;
      break;
    }
    out += text;
    if (i < 2) out += '.';
  }
  if (size > 0) copyText(buffer, static_cast<size_t>(size), out.c_str());
  return rc;
}

// ---------------------------------------------------------------- tables

DialogRecord InstallerEngine::getDialog(int index) {
  DialogRecord r;
  memset(&r, 0, sizeof r);
  // An index out of range yields an all-zero record.
  if (index >= 0 && index < dialogs.count()) r = dialogs[index];
  return r;
}

PageControl InstallerEngine::getPageControl(int index) {
  PageControl r;
  memset(&r, 0, sizeof r);
  if (index >= 0 && index < pageControls.count()) r = pageControls[index];
  return r;
}

FieldRecord InstallerEngine::getField(int index) {
  FieldRecord r;
  memset(&r, 0, sizeof r);
  if (index < 0 || index >= fields.count()) return r;
  const FieldRecord& f = fields[index];
  // A field whose condition is false gets page -1 and so belongs to no page. Only a result of 0
  // hides it, so a condition with a syntax error (-1) leaves the field shown.
  if (f.condition[0] && testCondition(f.condition) == 0) {
    r.page = -1;
    return r;
  }
  return f;
}

int InstallerEngine::readFileSets() {
  // Each FileSet with a Name becomes a set record. Its FN children are appended in reverse order
  // of the list children returns, each one carrying the set's index.
  for (int set = script.findNext("FileSet", -1); set >= 0; set = script.findNext("FileSet", set)) {
    const char* name = script.getAttribute(set, "Name");
    if (!name) continue;
    FileSetRecord s;
    memset(&s, 0, sizeof s);
    copyText(s.name, name);
    copyText(s.condition, script.getAttribute(set, "Condition"));
    appendRecord(fileSets, s);
    int setIndex = fileSets.count() - 1;
    PList<int> kids(64);
    script.children(set, &kids);
    for (int k = kids.count() - 1; k >= 0; k--) {
      int fn = kids[k];
      if (strcmp(script.name(fn), "FN") != 0) continue;
      const char* text = script.value(fn);
      if (!text) continue;
      FileRecord f;
      memset(&f, 0, sizeof f);
      size_t len = strlen(text);
      size_t start = 0;
      // The search for the last separator starts before the final character, so a trailing one is
      // ignored. "a/b/" gives "b/", which still holds a separator and is refused below; a
      // one-character text is used whole.
      for (size_t i = len >= 2 ? len - 1 : 0; i-- > 0;) {
        if (text[i] == '/' || text[i] == '\\') {
          start = i + 1;
          break;
        }
      }
      copyText(f.fileName, text + start);
      copyText(f.dest, script.getAttribute(fn, "Dest"));
      copyText(f.key, fileArchiveKey(text, script.getAttribute(fn, "Alias")).c_str());
      copyText(f.condition, script.getAttribute(fn, "Condition"));
      f.fileSet = setIndex;
      int entry = findEntry(f.key);
      // The size is the archive's recorded uncompressed size, and stays 0 when the key has no
      // entry.
      if (entry >= 0) f.size = entries[entry].uncompressedSize();
      f.expandVarsInFile = script.getAttribute(fn, "ExpandVarsInFile") ? 1 : 0;
      // A name that would make the destination a folder ("", ".", "..", or one that still
      // holds a separator) is refused: the installation fails this file.
      f.refused = (f.fileName[0] == 0 || strcmp(f.fileName, ".") == 0 || strcmp(f.fileName, "..") == 0 ||
                   strpbrk(f.fileName, "/\\") != nullptr)
                      ? 1
                      : 0;
      appendRecord(files, f);
    }
  }
  return 0;
}

int InstallerEngine::readDialogs(int uninstall) {
  // Every child of Dialogs, or of UninstallDialogs when uninstalling, becomes one page in document
  // order. A missing root gives -1, which run treats as fatal.
  int root = script.findNext(uninstall ? "UninstallDialogs" : "Dialogs", -1);
  if (root < 0) return -1;
  PList<int> kids(64);
  script.children(root, &kids);
  for (int i = 0; i < kids.count(); i++) {
    int node = kids[i];
    DialogRecord d;
    memset(&d, 0, sizeof d);
    copyText(d.name, script.name(node));
    d.node = node;
    d.special = readInt(script.getAttribute(node, "Special"));
    d.pageCheck = nullptr;
    copyText(d.condition, script.getAttribute(node, "Condition"));
    appendRecord(dialogs, d);
  }
  return 0;
}

int InstallerEngine::readFields(int uninstall) {
  // The scan covers every node, whatever its depth, for "Field" elements in any letter case. Each
  // field's page is the dialog whose element has the same name as its parent; fields under no page
  // are dropped, and uninstalling reads none. readDialogs must run first.
  if (uninstall) return 0;
  for (int node = 0; node < script.count(); node++) {
    if (strcasecmp(script.name(node), "Field") != 0) continue;
    const char* pageName = script.name(script.parent(node));
    if (!pageName) continue;
    int page = -1;
    for (int d = 0; d < dialogs.count(); d++) {
      // The page's element name in full, not its record's cut copy.
      if (strcasecmp(script.name(dialogs[d].node), pageName) == 0) {
        page = d;
        break;
      }
    }
    if (page < 0) continue;
    FieldRecord f;
    memset(&f, 0, sizeof f);
    f.page = page;
    copyText(f.label, script.getAttribute(node, "Label"));
    copyText(f.condition, script.getAttribute(node, "Condition"));
    const char* type = script.getAttribute(node, "Type");
    f.type = !type                                  ? 0
             : strcasecmp(type, "Directory") == 0    ? kFieldDirectory
             : strcasecmp(type, "CheckBox") == 0     ? kFieldCheckBox
             : strcasecmp(type, "RadioButtons") == 0 ? kFieldRadioButtons
                                                     : 0;
    copyText(f.content, script.getAttribute(node, "Content"));
    copyText(f.variable, script.value(node));
    const char* x = script.getAttribute(node, "x");
    const char* y = script.getAttribute(node, "y");
    // An absent coordinate is stored as -1; a present one goes through readInt.
    f.x = x ? readInt(x) : -1;
    f.y = y ? readInt(y) : -1;
    appendRecord(fields, f);
  }
  return 0;
}

int InstallerEngine::readDefaultValues(XmlDocument* document) {
  // Handles each "Value" element in the DefValues subtree. A "registry" value is read from one of
  // the four root keys, with '/' in RegKey turned into '\' and the element's text naming the
  // value. A "value" element substitutes "$name" references. Elements of other types, or lacking
  // the needed attributes, or failing the read, set nothing.
  if (!document) return -1;
  int root = document->findNext("DefValues", -1);
  if (root < 0) return -1;
  PList<int> nodes(64);
  document->collectSubtree(root, nullptr, &nodes);
  static const char* const roots[4] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
  std::vector<uint8_t> data(8192 + 1);
  for (int i = 0; i < nodes.count(); i++) {
    int node = nodes[i];
    if (strcasecmp(document->name(node), "Value") != 0) continue;
    const char* type = document->getAttribute(node, "DataType");
    const char* name = document->getAttribute(node, "Name");
    if (!type || !name) continue;
    const char* text = document->value(node);
    if (!text) text = "";
    if (strcasecmp(type, "registry") == 0) {
      const char* place = document->getAttribute(node, "RegPlace");
      const char* key = document->getAttribute(node, "RegKey");
      if (!place || !key) continue;
      const char* rootName = nullptr;
      for (const char* r : roots)
        if (strcasecmp(place, r) == 0) rootName = r;
      if (!rootName) continue;
      std::string path = key;
      for (char& c : path)
        if (c == '/') c = '\\';
      // size is both the buffer's capacity on input and the data length on output.
      uint32_t size = 8192;
      if (queryRegistryValue(rootName, path.c_str(), text, data.data(), &size) != 0) continue;
      // Data that fills the buffer has no terminating zero of its own: end it at its size.
      data[size > 8192 ? 8192 : size] = 0;
      setVariable(name, reinterpret_cast<const char*>(data.data()));
    } else if (strcasecmp(type, "value") == 0) {
      std::string out;
      bool missing = false;
      // Example: with dir = "C:/p", the text "$dir/x" becomes "C:/p/x". A reference to an unknown
      // variable skips the whole element.
      for (const char* p = text; *p;) {
        if (*p != '$') {
          out += *p++;
          continue;
        }
        const char* b = ++p;
        while (isNameChar(*p)) p++;
        std::string ref(b, p);
        char value[1024];
        if (getVariable(ref.c_str(), value, sizeof value) < 0) {
          missing = true;
          break;
        }
        out += value;
      }
      if (missing) continue;
      if (out.size() > 1023) out.resize(1023);
      setVariable(name, out.c_str());
    }
  }
  return 0;
}

// ---------------------------------------------------------------- run

int InstallerEngine::run(InstallerUI* ui, Logger* debugLog) {
  // The order of steps matters. File sets look up the archive index, so the archive must already
  // be loaded. Fields are matched to the dialog records. Script defaults are set before the
  // configuration file's values, which may then replace them. Setup failures return -1; otherwise
  // the UI's own result is returned.
  if (!ui) {
    say(debugLog, "No installer UI handler specified");
    return -1;
  }
  bool uninstall = uninstallMode();
  std::vector<char> text;
  bool failed = false;
  if (!uninstall) {
    say(debugLog, "Decompressing installation file");
    uint32_t n = 0;
    uint8_t* buffer = inflateEntry(findEntry("install.xml"), &n);
    if (!buffer) {
      say(debugLog, "Error decompressing installation file");
      failed = true;
    } else {
      text.assign(buffer, buffer + n);
      free(buffer);
    }
  } else {
    say(debugLog, "Reading installation file name from action log");
    // Read whole, as every line of the log (a damaged one, holding a NUL, names nothing).
    std::string line;
    // When uninstalling, the first line of the action log names the installation script.
    if (!readLogLine(uninstallLog, &line)) {
      say(debugLog, "Could not obtain installation file from action log");
      return -1;
    }
    trimRight(&line);
    say(debugLog, "Reading installation file");
    uninstallScriptFile = line;
    // A record of the installation, as the log is: reached only through folders no one else
    // may change.
    FILE* f = line.empty() ? nullptr : openRecordStream(mapPath(line.c_str()));
    failed = true;
    if (f) {
      long size = -1;
      // The size comes from seeking to the end. An allocation failure in resize is caught and
      // leaves failed set.
      if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        try {
          text.resize(static_cast<size_t>(size));
          failed = fread(text.data(), 1, text.size(), f) != text.size();
        } catch (...) {
        }
      }
      fclose(f);
    }
    if (failed) say(debugLog, "Error reading installation file");
  }
  if (failed) {
    say(debugLog, "Cannot continue due to error(s)");
    return -1;
  }
  say(debugLog, "Parsing installation file");
  script.parse(text.data(), text.size());
  // Swapping with an empty vector releases the raw text's memory; clear alone would keep the
  // capacity.
  std::vector<char>().swap(text);
  say(debugLog, "Getting product description");
  if (script.findNext("ProductDesc", -1) < 0) return -1;
  {
    // The product's name is the name of its registry key: no separators.
    char name[512] = {0};
    if (getFullname(name, sizeof name) == 0 && (strchr(name, '\\') || strchr(name, '/'))) {
      say(debugLog, "The product name must not contain '\\' or '/'");
      return -1;
    }
  }
  say(debugLog, "Getting file sets");
  readFileSets();
  say(debugLog, "Getting UI dialogs");
  if (readDialogs(uninstall) != 0) return -1;
  say(debugLog, "Getting fields");
  readFields(uninstall);
  say(debugLog, "Initializing default values");
  if (readDefaultValues(&script) != 0) return -1;
  if (!uninstall) {
    char path[512] = {0};
    // A nonzero result means a configuration file was named; without one, only the script's
    // defaults apply.
    int given = getConfigFile(path, sizeof path);
    XmlDocument config;
    if (given && config.loadFile(mapPath(path).c_str()) == 0) {
      if (readDefaultValues(&config) != 0) return -1;
    } else if (given) {
      // The file named beside the message, where it was looked for (a Windows name of the
      // sandbox's machine).
      const std::string text = "Configuration file not found. Installation cannot continue. (\"" + mapPath(path) + "\")";
      ui->ask(text.c_str(), 1);
      return -1;
    }
  }
  if (dialogs.count() == 0) {
    say(debugLog, "The installation script has no pages");
    return -1;
  }
  say(debugLog, "Starting installation UI");
  // The UI always starts on the first page, and endUI(2) runs whatever the UI's result.
  currentPage_ = 0;
  int result = ui->run();
  say(debugLog, "Ending installation UI");
  ui->endUI(2);
  if (result != 0) say(debugLog, "There were errors during the installation");
  return result;
}

std::string installScriptProblem(const XmlDocument& script) {
  // The checks of run's reading of an installation's script, in its order.
  if (script.count() == 0) return "it holds no XML element";
  if (script.findNext("ProductDesc", -1) < 0) return "it has no ProductDesc element";
  const char* name = script.value(script.findPath(kPathFullname, -1));
  if (name && (strchr(name, '\\') || strchr(name, '/')))
    return std::string("the product name '") + name + "' holds '\\' or '/'";
  const int dialogs = script.findNext("Dialogs", -1);
  if (dialogs < 0) return "it has no Dialogs element";
  if (script.findNext("DefValues", -1) < 0) return "it has no DefValues element";
  PList<int> pages(16);
  script.children(dialogs, &pages);
  if (pages.count() == 0) return "its Dialogs element holds no page";
  return std::string();
}
