// Rewriting a file: the new copy beside it, its attributes, its name and
// the leftovers of killed runs, and the one step that puts it in the
// file's place.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hash.h"
#include "platform/process.h"
#include "platform/rewrite.h"
#include "platform/text.h"

namespace zarpo::platform {

namespace {

// A filesystem without extended attributes (or without these).
bool NoAttributes(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The names in fd's extended attribute list ("a\0b\0"); none where the
// filesystem has none. One that cannot be read fails with "name: reason":
// a copy without them would lose the file's ACL, and with it rights
// withheld.
std::vector<std::string> AttributeNames(int fd, const std::string& name) {
  std::vector<std::string> names;
  std::vector<char> list;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && NoAttributes(errno)) return names;
    if (size < 0) Fail(SystemErrorLine(name, errno));
    if (size == 0) return names;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) Fail(SystemErrorLine(name, errno));  // ERANGE: grown meanwhile, ask again
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t len = ::strnlen(list.data() + at, list.size() - at);
    if (len > 0) names.emplace_back(list.data() + at, len);
    at += len + 1;
  }
  return names;
}

// The value of attribute key of fd: nullopt when it is gone (removed
// meanwhile), or when it cannot be read and report is empty; with report a
// failure to read it fails with "report: reason".
std::optional<std::string> AttributeValue(int fd, const std::string& key, const std::string& report = {}) {
  std::string value;
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, key.c_str(), nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::fgetxattr(fd, key.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        return value;
      }
      if (errno == ERANGE) continue;
    }
    if (errno == ENODATA || report.empty()) return std::nullopt;
    Fail(SystemErrorLine(report, errno));
  }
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

// Whether the group's members would lose rights with a copy of another
// group: without the group it keeps only what everybody may do.
bool GroupMatters(const struct stat& st) { return ((st.st_mode >> 3) & 07 & ~st.st_mode) != 0; }

// Takes the lock on the open file fd (flock, exclusive), waiting for it
// or not: 0, EWOULDBLOCK when another holds it and wait is false, or the
// errno. A filesystem without locks (ENOLCK, EOPNOTSUPP) gives 0.
int LockFile(int fd, bool wait) {
  if (RetryInterrupted([&] { return ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB); }) == 0) return 0;
  if (errno == ENOLCK || errno == EOPNOTSUPP) return 0;
  return errno;
}

[[noreturn]] void GroupCannotBeKept(const std::string& name, gid_t gid) {
  std::string group = std::to_string(gid);
  if (const struct group* g = ::getgrgid(gid); g != nullptr && g->gr_name != nullptr) group = g->gr_name;
  Fail(Printable(name + ": its group " + group) + " cannot be kept (not a member)\n");
}

}  // namespace

void CheckGroupCanBeKept(const std::string& name, const struct stat& st) {
  if (GroupMatters(st) && ::geteuid() != 0 && !IsMember(st.st_gid)) GroupCannotBeKept(name, st.st_gid);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool NamesFile(const std::string& path, const struct stat& st) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && SameFile(now, st);
}

UniqueFd OpenLockedUnderName(const std::string& path, int flags, mode_t mode, struct stat& status, int& err,
                             bool wait) {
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
    if (const int locked = LockFile(fd.get(), wait); locked != 0) {
      err = locked;
      return UniqueFd();
    }
    if (NamesFile(path, status)) return fd;
  }
  err = kKeepsChanging;
  return UniqueFd();
}

std::string ReplacementTarget(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
  if (!real) Fail(SystemErrorLine(name, errno));
  return real.get();
}

void CheckReplaceable(const std::string& target, const std::string& name, const struct stat& st) {
  CheckGroupCanBeKept(name, st);
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) Fail(SystemErrorLine(name, errno));
  RemoveLeftoversBeside(target);
}

// ---------------------------------------------------------------------------
// The leftover name, and the sweep.

namespace {

constexpr std::string_view kLeftoverPrefix = ".zarpo-";
constexpr std::size_t kHashDigits = 16;

// Hash64 of these parts under key, as hex digits.
std::string KeyedHash(std::uint64_t key, std::initializer_list<std::uint64_t> parts) {
  const std::string_view bytes(reinterpret_cast<const char*>(parts.begin()), parts.size() * sizeof(std::uint64_t));
  char digits[kHashDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(Hash64(bytes, key)));
  return digits;
}

// A keyed hash of a file's identity and owner (and, for the file a copy
// replaces, of its size and time of change): a name made of it belongs to
// that one file, which no user gives a file by chance.
std::string IdentityHash(const struct stat& st, bool with_content) {
  return KeyedHash(with_content ? 0x7a6172706f2d6f6cu : 0x7a6172706f2d6c66u,
                   {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_uid), with_content ? static_cast<std::uint64_t>(st.st_size) : 0,
                    with_content ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0,
                    with_content ? static_cast<std::uint64_t>(st.st_mtim.tv_nsec) : 0});
}

