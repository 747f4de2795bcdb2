#include "core/data/QXZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <utility>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/SandboxWriter.h"

namespace fs = std::filesystem;

namespace {

std::mutex gLimitsMutex;
QXZipArchive::Limits gLimits;

vor::Error err(int code, std::string message) { return vor::Error{code, std::move(message)}; }

std::string inQuotes(const std::string& s) { return "\u201c" + s + "\u201d"; }

// --- packing -------------------------------------------------------------------------

// A libzip source over one file that is opened only when libzip reads it (so a large
// folder does not hold a descriptor per file) and never through a link.
struct NoFollowFile {
  std::string path;
  uint64_t size = 0;
  time_t mtime = 0;
  int fd = -1;
  zip_error_t error;
};

zip_int64_t noFollowSource(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<NoFollowFile*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      f->fd = ::open(f->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st;
      if (f->fd < 0 || ::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (f->fd >= 0) ::close(f->fd);
        f->fd = -1;
        zip_error_set(&f->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      ssize_t n;
      do {
        n = ::read(f->fd, data, len);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        zip_error_set(&f->error, ZIP_ER_READ, errno);
        return -1;
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (f->fd >= 0) ::close(f->fd);
      f->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = f->size;
      st->mtime = f->mtime;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f->error, data, len);
    case ZIP_SOURCE_FREE:
      if (f->fd >= 0) ::close(f->fd);
      zip_error_fini(&f->error);
      delete f;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct Member {
  std::string name;  // inside the archive; folders end in "/"
  std::string path;  // on disk (files)
  struct stat st {};
};

// The archive libzip writes, through the sandbox's door: a new file beside the archive's
// name (charged to the disk budget as it grows) put in place when libzip commits it, and
// gone when it is rolled back or dropped.
struct DoorTarget {
  std::string path;
  std::optional<vor::SandboxWriter> writer;
  std::optional<vor::Error> failure;  // the door's refusal, said to the caller as it is
  zip_error_t error;
};

zip_int64_t doorFailed(DoorTarget* t, const vor::Error& e) {
  if (!t->failure) t->failure = e;
  zip_error_set(&t->error, ZIP_ER_WRITE, e.code == NSFileWriteOutOfSpaceError ? ENOSPC : EIO);
  return -1;
}

zip_int64_t doorTarget(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* t = static_cast<DoorTarget*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_STAT:
      // There is no archive yet: libzip makes a new one, and reads nothing of it.
      zip_error_set(&t->error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_SEEK:
      return zip_source_seek_compute_offset(0, 0, data, len, &t->error) < 0 ? -1 : 0;
    case ZIP_SOURCE_BEGIN_WRITE: {
      auto w = vor::SandboxWriter::openPath(t->path, vor::SandboxWriter::Mode::Replace);
      if (!w) return doorFailed(t, w.error());
      t->writer = std::move(*w);
      return 0;
    }
    case ZIP_SOURCE_WRITE: {
      if (!t->writer) return doorFailed(t, vor::Error{EBADF, "not open"});
      auto r = t->writer->write(std::string_view(static_cast<const char*>(data), len));
      if (!r) return doorFailed(t, r.error());
      return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      if (!t->writer) return doorFailed(t, vor::Error{EBADF, "not open"});
      zip_int64_t at = zip_source_seek_compute_offset(t->writer->position(), t->writer->size(), data, len, &t->error);
      if (at < 0) return -1;
      t->writer->seek(static_cast<uint64_t>(at));
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return t->writer ? static_cast<zip_int64_t>(t->writer->position()) : 0;
    case ZIP_SOURCE_COMMIT_WRITE: {
      if (!t->writer) return doorFailed(t, vor::Error{EBADF, "not open"});
      auto r = t->writer->commit();
      t->writer.reset();
      if (!r) return doorFailed(t, r.error());
      return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
      t->writer.reset();
      return 0;
    case ZIP_SOURCE_REMOVE:
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&t->error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK,
                                            ZIP_SOURCE_TELL, ZIP_SOURCE_STAT, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_ERROR,
                                            ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&t->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A packing failure: the door's refusal (the disk budget) as kNoSpace with its reason.
vor::Error packingFailure(const DoorTarget& t, const std::string& what) {
  if (t.failure && t.failure->code == NSFileWriteOutOfSpaceError) return err(QXZipArchive::kNoSpace, t.failure->message);
  if (t.failure) return err(QXZipArchive::kFailed, what + ": " + t.failure->message);
  return err(QXZipArchive::kFailed, what);
}

// libzip writes no file for an archive without entries; an empty folder still packs
// into an archive (as the zip tool's reader expects: just its end record), made
// exclusively like any other.
vor::Result<void> writeEmptyArchive(const std::string& path) {
  static const unsigned char kEndRecord[22] = {'P', 'K', 5, 6};
  auto folder = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(path), false);
  auto made = folder ? folder->create(vor::nspath::lastPathComponent(path),
                                      std::string_view(reinterpret_cast<const char*>(kEndRecord), sizeof kEndRecord))
                     : vor::Result<void>(folder.error());
  if (made) return {};
  if (made.error().code == NSFileWriteOutOfSpaceError) return err(QXZipArchive::kNoSpace, made.error().message);
  return err(QXZipArchive::kFailed, "cannot create " + inQuotes(path) + ": " + made.error().message);
}

vor::Result<void> writeArchive(const std::string& path, const std::vector<Member>& members) {
  if (members.empty()) return writeEmptyArchive(path);
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0) return err(QXZipArchive::kFailed, inQuotes(path) + " exists");
  DoorTarget target{path, std::nullopt, std::nullopt, {}};
  zip_error_init(&target.error);
  struct ErrorFini {
    DoorTarget& t;
    ~ErrorFini() { zip_error_fini(&t.error); }
  } fini{target};
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* dst = zip_source_function_create(doorTarget, &target, &e);
  zip_t* za = dst ? zip_open_from_source(dst, ZIP_CREATE, &e) : nullptr;
  if (!za) {
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    if (dst) zip_source_free(dst);
    return err(QXZipArchive::kFailed, "cannot create " + inQuotes(path) + ": " + why);
  }
  zip_error_fini(&e);
  auto fail = [&](const std::string& what) {
    std::string why = what + ": " + zip_strerror(za);
    zip_discard(za);
    return packingFailure(target, why);
  };
  for (const Member& m : members) {
    zip_int64_t index;
    if (m.name.back() == '/') {
      index = zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) return fail("cannot add " + inQuotes(m.name));
    } else {
      auto* f = new NoFollowFile{m.path, static_cast<uint64_t>(m.st.st_size), m.st.st_mtime, -1, {}};
      zip_error_init(&f->error);
      zip_error_t e;
      zip_error_init(&e);
      zip_source_t* src = zip_source_function_create(noFollowSource, f, &e);
      zip_error_fini(&e);
      if (!src) {
        zip_error_fini(&f->error);
        delete f;
        return fail("cannot read " + inQuotes(m.path));
      }
      index = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        zip_source_free(src);
        return fail("cannot add " + inQuotes(m.name));
      }
      bool store = QXZipArchive::isAlreadyCompressed(m.name);
      // libzip's default level is 9; 6 is the common default (zip, gzip): nearly as
      // small, far quicker.
      if (zip_set_file_compression(za, index, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 6) != 0) {
        return fail("cannot compress " + inQuotes(m.name));
      }
    }
    mode_t type = m.name.back() == '/' ? S_IFDIR : S_IFREG;
    zip_uint32_t attr = static_cast<zip_uint32_t>(type | (m.st.st_mode & 0777)) << 16;
    if (zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, attr) != 0 ||
        zip_file_set_mtime(za, index, m.st.st_mtime, 0) != 0) {
      return fail("cannot describe " + inQuotes(m.name));
    }
  }
  if (zip_close(za) != 0) return fail("cannot write " + inQuotes(path));
  return {};
}

}  // namespace

QXZipArchive::Limits QXZipArchive::limits() {
  std::lock_guard g(gLimitsMutex);
  return gLimits;
}

void QXZipArchive::setLimitsForTesting(Limits limits) {
  std::lock_guard g(gLimitsMutex);
  gLimits = limits;
}

bool QXZipArchive::isAlreadyCompressed(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::set<std::string> kStored{".jpg", ".jpeg", ".png", ".mp4", ".mp3", ".zip"};
  return kStored.count(ext) > 0;
}

vor::Result<void> QXZipArchive::createZipFileAtPath(const std::string& path, const std::string& directory) {
  struct stat root;
  if (::lstat(directory.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
    return err(kNotFound, inQuotes(directory) + " is not a folder");
  }
  std::vector<Member> members;
  std::error_code ec;
  // The iterator does not descend into linked folders; links themselves are skipped.
  fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec), end;
  if (ec) return err(kNotFound, "cannot list " + inQuotes(directory) + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return err(kFailed, "cannot list " + inQuotes(directory) + ": " + ec.message());
    Member m;
    m.path = it->path().string();
    if (::lstat(m.path.c_str(), &m.st) != 0) continue;
    if (!S_ISDIR(m.st.st_mode) && !S_ISREG(m.st.st_mode)) continue;
    m.name = it->path().lexically_relative(directory).generic_string();
    if (S_ISDIR(m.st.st_mode)) m.name += "/";
    members.push_back(std::move(m));
  }
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
  return writeArchive(path, members);
}

vor::Result<void> QXZipArchive::createZipFileAtPath(const std::string& path, const std::vector<std::string>& files) {
  std::vector<Member> members;
  std::set<std::string> names;
  for (const std::string& file : files) {
    Member m;
    m.path = file;
    if (::lstat(file.c_str(), &m.st) != 0 || !S_ISREG(m.st.st_mode)) {
      return err(kNotFound, inQuotes(file) + " is not a file");
    }
    m.name = fs::path(file).filename().string();
    if (m.name.empty() || !names.insert(m.name).second) return err(kFailed, "two files named " + inQuotes(m.name));
    members.push_back(std::move(m));
  }
  return writeArchive(path, members);
}

// --- unpacking -----------------------------------------------------------------------

namespace {

struct Entry {
  zip_uint64_t index = 0;
  std::vector<std::string> parts;  // normalised components
  bool directory = false;
  uint64_t size = 0;
  mode_t mode = 0644;
  time_t mtime = 0;
};

std::string joined(const std::vector<std::string>& parts, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? "/" : "") + parts[i];
  return s;
}


// Reads every entry's description and refuses the archive on the first entry that may
// not be unpacked.
vor::Result<std::vector<Entry>> describe(zip_t* za, const QXZipArchive::Limits& limits) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return err(QXZipArchive::kFailed, "the archive cannot be read");
  if (static_cast<uint64_t>(count) > limits.maxEntries) {
    return err(QXZipArchive::kRefused, "the archive holds " + std::to_string(count) + " entries, more than " +
                                           std::to_string(limits.maxEntries));
  }
  std::vector<Entry> entries;
  std::map<std::string, bool> kinds;  // path -> directory?
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return err(QXZipArchive::kFailed, "entry " + std::to_string(i) + " cannot be read");
    }
    std::string name = st.name;
    Entry e;
    e.index = i;
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      return err(QXZipArchive::kRefused, "the entry " + inQuotes(name) + " is encrypted");
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) attr = 0;
    e.directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    mode_t type = static_cast<mode_t>(attr >> 16) & S_IFMT;
    if (opsys == ZIP_OPSYS_UNIX && type != 0) {
      if (S_ISLNK(type)) return err(QXZipArchive::kRefused, "the entry " + inQuotes(name) + " is a link; links are never created");
      if (!S_ISREG(type) && !S_ISDIR(type)) {
        return err(QXZipArchive::kRefused, "the entry " + inQuotes(name) + " is a device or another special file");
      }
      if (S_ISDIR(type)) e.directory = true;
      if ((attr >> 16) & 0100) e.mode = 0755;
    }
    // Names made elsewhere may use "\" between folders; it is read as one.
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    if (!n.empty() && n[0] == '/') {
      return err(QXZipArchive::kRefused, "the entry " + inQuotes(name) + " would land outside the destination");
    }
    size_t start = 0;
    while (start <= n.size()) {
      size_t end = n.find('/', start);
      if (end == std::string::npos) end = n.size();
      std::string part = n.substr(start, end - start);
      if (part == "..") {
        return err(QXZipArchive::kRefused, "the entry " + inQuotes(name) + " would land outside the destination");
      }
      if (!part.empty() && part != ".") e.parts.push_back(part);
      start = end + 1;
    }
    if (e.parts.empty()) continue;  // "./": the destination itself
    if (!e.directory) {
      total += e.size;
      if (total > limits.maxTotalBytes) {
        return err(QXZipArchive::kRefused, "the archive would unpack to more than " +
                                               std::to_string(limits.maxTotalBytes) + " bytes");
      }
    }
    // A name used both as a file and as a folder cannot be unpacked.
    for (size_t k = 1; k <= e.parts.size(); ++k) {
      bool dir = k < e.parts.size() || e.directory;
      auto [it, added] = kinds.emplace(joined(e.parts, k), dir);
      if (!added && it->second != dir) {
        return err(QXZipArchive::kRefused, "the entry " + inQuotes(name) + " is both a file and a folder");
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// What is already in the destination: no link anywhere on an entry's way, no file
// where a folder is needed and no folder where a file goes.
vor::Result<void> checkDestination(int root, const std::vector<Entry>& entries) {
  std::map<std::string, mode_t> seen;  // path -> type, 0 when missing
  auto typeOf = [&](const std::string& rel) -> mode_t {
    auto it = seen.find(rel);
    if (it != seen.end()) return it->second;
    struct stat st;
    mode_t t = ::fstatat(root, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT) : 0;
    seen.emplace(rel, t);
    return t;
  };
  for (const Entry& e : entries) {
    for (size_t k = 1; k <= e.parts.size(); ++k) {
      std::string rel = joined(e.parts, k);
      mode_t t = typeOf(rel);
      if (t == 0) break;  // nothing below a missing folder exists either
      if (S_ISLNK(t)) return err(QXZipArchive::kRefused, inQuotes(rel) + " in the destination is a link");
      bool needDir = k < e.parts.size() || e.directory;
      if (needDir && !S_ISDIR(t)) return err(QXZipArchive::kRefused, inQuotes(rel) + " in the destination is not a folder");
      if (!needDir && S_ISDIR(t)) return err(QXZipArchive::kRefused, inQuotes(rel) + " in the destination is a folder");
    }
  }
  return {};
}

// What an unpack made (folders and new files, in order) and the files it will rename
// over old ones at the end, so that a cut unpack can take it all back.
struct Made {
  std::vector<std::pair<std::vector<std::string>, bool>> items;  // parts, folder?
  struct Pending {
    std::vector<std::string> folder;
    std::string tmp, leaf;
  };
  std::vector<Pending> replacements;
};

// The folder of `parts[0..n)` under `root` (made when missing, and noted in `made`),
// through the sandbox's door: one component at a time, never through a link.
vor::Result<vor::SandboxFolder> openFolders(const vor::SandboxFolder& root, const std::vector<std::string>& parts,
                                            size_t n, Made* made = nullptr) {
  auto dir = vor::SandboxFolder::open(root.path(), false);
  for (size_t k = 0; dir && k < n; ++k) {
    bool existed = dir->contains(parts[k]);
    auto next = dir->openFolder(parts[k], true);
    if (!next) {
      return err(QXZipArchive::kFailed, "cannot make " + inQuotes(joined(parts, k + 1)) + ": " + next.error().message);
    }
    if (!existed && made) made->items.emplace_back(std::vector<std::string>(parts.begin(), parts.begin() + k + 1), true);
    dir = std::move(next);
  }
  if (!dir) return err(QXZipArchive::kFailed, "cannot open the destination: " + dir.error().message);
  return dir;
}

std::atomic<uint64_t> gTempCounter{0};

// The folder the last file went to, kept open: archives list a folder's files together.
struct ParentCache {
  std::vector<std::string> parts;
  std::optional<vor::SandboxFolder> folder;
};

// The folder of `parts[0..n)` under `root` as it is (nothing made), never through a link.
std::optional<vor::SandboxFolder> openExisting(const vor::SandboxFolder& root, const std::vector<std::string>& parts,
                                               size_t n) {
  auto dir = vor::SandboxFolder::open(root.path(), false);
  for (size_t k = 0; dir && k < n; ++k) dir = dir->openFolder(parts[k], false);
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

// Takes back what an unpack made: the files it would have renamed, then its new files
// and folders, newest first (a folder that holds something else stays).
void takeBack(const vor::SandboxFolder& root, const Made& made) {
  for (const Made::Pending& p : made.replacements) {
    if (auto dir = openExisting(root, p.folder, p.folder.size())) (void)dir->remove(p.tmp);
  }
  for (auto it = made.items.rbegin(); it != made.items.rend(); ++it) {
    const auto& [parts, folder] = *it;
    auto dir = openExisting(root, parts, parts.size() - 1);
    if (!dir) continue;
    if (folder) {
      auto inside = dir->openFolder(parts.back(), false);
      auto names = inside ? inside->names() : vor::Result<std::vector<std::string>>(inside.error());
      if (!names || !names->empty()) continue;
    }
    (void)dir->remove(parts.back());
  }
}

// Renames the finished replacements over the files they replace.
vor::Result<void> renameReplacements(const vor::SandboxFolder& root, Made& made) {
  vor::Result<void> result;
  for (const Made::Pending& p : made.replacements) {
    auto dir = openExisting(root, p.folder, p.folder.size());
    if (!dir) {
      if (result) result = err(QXZipArchive::kFailed, "cannot write " + inQuotes(p.leaf) + ": its folder went away");
      continue;
    }
    auto renamed = dir->rename(p.tmp, p.leaf);
    if (renamed) continue;
    (void)dir->remove(p.tmp);
    if (result) result = err(QXZipArchive::kFailed, "cannot write " + inQuotes(p.leaf) + ": " + renamed.error().message);
  }
  made.replacements.clear();
  return result;
}

vor::Error cutError() { return err(QXZipArchive::kCut, "the unpack was cut; what it wrote is removed"); }

vor::Result<void> writeFile(zip_t* za, const vor::SandboxFolder& root, const Entry& e, ParentCache& cache, Made& made,
                            const std::function<bool()>& cut) {
  std::vector<std::string> folder(e.parts.begin(), e.parts.end() - 1);
  if (!cache.folder || cache.parts != folder) {
    cache.folder.reset();
    auto opened = openFolders(root, e.parts, e.parts.size() - 1, &made);
    if (!opened) return opened.error();
    cache.folder = std::move(opened.value());
    cache.parts = std::move(folder);
  }
  const vor::SandboxFolder& parent = *cache.folder;
  const std::string& leaf = e.parts.back();
  const std::string entryName = joined(e.parts, e.parts.size());
  // A new name is written in place; an existing one under a temporary name renamed over
  // it at the end, so a failure keeps the old file and a link there is replaced, never
  // written through. Each is a new file (Create) through the sandbox's door, charged to
  // the disk budget as it grows and removed if it is not finished.
  std::string tmp = leaf;
  auto out = vor::SandboxWriter::open(parent, leaf, vor::SandboxWriter::Mode::Create, e.mode);
  const bool replacing = !out && out.error().code == NSFileWriteFileExistsError;
  if (replacing) {
    tmp = ".vorunzip-" + std::to_string(::getpid()) + "-" + std::to_string(gTempCounter++);
    out = vor::SandboxWriter::open(parent, tmp, vor::SandboxWriter::Mode::Create, e.mode);
  }
  if (!out) return err(QXZipArchive::kFailed, "cannot write " + inQuotes(leaf) + ": " + out.error().message);
  zip_file_t* zf = zip_fopen_index(za, e.index, 0);
  if (!zf) return err(QXZipArchive::kFailed, "cannot read " + inQuotes(entryName) + ": " + zip_strerror(za));
  std::vector<char> buf(1 << 16);
  uint64_t written = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      std::string why = zip_file_strerror(zf);
      zip_fclose(zf);
      return err(QXZipArchive::kFailed, "cannot read " + inQuotes(entryName) + ": " + why);
    }
    if (n == 0) break;
    if (cut && cut()) {
      zip_fclose(zf);
      return cutError();
    }
    written += static_cast<uint64_t>(n);
    // More data than the entry declares: the limits were checked on the declared sizes.
    if (written > e.size) {
      zip_fclose(zf);
      return err(QXZipArchive::kFailed, "the entry " + inQuotes(entryName) + " is larger than it says");
    }
    if (auto w = out->write(std::string_view(buf.data(), static_cast<size_t>(n))); !w) {
      zip_fclose(zf);
      return err(w.error().code == NSFileWriteOutOfSpaceError ? QXZipArchive::kNoSpace : QXZipArchive::kFailed,
                 w.error().code == NSFileWriteOutOfSpaceError ? w.error().message
                                                              : "cannot write " + inQuotes(leaf) + ": " + w.error().message);
    }
  }
  zip_fclose(zf);
  if (auto done = out->commit(); !done) {
    return err(QXZipArchive::kFailed, "cannot write " + inQuotes(leaf) + ": " + done.error().message);
  }
  if (e.mtime > 0) {
    // The file is closed: its times are set through its folder, never through a link.
    struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
    (void)::utimensat(parent.fd(), tmp.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  if (replacing) {
    made.replacements.push_back({std::vector<std::string>(e.parts.begin(), e.parts.end() - 1), tmp, leaf});
  } else {
    made.items.emplace_back(e.parts, false);
  }
  return {};
}

}  // namespace

vor::Result<void> QXZipArchive::unzipFileAtPath(const std::string& path, const std::string& destination,
                                                const UnzipOptions& options) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) {
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN) return err(kNotFound, inQuotes(path) + " cannot be opened");
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return err(kFailed, inQuotes(path) + " is not a zip archive: " + why);
  }
  struct Closer {
    zip_t* za;
    ~Closer() { zip_discard(za); }
  } closer{za};
  auto entries = describe(za, limits());
  if (!entries) return entries.error();
  auto root = vor::SandboxFolder::open(destination, true);
  if (!root) return err(kFailed, "cannot open " + inQuotes(destination) + ": " + root.error().message);
  if (auto ok = checkDestination(root->fd(), *entries); !ok) return ok.error();
  if (options.beforeWriting) {
    uint64_t bytes = 0;
    for (const Entry& e : *entries) bytes += e.directory ? 0 : e.size;
    if (auto ok = options.beforeWriting(bytes); !ok) return err(kRefused, ok.error().message);
  }
  ParentCache cache;
  Made made;
  for (const Entry& e : *entries) {
    vor::Result<void> ok;
    if (options.cut && options.cut()) {
      ok = cutError();
    } else if (e.directory) {
      auto dir = openFolders(*root, e.parts, e.parts.size(), &made);
      if (!dir) ok = dir.error();
    } else {
      ok = writeFile(za, *root, e, cache, made, options.cut);
    }
    if (ok) continue;
    cache.folder.reset();
    // Cut, or stopped by the disk budget: what the unpack wrote goes again.
    if (ok.error().code == kCut || ok.error().code == kNoSpace) {
      takeBack(*root, made);
    } else {
      (void)renameReplacements(*root, made);
    }
    return ok.error();
  }
  return renameReplacements(*root, made);
}
