// Replacing a file by a new copy beside it: the copy's name and the
// leftovers of killed runs, its attributes, and the one step that puts it
// in the file's place.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zarpo::platform {

void SyncDirectory(const std::string& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

namespace {

// The names in an extended attribute list ("a\0b\0").
std::vector<std::string> AttributeNames(int fd) {
  std::vector<std::string> names;
  std::vector<char> list;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) return names;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return names;  // grown meanwhile: ask again
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t len = ::strnlen(list.data() + at, list.size() - at);
    if (len > 0) names.emplace_back(list.data() + at, len);
    at += len + 1;
  }
  return names;
}

std::optional<std::string> AttributeValue(int fd, const std::string& name) {
  std::string value;
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// The original's owner and group; a process that may not give the file
// away (a run by another user in a shared directory) still gives it the
// group, as a member of it.
void GiveOwnerAndGroup(int fd, const struct stat& original) {
  if (::fchown(fd, original.st_uid, original.st_gid) == 0) return;
  [[maybe_unused]] const int grouped = ::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The permissions of the owning group's entry in an access ACL as the
// kernel stores it (a version word, then entries of tag, permissions and
// id, little-endian), as group bits of a mode; 0 when there is none.
mode_t AclOwningGroupBits(std::string_view acl) {
  constexpr unsigned kGroupObj = 0x04;
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8);
  };
  for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
    if (u16(at) == kGroupObj) return static_cast<mode_t>((u16(at + 2) & 7) << 3);
  }
  return 0;
}

}  // namespace

mode_t PrepareCopy(int to, int from, const struct stat& original) {
  for (const std::string& name : AttributeNames(to)) ::fremovexattr(to, name.c_str());
  GiveOwnerAndGroup(to, original);
  mode_t mode = original.st_mode & 07777;
  for (const std::string& name : from >= 0 ? AttributeNames(from) : std::vector<std::string>{}) {
    const std::optional<std::string> value = AttributeValue(from, name);
    if (!value) continue;
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) == 0) continue;
    // Without its ACL the group bits (the ACL's mask) would let the owning
    // group do what only named entries could: they narrow to that group's own.
    if (name == kAccessAcl) mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & AclOwningGroupBits(*value));
  }
  struct stat now {};
  if (::fstat(to, &now) == 0) {
    // A group or owner that could not be given must not get the original's
    // rights, nor its set-ID bits.
    if (now.st_gid != original.st_gid) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    if (now.st_uid != original.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  }
  ::fchmod(to, mode);
  return mode;
}


void RestoreOwnerAndMode(int fd, const struct stat& original, mode_t mode) {
  GiveOwnerAndGroup(fd, original);
  ::fchmod(fd, mode);
}

namespace {

bool IsMember(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

}  // namespace

void CheckGroupCanBeKept(const std::string& name, const struct stat& st) {
  // Without the group the copy keeps only what everybody may do.
  const mode_t group_only = (st.st_mode >> 3) & 07 & ~st.st_mode;
  if (group_only == 0 || ::geteuid() == 0 || IsMember(st.st_gid)) return;
  std::string group = std::to_string(st.st_gid);
  if (const struct group* g = ::getgrgid(st.st_gid); g != nullptr && g->gr_name != nullptr) group = g->gr_name;
  Fail(Printable(name + ": its group " + group) + " cannot be kept (not a member)\n");
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool NamesFile(const std::string& path, const struct stat& st) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && SameFile(now, st);
}

UniqueFd OpenLockedUnderName(const std::string& path, int flags, mode_t mode, struct stat& status, int& err) {
  for (int attempt = 0; attempt <= 100; ++attempt) {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      err = errno;
      // A directory opened for writing, or a link under the name.
      struct stat named {};
      if (err == EISDIR || (err == ELOOP && ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode))) {
        err = kNotRegularFile;
      }
      return fd;
    }
    if (::fstat(fd.get(), &status) != 0) {
      err = errno;
      return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
      err = kNotRegularFile;
      return UniqueFd();
    }
    int locked = 0;
    while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
      err = errno;
      return UniqueFd();
    }
    if (NamesFile(path, status)) return fd;
  }
  err = kKeepsChanging;
  return UniqueFd();
}