// The second half of a fresh name (a copy made where there are no unnamed
// files, before its identity is known): a keyed hash of its random first
// half and its owner, so that a copy whose run was killed while it had that
// name is still told from a user's file.
std::string FreshNameCheck(std::string_view random, uid_t owner) {
  std::uint64_t r = 0;
  std::from_chars(random.data(), random.data() + random.size(), r, 16);
  return KeyedHash(0x7a6172706f2d6672u, {r, static_cast<std::uint64_t>(owner)});
}

// The name of a copy: the hash of the copy itself, then that of the file
// it replaces as it was read (zeros when there was none). Before the
// exchange the copy stands under it, after it the file read: either way a
// sweep can tell from the name alone that the file under it is zarpo's.
std::string LeftoverName(const struct stat& copy, const struct stat* read) {
  return std::string(kLeftoverPrefix) + IdentityHash(copy, false) +
         (read != nullptr ? IdentityHash(*read, true) : std::string(kHashDigits, '0'));
}

// Whether the file st describes, under name, is a copy of a killed run or
// the unchanged file such a run replaced.
bool IsLeftover(std::string_view name, const struct stat& st) {
  name.remove_prefix(kLeftoverPrefix.size());
  const std::string_view first = name.substr(0, kHashDigits);
  const std::string_view second = name.substr(kHashDigits);
  return first == IdentityHash(st, false) || second == IdentityHash(st, true) ||
         second == FreshNameCheck(first, st.st_uid);
}

bool HasLeftoverForm(std::string_view name) {
  return name.size() == kLeftoverPrefix.size() + 2 * kHashDigits && name.starts_with(kLeftoverPrefix) &&
         name.substr(kLeftoverPrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// 0, or the errno of a directory that cannot be synced; a filesystem that
// cannot sync a directory has nothing more to do.
int SyncDirectory(const std::string& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

}  // namespace

void RemoveLeftoversBeside(const std::string& target) {
  const std::string dir = DirectoryOf(target);
  // A directory that cannot be read has none to offer (the rewrite itself
  // then says why it fails).
  const UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return;
  UniqueFd listing(::dup(dir_fd.get()));
  if (!listing) return;
  const UniqueDir d(::fdopendir(listing.get()));
  if (!d) return;
  listing.release();  // the stream's now
  const uid_t me = ::geteuid();
  while (const struct dirent* e = ::readdir(d.get())) {
    if (!HasLeftoverForm(e->d_name)) continue;
    struct stat seen {};
    if (::fstatat(dir_fd.get(), e->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(seen.st_mode) || seen.st_uid != me || seen.st_nlink != 1 || !IsLeftover(e->d_name, seen)) continue;
    // Opened only to be locked; one its mode lets nobody read is opened
    // for writing, which changes nothing.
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
      NoteWarning(Printable(dir + "/" + e->d_name) + ": " + ErrorText(errno) + " (a killed run's copy, left there)\n");
    }
  }
}

// ---------------------------------------------------------------------------
// The rewrite.

namespace {

// The same file, and nothing written to it since read was taken.
bool Unchanged(const struct stat& now, const struct stat& read) {
  return SameFile(now, read) && now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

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

int Exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// A fresh name in dir of the leftover form, for a filesystem without
// unnamed files: random digits, then FreshNameCheck's of them.
std::string FreshNameIn(const std::string& dir) {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    static std::uint64_t counter = 0;
    const std::uint64_t parts[] = {static_cast<std::uint64_t>(::getpid()), ++counter,
                                   static_cast<std::uint64_t>(std::time(nullptr))};
    random = Hash64({reinterpret_cast<const char*>(parts), sizeof parts});
  }
  char digits[kHashDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return dir + "/" + std::string(kLeftoverPrefix) + digits + FreshNameCheck(digits, ::geteuid());
}

// A read lease on the file read: an open of it for writing by another
// process (an editor saving in place) breaks it, and waits until this
// process lets the lease go or ends. Leases belong to the file's owner;
// another user's run, or a filesystem without them, has none.
enum class Lease { kNone, kHeld, kBusy };

Lease TakeLease(int fd) {
  if (fd < 0) return Lease::kNone;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::kHeld;
  return errno == EAGAIN ? Lease::kBusy : Lease::kNone;
}

bool LeaseBroken(int fd, Lease lease) { return lease == Lease::kHeld && ::fcntl(fd, F_GETLEASE) != F_RDLCK; }

// Lets the lease go while the signals are still held, and drops the
// SIGIO a break sent, which would otherwise end the run once they are let
// in.
void DropLease(int fd, Lease lease) {
  if (lease != Lease::kHeld) return;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  const struct timespec now {};
  while (::sigtimedwait(&io, nullptr, &now) == SIGIO) {
  }
}

}  // namespace

Rewrite::Rewrite(std::string target, std::string name)
    : target_(std::move(target)), name_(std::move(name)), dir_(DirectoryOf(target_)) {
  if (const int err = Start(); err != 0) Fail(SystemErrorLine(name_, err));
}

Rewrite::Rewrite(std::string target, std::string name, int& err)
    : target_(std::move(target)), name_(std::move(name)), dir_(DirectoryOf(target_)) {
  err = Start();
}

int Rewrite::Start() {
  const FatalSignalsHeld held;
  fd_.reset(::open(dir_.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
  const int unnamed_err = errno;
  if (fd_) {
    unnamed_ = true;
    // Locked for when it has a name.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      fd_.reset();
      return EEXIST;
    }
    return 0;
  }
  if (unnamed_err != EOPNOTSUPP && unnamed_err != EISDIR && unnamed_err != EINVAL) return unnamed_err;
  // No unnamed files here: a fresh name, locked at once. A sweep by
  // another run may take it before the lock: then another.
  for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
    std::string path = FreshNameIn(dir_);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno == EEXIST) continue;
    if (!fd) return errno;
    struct stat st {};
    struct stat named {};
    int err = LockFile(fd.get(), true);
    if (err == 0 && ::fstat(fd.get(), &st) != 0) err = errno;
    if (err == 0 && ::lstat(path.c_str(), &named) != 0 && errno != ENOENT) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());
      return err;
    }
    if (!SameFile(named, st)) continue;  // swept (named is zeros when it is gone)
    fd_ = std::move(fd);
    path_ = std::move(path);
  }
  if (!fd_) return EEXIST;
  RegisterTempFile(TempSlot::kCopy, path_, fd_.get());
  return 0;
}

