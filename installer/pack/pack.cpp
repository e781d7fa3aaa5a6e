#include "installer/pack/pack.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/file_replace.h"
#include "installer/archive.h"
#include "installer/engine.h"
#include "installer/xml.h"

namespace {

// Is the file open as fd the output's (the file the output's walk reached)? Then the output
// would replace one of its own inputs: *error names both.
bool isOutput(int fd, const std::string& path, const char* role, const FilePlace* output, std::string* error) {
  struct stat st;
  if (!output || fstat(fd, &st) != 0 || !output->sameAs(FilePlace::of(path, st))) return false;
  *error = "cannot write '" + output->name() + "': it is an input, " + role + " '" + path + "'";
  return true;
}

// Reads a named file whole, opened once where one walk of its name reached (a regular file
// only, never waiting for a FIFO's writer); refused when it is the output.
bool readFile(const std::string& path, const char* role, const FilePlace* output, std::string* out,
              std::string* error) {
  std::string why;
  Fd fd(openFileToRead(path, &why));
  if (fd.get() < 0) {
    *error = "cannot read '" + path + "': " + why;
    return false;
  }
  if (isOutput(fd.get(), path, role, output, error)) return false;
  if (!readFdToEnd(fd.get(), out)) {
    *error = "cannot read '" + path + "': " + strerror(errno);
    return false;
  }
  return true;
}

uint32_t le32(const std::string& s, size_t at) {
  return archive::get32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

std::string hostName(const std::string& folder, const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  return folder.empty() ? n : folder + "/" + n;
}

const size_t kPiece = 256 * 1024;

// Reads up to n bytes, fewer only at the end of the file; -1 on an error.
ssize_t readFull(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

ArchiveWriter::ArchiveWriter(ArchiveSink* sink, uint64_t limit) : limit_(limit), sink_(sink) {
  // The header's totals and count are filled in by finish.
  uint8_t header[archive::kHeaderSize] = {0};
  std::string error;
  put(header, sizeof header, &error);
}

ArchiveWriter::~ArchiveWriter() {
  if (deflater_) {
    deflateEnd(deflater_);
    delete deflater_;
  }
}

std::string ArchiveWriter::cannotWrite() const {
  return name_.empty() ? std::string("cannot write the archive") : "cannot write '" + name_ + "'";
}

std::string ArchiveWriter::writeFailed(int err) const { return cannotWrite() + ": " + errorWords(err); }

bool ArchiveWriter::put(const void* data, size_t n, std::string* error) {
  if (!sink_->append(data, n)) {
    sinkFailed_ = true;
    *error = writeFailed(errno);
    return false;
  }
  size_ += n;
  return true;
}

bool ArchiveWriter::add(const PackInput& input, std::string* error) {
  if (sinkFailed_) {
    *error = cannotWrite();
    return false;
  }
  if (input.key.size() >= archive::kKeySize) {
    *error = "the key '" + input.key + "' is longer than 275 characters";
    return false;
  }
  Fd file;
  uint64_t size = input.data.size();
  if (!input.file.empty()) {
    struct stat st;
    std::string why;
    file.reset(openFileToRead(input.file, &why));
    if (file.get() >= 0 && fstat(file.get(), &st) != 0) {
      why = strerror(errno);
      file.reset();
    }
    if (file.get() < 0) {
      *error = "cannot read '" + input.file + "': " + why;
      return false;
    }
    // Judged as it is opened, before a byte of it is read: never the file the archive goes to.
    if (isOutput(file.get(), input.file, "a file the script names", output_, error)) return false;
    size = static_cast<uint64_t>(st.st_size);
  }
  const int fd = file.get();
  if (size > 0xFFFFFFFFull) {
    *error = "'" + input.key + "' is larger than 4 GiB";
    return false;
  }
  if (!deflater_) {
    deflater_ = new z_stream();
    if (deflateInit(deflater_, Z_DEFAULT_COMPRESSION) != Z_OK) {
      delete deflater_;
      deflater_ = nullptr;
      *error = "cannot compress '" + input.key + "'";
      return false;
    }
  } else if (deflateReset(deflater_) != Z_OK) {
    *error = "cannot compress '" + input.key + "'";
    return false;
  }
  if (out_.size() < kPiece) out_.resize(kPiece);
  if (fd >= 0 && in_.size() < kPiece) in_.resize(kPiece);

  // The header first, its sizes and digest filled in behind the data.
  const uint64_t at = size_;
  uint8_t h[archive::kEntryHeaderSize] = {0};
  archive::put32(h, archive::kEntryTag);
  archive::put32(h + 12, input.flags);
  memcpy(h + archive::kSourceNameOffset, input.sourceName.data(),
         std::min(input.sourceName.size(), archive::kSourceNameSize - 1));
  memcpy(h + archive::kKeyOffset, input.key.data(), input.key.size());
  if (!put(h, sizeof h, error)) return false;

  // Compressed piece by piece; the whole entry and the end record behind it stay within the
  // limit.
  z_stream& z = *deflater_;
  archive::Md5 digest;
  uint64_t consumed = 0, packed = 0;
  std::string failure;
  for (bool last = false; failure.empty() && !last;) {
    if (fd >= 0) {
      const ssize_t n = readFull(fd, in_.data(), kPiece);
      if (n < 0) {
        failure = "cannot read '" + input.file + "': " + strerror(errno);
        break;
      }
      z.next_in = in_.data();
      z.avail_in = static_cast<uInt>(n);
      last = static_cast<size_t>(n) < kPiece;
    } else {
      const uint64_t left = input.data.size() - consumed;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data.data())) + consumed;
      z.avail_in = static_cast<uInt>(left < (1u << 30) ? left : (1u << 30));
      last = z.avail_in == left;
    }
    digest.update(z.next_in, z.avail_in);
    consumed += z.avail_in;
    if (consumed > 0xFFFFFFFFull) {
      failure = "'" + input.key + "' is larger than 4 GiB";
      break;
    }
    int rc;
    do {
      z.next_out = out_.data();
      z.avail_out = static_cast<uInt>(out_.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      const size_t n = out_.size() - z.avail_out;
      packed += n;
      if (rc == Z_STREAM_ERROR) {
        failure = "cannot compress '" + input.key + "'";
      } else if (at + archive::kEntryHeaderSize + packed + archive::kEntryHeaderSize > limit_ ||
                 totalUncompressed_ + consumed > 0xFFFFFFFFull) {
        failure = "the archive would pass the format's 4 GiB limit at '" + input.key + "'";
      } else if (n > 0 && !put(out_.data(), n, error)) {
        return false;
      }
    } while (failure.empty() && (z.avail_out == 0 || (last && rc != Z_STREAM_END)));
  }
  if (!failure.empty()) {
    // Taken back whole: the writer goes on where it was.
    if (!sink_->cut(at)) sinkFailed_ = true;
    size_ = at;
    *error = failure;
    return false;
  }
  archive::put32(h + 4, static_cast<uint32_t>(consumed));
  archive::put32(h + 8, static_cast<uint32_t>(packed));
  digest.final(h + 16);
  if (!sink_->patch(at + 4, h + 4, 28)) {
    sinkFailed_ = true;
    *error = writeFailed(errno);
    return false;
  }
  totalUncompressed_ += consumed;
  totalCompressed_ += packed;
  count_++;
  return true;
}

bool ArchiveWriter::finish(std::string* error) {
  if (sinkFailed_) {
    *error = cannotWrite();
    return false;
  }
  uint8_t header[archive::kHeaderSize] = {0};
  archive::put32(header, archive::kMagic1);
  archive::put32(header + 4, archive::kMagic2);
  archive::put32(header + 8, archive::kMagic3);
  archive::put32(header + 12, static_cast<uint32_t>(totalUncompressed_));
  archive::put32(header + 16, static_cast<uint32_t>(totalCompressed_));
  archive::put32(header + 20, count_);
  uint8_t end[archive::kEntryHeaderSize] = {0};
  archive::put32(end, archive::kEndTag);
  if (!put(end, sizeof end, error)) return false;
  if (!sink_->patch(0, header, sizeof header)) {
    sinkFailed_ = true;
    *error = writeFailed(errno);
    return false;
  }
  return true;
}

bool bitmapToPicture(const std::string& bmp, std::string* picture, std::string* error) {
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') {
    *error = "not a Windows bitmap";
    return false;
  }
  uint32_t offBits = le32(bmp, 10);
  uint32_t infoSize = le32(bmp, 14);
  int32_t width = static_cast<int32_t>(le32(bmp, 18));
  int32_t height = static_cast<int32_t>(le32(bmp, 22));
  uint16_t bits = static_cast<uint16_t>(static_cast<uint8_t>(bmp[28]) | static_cast<uint8_t>(bmp[29]) << 8);
  uint32_t compression = le32(bmp, 30);
  if (infoSize < 40 || (bits != 24 && bits != 32) || compression != 0) {
    *error = "only uncompressed 24- and 32-bit bitmaps are supported";
    return false;
  }
  bool topDown = height < 0;
  uint64_t w = width < 0 ? 0 : static_cast<uint64_t>(width);
  uint64_t h = topDown ? static_cast<uint64_t>(-static_cast<int64_t>(height)) : static_cast<uint64_t>(height);
  if (w == 0 || h == 0 || w > 65535 || h > 65535) {
    *error = "bitmap size out of range";
    return false;
  }
  uint64_t stride = (w * bits / 8 + 3) & ~3ull;
  if (offBits > bmp.size() || stride * h > bmp.size() - offBits) {
    *error = "bitmap truncated";
    return false;
  }
  picture->assign(8 + w * h * 4, '\0');
  uint8_t* out = reinterpret_cast<uint8_t*>(&(*picture)[0]);
  archive::put32(out, static_cast<uint32_t>(w));
  archive::put32(out + 4, static_cast<uint32_t>(h));
  const uint8_t* in = reinterpret_cast<const uint8_t*>(bmp.data()) + offBits;
  for (uint64_t y = 0; y < h; y++) {
    const uint8_t* row = in + (topDown ? y : h - 1 - y) * stride;
    uint8_t* dst = out + 8 + y * w * 4;
    for (uint64_t x = 0; x < w; x++) {
      const uint8_t* px = row + x * bits / 8;
      dst[4 * x] = px[0];
      dst[4 * x + 1] = px[1];
      dst[4 * x + 2] = px[2];
      dst[4 * x + 3] = bits == 32 ? px[3] : 255;
    }
  }
  return true;
}

bool collectInputs(const PackOptions& o, std::vector<PackInput>* inputs, std::string* error, const FilePlace* output) {
  PackInput script;
  if (!readFile(o.script, "the script", output, &script.data, error)) return false;
  script.key = "install.xml";
  script.sourceName = "install.xml";
  // Read as the installer reads it: what the installer would refuse to run is refused here.
  XmlDocument doc;
  doc.parse(script.data.data(), script.data.size());
  const std::string refusal = script.data.empty() ? std::string("it is empty") : installScriptProblem(doc);
  if (!refusal.empty()) {
    *error = "the installer cannot run the script '" + o.script + "': " + refusal;
    return false;
  }
  inputs->push_back(script);

  std::set<std::pair<std::string, std::string>> seen;
  auto addFile = [&](const std::string& key, const std::string& name, bool picture) {
    if (!seen.insert(std::make_pair(key, name)).second) return true;
    PackInput in;
    in.key = key;
    in.sourceName = name;
    if (!picture) {
      // Read while packing, opened once then (a file that cannot be read refuses the output).
      in.file = hostName(o.source, name);
      inputs->push_back(std::move(in));
      return true;
    }
    std::string bmp;
    if (!readFile(hostName(o.source, name), "the picture", output, &bmp, error)) return false;
    if (!bitmapToPicture(bmp, &in.data, error)) {
      *error = "'" + name + "': " + *error;
      return false;
    }
    in.flags = archive::kFlagImage;
    inputs->push_back(std::move(in));
    return true;
  };
  for (int set = doc.findNext("FileSet", -1); set >= 0; set = doc.findNext("FileSet", set)) {
    if (!doc.getAttribute(set, "Name")) continue;
    PList<int> kids(64);
    doc.children(set, &kids);
    for (int k = 0; k < kids.count(); k++) {
      int fn = kids[k];
      const char* text = doc.value(fn);
      if (strcmp(doc.name(fn), "FN") != 0 || !text || !*text) continue;
      if (!addFile(fileArchiveKey(text, doc.getAttribute(fn, "Alias")), text, false)) return false;
    }
  }
  for (const char* section : {"Dialogs", "UninstallDialogs"}) {
    int root = doc.findNext(section, -1);
    if (root < 0) continue;
    PList<int> pages(16);
    doc.children(root, &pages);
    for (int p = 0; p < pages.count(); p++) {
      PList<int> controls(16);
      doc.children(pages[p], &controls);
      for (int c = 0; c < controls.count(); c++) {
        const char* name = doc.name(controls[c]);
        const char* text = doc.value(controls[c]);
        if (!text || !*text) continue;
        bool image = strcasecmp(name, "Image") == 0;
        if (!image && strcasecmp(name, "RichEditText") != 0) continue;
        if (!addFile(text, text, image)) return false;
      }
    }
  }
  std::string icon = o.icon;
  std::string bmp;
  if (icon.empty()) {
    // The source folder's icon, when one stands there: opened once, and read from that open.
    std::string candidate = hostName(o.source, "AppIcon.bmp"), why;
    FileWay way;
    const bool missing = way.walk(candidate, FileUse::kRead) ? !way.exists() : way.problem() == kFileFolderMissing;
    if (!missing) {
      if (!readFile(candidate, "the icon", output, &bmp, error)) return false;
      icon = candidate;
    }
  } else if (!readFile(icon, "the icon", output, &bmp, error)) {
    return false;
  }
  if (!icon.empty()) {
    PackInput in;
    in.key = "AppIcon";
    in.sourceName = icon.substr(icon.find_last_of('/') + 1);
    if (!bitmapToPicture(bmp, &in.data, error)) {
      *error = "'" + icon + "': " + *error;
      return false;
    }
    in.flags = archive::kFlagImage;
    inputs->push_back(std::move(in));
  }
  return true;
}

namespace {

// Where to look for the marker: the initialised data (".data") of an ELF program; the whole
// image of anything else.
void dataRange(const std::string& image, size_t* begin, size_t* end) {
  *begin = 0;
  *end = image.size();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image.data());
  if (image.size() < 64 || memcmp(p, "\x7f" "ELF", 4) != 0 || p[4] != 2 || p[5] != 1) return;
  auto get16 = [&](size_t at) { return static_cast<uint32_t>(p[at] | p[at + 1] << 8); };
  auto get64 = [&](size_t at) {
    return static_cast<uint64_t>(archive::get32(p + at)) | static_cast<uint64_t>(archive::get32(p + at + 4)) << 32;
  };
  uint64_t shoff = get64(0x28);
  uint32_t shentsize = get16(0x3A), shnum = get16(0x3C), shstrndx = get16(0x3E);
  if (shentsize < 64 || shstrndx >= shnum || shoff > image.size() ||
      static_cast<uint64_t>(shnum) * shentsize > image.size() - shoff)
    return;
  const uint64_t strSec = shoff + static_cast<uint64_t>(shstrndx) * shentsize;
  uint64_t strOff = get64(strSec + 0x18), strSize = get64(strSec + 0x20);
  if (strOff > image.size() || strSize > image.size() - strOff) return;
  for (uint32_t i = 0; i < shnum; i++) {
    uint64_t sec = shoff + static_cast<uint64_t>(i) * shentsize;
    uint32_t name = archive::get32(p + sec);
    uint64_t off = get64(sec + 0x18), size = get64(sec + 0x20);
    if (name + 6 > strSize || memcmp(p + strOff + name, ".data", 6) != 0) continue;
    if (off > image.size() || size > image.size() - off) return;
    *begin = static_cast<size_t>(off);
    *end = static_cast<size_t>(off + size);
    return;
  }
}

}  // namespace

