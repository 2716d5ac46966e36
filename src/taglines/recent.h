// The recent draws of each tagline file, kept between runs in the user's
// state directory, which the random choice leaves out.
// Every failure that ends the run is thrown as platform::Fatal with the
// exact text for the standard error stream.
// Uses: platform. Used by: the driver and the picker.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/process.h"
#include "taglines/reading.h"

namespace zarpo::taglines {

// ---------------------------------------------------------------------------
// Recent draws: the last draws of each tagline file, kept between runs so
// that the random choice does not come back to them while others are left
// (DrawRules::recent).

// The most draws kept for one tagline file.
inline constexpr std::size_t kMaxRecent = 1000;

// The number of draws to keep, from the value of ZARPO_RECENT: unset or
// empty is 0 (off); a decimal number from 0 to kMaxRecent is that number;
// anything else is 0, and warning holds "ZARPO_RECENT=<value>: not a number
// from 0 to 1000 (ignored)\n".
std::size_t ParseRecentCount(const char* value, std::string& warning);

// Where the state is kept: $XDG_STATE_HOME/zarpo when XDG_STATE_HOME is an
// absolute path, else $HOME/.local/state/zarpo; empty when HOME is unset or
// empty as well.
std::string RecentStateDir(const char* xdg_state_home, const char* home);

// The state of one tagline file: a small text file in dir (made, with dir,
// when missing) named after the tagline file's real path, holding at most
// keep entries, oldest first. It is locked from construction to
// destruction, so concurrent runs take their turns over the whole draw,
// and Record replaces it by a whole new one (platform::Rewrite), ending in
// a hash of what it holds, so that one damaged otherwise reads as damaged,
// never as other draws. Trouble never fails the run: a state file that
// cannot be made, opened or read leaves Ids() empty and Record idle; one
// that is damaged is read as empty and replaced by Record. Either gives
// Warning() one line "<path>: <reason> (ignored)\n", and there is never
// more than that one line.
class RecentDraws {
 public:
  RecentDraws(const std::string& dir, const std::string& tagline_file, std::size_t keep);
  RecentDraws(const RecentDraws&) = delete;
  RecentDraws& operator=(const RecentDraws&) = delete;

  std::span<const TaglineId> Ids() const { return ids_; }
  // drawn becomes the newest entry (moved there when it is held already),
  // the oldest go beyond keep, and the state file is replaced.
  void Record(const TaglineId& drawn);
  const std::string& Warning() const { return warning_; }
  // The state file's path (empty when there is none).
  const std::string& Path() const { return path_; }

 private:
  void Load(const std::string& dir, const std::string& tagline_file);
  void Ignore(const std::string& reason);

  std::string path_;
  std::size_t keep_ = 0;
  platform::UniqueFd fd_;  // the locked state file; closed when not in use
  struct stat status_ {};  // its status as read
  std::vector<TaglineId> ids_;
  std::string warning_;
};

}  // namespace zarpo::taglines