Rewrite::~Rewrite() {
  if (!committed_) RemoveName();
  if (!unnamed_ && fd_) UnregisterTempFile(TempSlot::kCopy);
}

void Rewrite::RemoveName() {
  if (path_.empty()) return;
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0 && NamesFile(path_, st)) ::unlink(path_.c_str());
}

void Rewrite::Name(const struct stat* read) {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) Fail(SystemErrorLine(name_, errno));
  std::string path = dir_ + "/" + LeftoverName(st, read);
  if (!unnamed_) {
    if (const int err = RenameNoReplace(path_, path); err != 0) Fail(SystemErrorLine(name_, err));
    path_ = std::move(path);
    RegisterTempFile(TempSlot::kCopy, path_, fd_.get());
    return;
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int err = errno;
    if (err == EEXIST || ::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) {
      Fail(SystemErrorLine(name_, err));
    }
  }
  path_ = std::move(path);
}

void Rewrite::TakeAttributes(int from, const struct stat* original) {
  const int to = fd_.get();
  if (original == nullptr) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(to, 0666 & ~mask) != 0) Fail(SystemErrorLine(name_, errno));
    return;
  }
  const std::vector<std::string> theirs = from >= 0 ? AttributeNames(from, name_) : std::vector<std::string>{};
  // What the copy came with (a directory's default ACL) goes, unless the
  // original has it too; a label the system gives every file (security.*)
  // may stay.
  for (const std::string& name : AttributeNames(to, name_)) {
    if (std::find(theirs.begin(), theirs.end(), name) != theirs.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA && !name.starts_with("security.")) {
      Fail(SystemErrorLine(name_, errno));
    }
  }
  // The owner and group. A process that may not give the file away (a run
  // by another user in a shared directory) still gives it the group, as a
  // member of it.
  const bool may_give_away = ::geteuid() == 0 || ::geteuid() == original->st_uid;
  if (::fchown(to, original->st_uid, original->st_gid) != 0) {
    if (may_give_away) Fail(SystemErrorLine(name_, errno));
    if (::fchown(to, static_cast<uid_t>(-1), original->st_gid) != 0 && GroupMatters(*original)) {
      GroupCannotBeKept(name_, original->st_gid);
    }
  }
  mode_t mode = original->st_mode & 07777;
  for (const std::string& name : theirs) {
    const std::optional<std::string> value = AttributeValue(from, name, name_);
    if (!value || AttributeValue(to, name) == value) continue;
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) == 0) continue;
    if (!NoAttributes(errno)) Fail(SystemErrorLine(name_, errno));
    // Without its ACL the group bits (the ACL's mask) would let the owning
    // group do what only named entries could: they narrow to that group's own.
    if (name == kAccessAcl) mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & AclOwningGroupBits(*value));
  }
  struct stat now {};
  if (::fstat(to, &now) != 0) Fail(SystemErrorLine(name_, errno));
  // A group or owner that could not be given must not get the original's
  // rights, nor its set-ID bits.
  if (now.st_gid != original->st_gid) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
  if (now.st_uid != original->st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (::fchmod(to, mode) != 0) Fail(SystemErrorLine(name_, errno));
}

