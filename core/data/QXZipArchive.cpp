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
#include <mutex>
#include <set>
#include <utility>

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

// libzip writes no file for an archive without entries; an empty folder still packs
// into an archive (as the zip tool's reader expects: just its end record), made
// exclusively like any other.
vor::Result<void> writeEmptyArchive(const std::string& path) {
  static const unsigned char kEndRecord[22] = {'P', 'K', 5, 6};
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return err(QXZipArchive::kFailed, "cannot create " + inQuotes(path) + ": " + std::strerror(errno));
  bool ok = ::write(fd, kEndRecord, sizeof kEndRecord) == static_cast<ssize_t>(sizeof kEndRecord);
  ok = ::close(fd) == 0 && ok;
  if (ok) return {};
  ::unlink(path.c_str());
  return err(QXZipArchive::kFailed, "cannot write " + inQuotes(path));
}

vor::Result<void> writeArchive(const std::string& path, const std::vector<Member>& members) {
  if (members.empty()) return writeEmptyArchive(path);
  int code = 0;
  // ZIP_EXCL: an archive that appeared since the caller looked is not replaced.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return err(QXZipArchive::kFailed, "cannot create " + inQuotes(path) + ": " + why);
  }
  auto fail = [&](const std::string& what) {
    std::string why = what + ": " + zip_strerror(za);
    zip_discard(za);
    return err(QXZipArchive::kFailed, why);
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

class FD {
 public:
  explicit FD(int fd = -1) : fd_(fd) {}
  ~FD() { reset(); }
  FD(FD&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FD& operator=(FD&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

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

// Opens (making when missing) the folders of `parts[0..n)` under `root`, one component
// at a time and never through a link.
vor::Result<FD> openFolders(int root, const std::vector<std::string>& parts, size_t n, Made* made = nullptr) {
  FD dir(::dup(root));
  for (size_t k = 0; k < n; ++k) {
    if (::mkdirat(dir.get(), parts[k].c_str(), 0755) == 0) {
      if (made) made->items.emplace_back(std::vector<std::string>(parts.begin(), parts.begin() + k + 1), true);
    } else if (errno != EEXIST) {
      return err(QXZipArchive::kFailed, "cannot make " + inQuotes(joined(parts, k + 1)) + ": " + std::strerror(errno));
    }
    FD next(::openat(dir.get(), parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      return err(QXZipArchive::kFailed, "cannot open " + inQuotes(joined(parts, k + 1)) + ": " + std::strerror(errno));
    }
    dir = std::move(next);
  }
  return dir;
}

std::atomic<uint64_t> gTempCounter{0};

// The folder the last file went to, kept open: archives list a folder's files together.
struct ParentCache {
  std::vector<std::string> parts;
  FD fd;
};

// The folder of `parts[0..n)` under `root` as it is (nothing made), never through a link.
FD openExisting(int root, const std::vector<std::string>& parts, size_t n) {
  FD dir(::dup(root));
  for (size_t k = 0; k < n && dir.get() >= 0; ++k) {
    dir = FD(::openat(dir.get(), parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir;
}

// Takes back what a cut unpack made: the files it would have renamed, then its new
// files and folders, newest first (a folder that holds something else stays).
void takeBack(int root, const Made& made) {
  for (const Made::Pending& p : made.replacements) {
    FD dir = openExisting(root, p.folder, p.folder.size());
    if (dir.get() >= 0) ::unlinkat(dir.get(), p.tmp.c_str(), 0);
  }
  for (auto it = made.items.rbegin(); it != made.items.rend(); ++it) {
    const auto& [parts, folder] = *it;
    FD dir = openExisting(root, parts, parts.size() - 1);
    if (dir.get() >= 0) ::unlinkat(dir.get(), parts.back().c_str(), folder ? AT_REMOVEDIR : 0);
  }
}

// Renames the finished replacements over the files they replace.
vor::Result<void> renameReplacements(int root, Made& made) {
  vor::Result<void> result;
  for (const Made::Pending& p : made.replacements) {
    FD dir = openExisting(root, p.folder, p.folder.size());
    if (dir.get() >= 0 && ::renameat(dir.get(), p.tmp.c_str(), dir.get(), p.leaf.c_str()) == 0) continue;
    int saved = errno;
    if (dir.get() >= 0) ::unlinkat(dir.get(), p.tmp.c_str(), 0);
    if (result) result = err(QXZipArchive::kFailed, "cannot write " + inQuotes(p.leaf) + ": " + std::strerror(saved));
  }
  made.replacements.clear();
  return result;
}

vor::Error cutError() { return err(QXZipArchive::kCut, "the unpack was cut; what it wrote is removed"); }

vor::Result<void> writeFile(zip_t* za, int root, const Entry& e, ParentCache& cache, Made& made,
                            const std::function<bool()>& cut) {
  std::vector<std::string> folder(e.parts.begin(), e.parts.end() - 1);
  if (cache.fd.get() < 0 || cache.parts != folder) {
    auto opened = openFolders(root, e.parts, e.parts.size() - 1, &made);
    if (!opened) return opened.error();
    cache.fd = std::move(opened.value());
    cache.parts = std::move(folder);
  }
  FD* parent = &cache.fd;
  const std::string& leaf = e.parts.back();
  // A new name is written in place; an existing one under a temporary name renamed over
  // it at the end, so a failure keeps the old file and a link there is replaced, never
  // written through. O_EXCL never opens what is already there.
  std::string tmp = leaf;
  FD out(::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode));
  const bool replacing = out.get() < 0 && errno == EEXIST;
  if (replacing) {
    tmp = ".vorunzip-" + std::to_string(::getpid()) + "-" + std::to_string(gTempCounter++);
    out = FD(::openat(parent->get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode));
  }
  if (out.get() < 0) return err(QXZipArchive::kFailed, "cannot write " + inQuotes(leaf) + ": " + std::strerror(errno));
  auto discard = [&](vor::Error why) {
    out.reset();
    ::unlinkat(parent->get(), tmp.c_str(), 0);
    return why;
  };
  // Taken back by `discard` while being written, and by `takeBack` once written.
  auto keep = [&] {
    if (replacing) {
      made.replacements.push_back({std::vector<std::string>(e.parts.begin(), e.parts.end() - 1), tmp, leaf});
    } else {
      made.items.emplace_back(e.parts, false);
    }
  };
  zip_file_t* zf = zip_fopen_index(za, e.index, 0);
  if (!zf) return discard(err(QXZipArchive::kFailed, "cannot read " + inQuotes(joined(e.parts, e.parts.size())) + ": " + zip_strerror(za)));
  std::vector<char> buf(1 << 16);
  uint64_t written = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      std::string why = zip_file_strerror(zf);
      zip_fclose(zf);
      return discard(err(QXZipArchive::kFailed, "cannot read " + inQuotes(joined(e.parts, e.parts.size())) + ": " + why));
    }
    if (n == 0) break;
    if (cut && cut()) {
      zip_fclose(zf);
      return discard(cutError());
    }
    written += static_cast<uint64_t>(n);
    // More data than the entry declares: the limits were checked on the declared sizes.
    if (written > e.size) {
      zip_fclose(zf);
      return discard(err(QXZipArchive::kFailed, "the entry " + inQuotes(joined(e.parts, e.parts.size())) + " is larger than it says"));
    }
    for (zip_int64_t off = 0; off < n;) {
      ssize_t w = ::write(out.get(), buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        zip_fclose(zf);
        return discard(err(QXZipArchive::kFailed, "cannot write " + inQuotes(leaf) + ": " + std::strerror(errno)));
      }
      off += w;
    }
  }
  zip_fclose(zf);
  if (e.mtime > 0) {
    struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
    (void)::futimens(out.get(), times);
  }
  out.reset();
  keep();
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
  std::error_code ec;
  fs::create_directories(destination, ec);
  FD root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return err(kFailed, "cannot open " + inQuotes(destination) + ": " + std::strerror(errno));
  if (auto ok = checkDestination(root.get(), *entries); !ok) return ok.error();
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
      auto dir = openFolders(root.get(), e.parts, e.parts.size(), &made);
      if (!dir) ok = dir.error();
    } else {
      ok = writeFile(za, root.get(), e, cache, made, options.cut);
    }
    if (ok) continue;
    cache.fd.reset();
    if (ok.error().code == kCut) {
      takeBack(root.get(), made);
    } else {
      (void)renameReplacements(root.get(), made);
    }
    return ok.error();
  }
  return renameReplacements(root.get(), made);
}
