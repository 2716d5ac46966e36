// Rewriting a file: the one life of every new copy that takes a file's
// place (the message, a tagline file). The copy is made beside the file it
// replaces, as an unnamed file where the filesystem has them, written by
// the caller, given the file's attributes, synced, named, exchanged with
// the file in one step, checked, and the directory synced; every failure
// before the exchange takes the copy away and leaves the file as it was.
// Uses no other room; every other room may use it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/process.h"

namespace zarpo::platform {

// The file a rewrite of name replaces: name itself, or, when name is a
// symbolic link, the file the link leads to. Fails with "name: reason"
// when the link leads nowhere.
std::string ReplacementTarget(const std::string& name);

// Fails with "name: its group G cannot be kept (not a member)" when a copy
// made by this process could not keep the group of the file st describes
// (the process is neither a member of it nor privileged) and the group's
// members would lose rights by that (its permission bits give more than
// everybody's). Called before anything is changed.
void CheckGroupCanBeKept(const std::string& name, const struct stat& st);

// Whether a and b describe the same file (device and inode).
bool SameFile(const struct stat& a, const struct stat& b);

// Whether path names (without following a link) the file st describes.
bool NamesFile(const std::string& path, const struct stat& st);

// Opens path (open's flags, with O_NOFOLLOW and O_CLOEXEC added; mode for
// O_CREAT) and locks it (flock, exclusive; with wait false it fails at
// once with EWOULDBLOCK when another process holds the lock) while it is
// still the file under that name: another process may put a new copy in
// its place meanwhile, and the name is then opened again. Returns the
// locked descriptor, with status its fstat, or -1 with err: the errno of
// the open, fstat or lock, kNotRegularFile for anything but a regular file
// (left unlocked; status tells what it is when it could be opened),
// kKeepsChanging after 100 changes of the name. A filesystem without locks
// (ENOLCK, EOPNOTSUPP) gives the file unlocked.
UniqueFd OpenLockedUnderName(const std::string& path, int flags, mode_t mode, struct stat& status, int& err,
                             bool wait = true);

// What a file must allow before a rewrite of it begins (target as
// ReplacementTarget gives it, st its status, name for the reports): its
// user may write it (a file its owner made read-only is not replaced behind
// their back; root may), and a copy can keep its group
// (CheckGroupCanBeKept). Then what killed runs left beside it goes
// (RemoveLeftoversBeside). Fails with "name: reason".
void CheckReplaceable(const std::string& target, const std::string& name, const struct stat& st);

// Removes, beside target, what runs of zarpo that were killed left behind:
// only a regular file of this user, with one link and locked by no one,
// under a name ".zarpo-" and 32 hex digits that holds a keyed hash of the
// file's own device, inode and owner (a killed run's copy), or of these
// and its size and modification time (the file such a run had read and
// replaced, unchanged since), or of the random half of the name and the
// owner (a copy made with a name, where there are no unnamed files). No
// user's file has such a name by chance: a file named ".zarpo-backup" is
// never touched, nor a save that a killed run took out. A leftover that cannot be removed is a warning (NoteWarning).
void RemoveLeftoversBeside(const std::string& target);

// What Rewrite::Commit did.
enum class Replaced {
  kDone,     // the copy is in the target's place
  kChanged,  // the target is not the file that was read, unchanged: left alone
  kExists,   // (no file read) a file of that name appeared: left alone
  kBusy,     // another program has the target open for writing: left alone
};

// One rewrite of target (ReplacementTarget's, in a directory that exists)
// by a new copy that the caller writes through Fd(). While it lives the
// copy is locked (flock) and has no name, or, where the filesystem has no
// unnamed files, one of the leftover form above that a fatal signal
// removes. Unless Commit put it in the target's place, it goes when the
// Rewrite ends. name is the file as the user gave it, for the reports:
// every failure is "name: reason".
class Rewrite {
 public:
  Rewrite(std::string target, std::string name);
  // The same, but a copy that cannot be made is no failure: err is then
  // its errno (else 0), and the Rewrite holds no copy (Fd() is -1) and is
  // not to be written or committed.
  Rewrite(std::string target, std::string name, int& err);
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  int Fd() const { return fd_.get(); }

  // After the last write: puts the copy in the target's place. read is the
  // status of the target as it was read, through read_fd (open for reading
  // and, for a run, locked); nullptr and -1 when there was none, and one
  // that appears meanwhile is never replaced.
  //  1. The copy takes the original's attributes: whatever it came with
  //     goes, the original's extended attributes (its ACL among them) come
  //     on, then its owner, group and permission bits; a run by someone
  //     else than the owner keeps the group (CheckGroupCanBeKept) and the
  //     permission bits, as the copy's owner. A filesystem without extended
  //     attributes leaves them out and the bits narrow to make up for it;
  //     any other attribute that cannot be set fails. A new file gets
  //     0666 less the umask. Then the copy is synced.
  //  2. With the fatal signals held (with run_ends from here to the end
  //     of the process: once the file is replaced the run ends as a
  //     completed run) the copy takes its leftover name, and a read lease
  //     is taken on read_fd where the system grants one: an open of the
  //     file for writing then breaks it. A file open for writing already
  //     is kBusy.
  //  3. The target must still be the very file read, unchanged (the same
  //     file, size and modification time), else kChanged; then it is
  //     exchanged with the copy. What came out must be that file, still
  //     unchanged, and no opener for writing may have broken the lease;
  //     otherwise it is exchanged back: kChanged. Where the filesystem
  //     cannot exchange names, the check right before a rename does. A
  //     target removed meanwhile gets the copy; a directory under its name
  //     is refused (EISDIR).
  //  4. The old file's name goes and the directory is synced; a failure
  //     there is a warning (NoteWarning), for the file is replaced. A save
  //     that landed on the copy after the exchange (renamed over it or
  //     written into it) is kChanged, and stays.
  // Before the exchange every failure takes the copy away and fails with
  // "name: reason"; the target is left as it was.
  Replaced Commit(int read_fd, const struct stat* read, bool run_ends);

 private:
  // Makes the copy; returns 0 or the errno that kept it from being made.
  int Start();
  void TakeAttributes(int from, const struct stat* original);
  // Gives the copy its name of the leftover form, made from its own
  // identity and that of the file read; fails when it cannot.
  void Name(const struct stat* read);
  // Removes the copy's name while it still names the copy.
  void RemoveName();

  std::string target_;
  std::string name_;
  std::string dir_;
  std::string path_;   // the copy's name, once it has one
  UniqueFd fd_;
  bool unnamed_ = false;  // an O_TMPFILE, without a name until Name
  bool committed_ = false;
};

}  // namespace zarpo::platform