Replaced Rewrite::Commit(int read_fd, const struct stat* read, bool run_ends) {
  TakeAttributes(read_fd, read);
  if (::fsync(fd_.get()) != 0) Fail(SystemErrorLine(name_, errno));
  // The copy as it is complete, to tell a save written into it later.
  struct stat copy {};
  if (::fstat(fd_.get(), &copy) != 0) Fail(SystemErrorLine(name_, errno));
  // From here on a signal waits: at least until the file is replaced, or
  // found changed; with run_ends until the end of the run.
  const FatalSignalsHeld held;
  if (run_ends) HoldFatalSignalsToExit();
  Name(read);
  const Lease lease = read != nullptr ? TakeLease(read_fd) : Lease::kNone;
  // With run_ends the lease stays to the end of the process: an opener for
  // writing that came after the last look at it waits until then, instead
  // of writing into the old file while the run still goes.
  struct LeaseGuard {
    int fd;
    Lease lease;
    ~LeaseGuard() { DropLease(fd, lease); }
  } lease_guard{read_fd, run_ends ? Lease::kNone : lease};
  if (lease == Lease::kBusy) return Replaced::kBusy;

  bool exchanged = false;
  for (int attempt = 0;; ++attempt) {
    if (attempt == 100) return Replaced::kChanged;
    struct stat now {};
    const bool there = ::lstat(target_.c_str(), &now) == 0;
    if (!there && errno != ENOENT) Fail(SystemErrorLine(name_, errno));
    if (there && S_ISDIR(now.st_mode)) Fail(SystemErrorLine(name_, EISDIR));
    if (read == nullptr || !there) {
      const int err = RenameNoReplace(path_, target_);
      if (err == 0) break;
      if (err != EEXIST) Fail(SystemErrorLine(name_, err));
      if (read == nullptr) return Replaced::kExists;
      continue;  // saved again meanwhile: the exchange decides
    }
    // Saved already: nothing is exchanged. (An exchange only to take it
    // back would show the copy under the name for an instant, which another
    // run's check after its own exchange would take for a save.)
    if (!Unchanged(now, *read) || LeaseBroken(read_fd, lease)) return Replaced::kChanged;
    if (const int err = Exchange(path_, target_); err != 0) {
      if (err == ENOENT) continue;  // gone meanwhile: it gets the copy
      if (!CannotExchange(err)) Fail(SystemErrorLine(name_, err));
      // No exchange here: the check above came right before the rename.
      if (::rename(path_.c_str(), target_.c_str()) != 0) Fail(SystemErrorLine(name_, errno));
      break;
    }
    // What came out, under the copy's name, must be the very file read,
    // unchanged, with no opener for writing waiting on it. A status that
    // cannot be had is no proof of that. (What went in is looked at last.)
    struct stat out {};
    struct stat held_now {};
    int err = 0;
    if (::lstat(path_.c_str(), &out) != 0 || ::fstat(read_fd, &held_now) != 0) err = errno;
    if (err == 0 && SameFile(out, *read) && Unchanged(held_now, *read) && !LeaseBroken(read_fd, lease)) {
      exchanged = true;
      break;
    }
    // It goes back, and the copy goes.
    if (const int back = Exchange(path_, target_); back != 0) {
      committed_ = true;  // what stands under the copy's name is not the copy
      // Changed, or not to be checked: the report says which.
      const std::string why = err != 0 ? ErrorText(err) + " checking it after the exchange" : "changed while zarpo ran";
      Fail(Printable(name_) + ": " + why + "; " + ErrorText(back) + " putting it back, so the version it held is " +
           Printable(path_) + "\n");
    }
    if (err != 0) Fail(SystemErrorLine(name_, err));
    return Replaced::kChanged;
  }
  committed_ = true;
  if (!unnamed_) UnregisterTempFile(TempSlot::kCopy);
  if (exchanged && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    NoteWarning(Printable(path_) + ": " + ErrorText(errno) + " (the old " + Printable(name_) + ", left there)\n");
  }
  if (const int err = SyncDirectory(dir_); err != 0) {
    NoteWarning(Printable(dir_) + ": " + ErrorText(err) + " (the directory is not synced)\n");
  }
  // A save that came after the exchange: renamed over the copy, or written
  // into it.
  struct stat now {};
  if (::lstat(target_.c_str(), &now) != 0) {
    NoteWarning(Printable(name_) + ": " + ErrorText(errno) + " (not checked for a save after the replacement)\n");
    return Replaced::kDone;
  }
  return Unchanged(now, copy) ? Replaced::kDone : Replaced::kChanged;
}

}  // namespace zarpo::platform