bool findStubMarker(const std::string& stub, size_t* at, std::string* error) {
  size_t begin, end;
  dataRange(stub, &begin, &end);
  const std::string marker(archive::kMarker, sizeof archive::kMarker);
  *at = stub.find(marker, begin);
  if (*at != std::string::npos && (*at + marker.size() > end || stub.find(marker, *at + 1) < end)) {
    *error = "the program holds more than one marker";
    return false;
  }
  if (*at == std::string::npos || *at + marker.size() > end) {
    *error = "the program has no untouched marker (not setupkit, or an archive is appended already)";
    return false;
  }
  if (stub.size() > 0xFFFFFFFFull) {
    *error = "the program is larger than 4 GiB";
    return false;
  }
  return true;
}

bool FileSink::append(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = ENOSPC;  // nothing written, nothing said: a file system out of room
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FileSink::patch(uint64_t at, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = pwrite(fd_, p, n, static_cast<off_t>(base_ + at));
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = ENOSPC;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return true;
}

bool FileSink::cut(uint64_t size) {
  const off_t end = static_cast<off_t>(base_ + size);
  return ftruncate(fd_, end) == 0 && lseek(fd_, end, SEEK_SET) == end;
}

int packInstaller(const PackOptions& o, std::string* error) {
  std::string stubPath = o.stub;
  if (stubPath.empty()) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      *error = "cannot find setupkit; name it with -stub";
      return 1;
    }
    self[n] = 0;
    std::string dir(self);
    stubPath = dir.substr(0, dir.find_last_of('/')) + "/setupkit";
  }
  // The target's name is walked once, for writing, before any input is read: another user's
  // link on its way, or file at its end, in a folder open to all (or in their folder there) is
  // refused, and so are a target that is not a regular file and one this user may not write
  // (the folder's rights are not the file's). Every input is then judged, as it is opened,
  // against the file the walk reached: the output never replaces one of them.
  FileWay target;
  if (!target.walk(o.output, FileUse::kWrite)) {
    *error = "cannot write '" + o.output + "': " + target.why();
    return 1;
  }
  if (target.exists()) {
    FileProblem problem = entryProblem(target);
    if (problem == kFileOk &&
        faccessat(target.folder(), target.leaf().c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        (errno == EACCES || errno == EPERM))
      problem = kFileNotWritable;
    if (problem != kFileOk) {
      *error = "cannot write '" + o.output + "': " + fileProblemText(problem);
      return 1;
    }
  }
  const FilePlace output = FilePlace::of(o.output, target);
  std::string stub;
  if (!readFile(stubPath, "the program it copies", &output, &stub, error)) return 1;
  std::vector<PackInput> inputs;
  if (!collectInputs(o, &inputs, error, &output)) return 1;
  size_t marker;
  if (!findStubMarker(stub, &marker, error)) return 1;
  // Written beside the target, under a fresh name of its own, and renamed over it only when
  // whole: the program with its marker patched, then the archive, entry by entry. Ctrl-C or
  // SIGTERM while it is written removes it. The file beside is made, and renamed over the
  // target, in the folder the walk reached.
  // A program: made new, it gets what a linker gives one (0777 less the creation mask); a file
  // it replaces keeps its mode, owner and group, as every writer's output does.
  FileOrigin origin;
  origin.before = target.exists() ? &target.entry() : nullptr;
  origin.newMode = NewMode::asCreated(0777);
  FileBeside tmp;
  Fd fd(tmp.create(target, origin));
  if (fd.get() < 0) {
    *error = "cannot write '" + o.output + "': " + (tmp.problem() != kFileOk ? target.whyInFolder(tmp.problem()) : errorWords(errno));
    return 1;
  }
  archive::put32(reinterpret_cast<uint8_t*>(&stub[marker]), static_cast<uint32_t>(stub.size()));
  FileSink sink(fd.get(), stub.size());
  bool ok = sink.append(stub.data(), stub.size());
  std::string failure = ok ? "" : "cannot write '" + o.output + "': " + errorWords(errno);
  std::string().swap(stub);
  if (ok) {
    ArchiveWriter writer(&sink, 0xFFFFFFFFull);
    writer.refuse(&output);
    writer.writingTo(o.output);
    for (const PackInput& in : inputs)
      if (!(ok = writer.add(in, &failure))) break;
    ok = ok && writer.finish(&failure);
  }
  if (close(fd.release()) != 0 && ok) {
    ok = false;
    failure = "cannot write '" + o.output + "': " + errorWords(errno);
  }
  FileProblem refused = kFileOk;
  if (ok && !tmp.finish(&refused)) {
    ok = false;
    failure = "cannot write '" + o.output + "': " + (refused != kFileOk ? fileProblemText(refused) : errorWords(errno));
  }
  if (!ok) {
    *error = failure;
    tmp.remove();
    return 1;
  }
  return 0;
}

namespace {

// The usage, after a line that says what was wrong with the command line.
int packUsage(const std::string& problem) {
  fprintf(stderr, "setupkit-pack: %s\n", problem.c_str());
  fprintf(stderr, "usage: setupkit-pack [-stub <setupkit>] [-icon <bitmap>] <script> <source folder> <output>\n");
  return 2;
}

}  // namespace

int packRun(int argc, char** argv) {
  PackOptions o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-stub" || a == "-icon") {
      if (i + 1 >= argc) return packUsage(a + " needs a file name");
      std::string& value = a == "-stub" ? o.stub : o.icon;
      if (!value.empty()) return packUsage("option '" + a + "' given more than once");
      value = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return packUsage("unknown option '" + a + "'");
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 3)
    return packUsage("it needs a script, a source folder and an output (" + std::to_string(rest.size()) +
                     (rest.size() == 1 ? " name" : " names") + " given)");
  o.script = rest[0];
  o.source = rest[1];
  o.output = rest[2];
  std::string error;
  int rc = packInstaller(o, &error);
  if (rc) fprintf(stderr, "setupkit-pack: %s\n", error.c_str());
  return rc;
}