// ---------------------------------------------------------------------------
// The copy's name beside the file.

namespace {

constexpr std::string_view kBesidePrefix = ".zarpo-";
constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kNameLetters = 6;
constexpr int kNameAttempts = 100;

// The same file, and nothing written to it since a was taken.
bool Unchanged(const struct stat& now, const struct stat& read) {
  return SameFile(now, read) && now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

// A fresh name of the copy's form in dir.
std::string RandomNameIn(const std::string& dir) {
  unsigned char bytes[kNameLetters] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    const auto seed = static_cast<unsigned long>(::getpid()) * 2654435761UL + ++counter * 40503UL +
                      static_cast<unsigned long>(std::time(nullptr));
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string name = dir + "/";
  name += kBesidePrefix;
  for (unsigned char b : bytes) name += kNameChars[b % kNameChars.size()];
  return name;
}

bool HasBesideForm(std::string_view name) {
  if (name.size() != kBesidePrefix.size() + kNameLetters || !name.starts_with(kBesidePrefix)) return false;
  return name.substr(kBesidePrefix.size()).find_first_not_of(kNameChars) == std::string_view::npos;
}

// Removes what killed runs left in dir under the copy's name form: regular
// files of this user that no run holds locked. A directory that cannot be
// read has none to offer (the replacement itself then says why it fails).
void RemoveLeftoversIn(const std::string& dir) {
  const UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return;
  const int listing = ::dup(dir_fd.get());
  if (listing < 0) return;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, CloseDir> d(::fdopendir(listing));
  if (!d) {
    ::close(listing);
    return;
  }
  const uid_t me = ::geteuid();
  while (const struct dirent* e = ::readdir(d.get())) {
    if (!HasBesideForm(e->d_name)) continue;
    struct stat seen {};
    if (::fstatat(dir_fd.get(), e->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(seen.st_mode) || seen.st_uid != me) continue;
    // Opened only to be locked; one its mode lets nobody read (a copy of
    // a write-only file) is opened for writing, which changes nothing.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::openat(dir_fd.get(), e->d_name, O_RDONLY | kFlags));
    if (!fd && errno == EACCES) fd.reset(::openat(dir_fd.get(), e->d_name, O_WRONLY | kFlags));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !SameFile(opened, seen)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live run's, or no locks here
    // Locked: still under that name?
    struct stat now {};
    if (::fstatat(dir_fd.get(), e->d_name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, seen)) continue;
    if (::unlinkat(dir_fd.get(), e->d_name, 0) != 0 && errno != ENOENT) {
      Fail(SystemErrorLine(dir + "/" + e->d_name, errno));
    }
  }
}

}  // namespace

void RemoveLeftoversBeside(const std::string& target) { RemoveLeftoversIn(DirectoryOf(target)); }

BesideFile::~BesideFile() {
  if (path_.empty()) return;
  // The name goes only while it still names the copy: what stands there
  // otherwise is someone else's.
  if (NamesFile(path_, st_)) ::unlink(path_.c_str());
  UnregisterTempFile(TempSlot::kCopy);
}

void BesideFile::Adopt(std::string path, int fd) {
  path_ = std::move(path);
  ::fstat(fd, &st_);
  RegisterTempFile(TempSlot::kCopy, path_, fd);
}

void BesideFile::Forget() {
  path_.clear();
  UnregisterTempFile(TempSlot::kCopy);
}

void BesideFile::Create(const std::string& target, const std::string& name) {
  const std::string dir = DirectoryOf(target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const FatalSignalsHeld held;
    std::string path = RandomNameIn(dir);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      Fail(SystemErrorLine(name, errno));
    }
    // Another run that took it for a leftover in this instant has it
    // locked, and removes it: a new name, then.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    // One that took it, locked it and removed it before our lock has left
    // us a file without a name: a new name, then. Once locked and still
    // named, no other run takes it.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !NamesFile(path, st)) continue;
    fd_ = std::move(fd);
    Adopt(std::move(path), fd_.get());
    return;
  }
  Fail(SystemErrorLine(name, EEXIST));
}

int BesideFile::Sync() { return ::fsync(fd_.get()) == 0 ? 0 : errno; }

bool BesideFile::MoveIn(const std::string& from, int fd, const std::string& target) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const std::string dir = DirectoryOf(target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const FatalSignalsHeld held;
    std::string path = RandomNameIn(dir);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (NamesFile(path, st)) {
      Adopt(std::move(path), fd);
      return true;
    }
    // Something else had taken the name from: it goes back.
    ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE);
    return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The replacement.

namespace {

bool CannotExchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Renames from to to unless something stands under to: 0, EEXIST, or the
// errno. A filesystem without the flag gets a hard link and a removal,
// which cannot replace either.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!CannotExchange(errno)) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Replaced ReplaceByBeside(BesideFile& beside, const std::string& target, const struct stat* read, bool run_ends,
                         const std::string& name) {
  const std::string dir = DirectoryOf(target);
  // The copy as it is complete, to tell a save written into it later.
  struct stat copy {};
  if (::lstat(beside.Path().c_str(), &copy) != 0 || !SameFile(copy, beside.Status())) {
    Fail(SystemErrorLine(beside.Path(), ENOENT));
  }
  // From here on a signal waits: at least until the file is replaced, or
  // found changed; with run_ends until the end of the run.
  const FatalSignalsHeld held;
  if (run_ends) HoldFatalSignalsToExit();
  const auto finish = [&](Replaced result) {
    beside.Forget();
    SyncDirectory(dir);
    // A save that came after the exchange: renamed over the copy, or
    // written into it.
    struct stat now {};
    if (result == Replaced::kDone && (::lstat(target.c_str(), &now) != 0 || !Unchanged(now, copy))) {
      return Replaced::kChanged;
    }
    return result;
  };
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (!NamesFile(beside.Path(), copy)) Fail(SystemErrorLine(beside.Path(), ENOENT));
    struct stat now {};
    const bool there = ::lstat(target.c_str(), &now) == 0;
    if (there && S_ISDIR(now.st_mode)) Fail(SystemErrorLine(name, EISDIR));
    if (read == nullptr || !there) {
      const int err = RenameNoReplace(beside.Path(), target);
      if (err == 0) return finish(Replaced::kDone);
      if (err != EEXIST) Fail(SystemErrorLine(name, err));
      if (read == nullptr) return Replaced::kExists;
      continue;  // saved again meanwhile: the exchange decides
    }
    // Saved already: nothing is exchanged. (An exchange only to take it
    // back would show the copy under the name for an instant, which another
    // run's check after its own exchange would take for a save.)
    if (!Unchanged(now, *read)) return Replaced::kChanged;
    if (::renameat2(AT_FDCWD, beside.Path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      const int err = errno;
      if (err == ENOENT) continue;  // gone meanwhile: it gets the copy
      if (!CannotExchange(err)) Fail(SystemErrorLine(name, err));
      // No exchange here: the check above came right before the rename.
      if (::rename(beside.Path().c_str(), target.c_str()) != 0) Fail(SystemErrorLine(name, errno));
      return finish(Replaced::kDone);
    }
    // What came out is the old file, under the copy's name.
    struct stat out {};
    if (::lstat(beside.Path().c_str(), &out) == 0 && !Unchanged(out, *read)) {
      // Not the file read, or written to since: a save. It goes back.
      if (::renameat2(AT_FDCWD, beside.Path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        Fail(SystemErrorLine(name, errno));
      }
      return Replaced::kChanged;
    }
    if (::unlink(beside.Path().c_str()) != 0 && errno != ENOENT) Fail(SystemErrorLine(beside.Path(), errno));
    return finish(Replaced::kDone);
  }
  return Replaced::kChanged;
}

}  // namespace zarpo::platform
