// Tagline files of records (the fortune format). A file whose text holds a
// line of only "%" (a CR before its line end allowed) is a file of records:
// each record is the run of lines between two such lines (or the text's
// start or end), and it is one tagline, its lines joined as an import
// joins them. A record that holds no text is no tagline. A file without
// such a line holds one tagline a line.
// Uses: platform. Used by: every reader and writer of tagline files.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace zarpo::taglines {

// Whether line (without its LF) ends a record: "%", or "%" and a CR.
constexpr bool IsRecordEnd(std::string_view line) { return line == "%" || line == "%\r"; }

// A byte that a record's text holds as a blank: a blank, a tab or any other
// control byte.
constexpr bool IsRecordBlank(char c) { return c == ' ' || c == '\t' || platform::IsControlByte(c); }

// The tagline of one record, fed its lines in order. Each line's control
// bytes (tab and CR included) and DEL count as blanks, blanks at both ends
// of a line go, and the lines that are left are joined with single blanks;
// the result is then cleaned as CleanTagline cleans a tagline.
class RecordJoin {
 public:
  // Adds the next line of the record (without its LF).
  void Add(std::string_view line);
  // Whether the joined text passed kTaglineLimit; nothing more is then held.
  bool Over() const { return over_; }
  // Whether a line with text has been added (over the limit or not).
  bool HasText() const { return has_text_; }
  // The record's tagline: empty when it holds no text, or when it is over
  // the limit.
  std::string Tagline() const;
  void Clear();

 private:
  std::string text_;
  bool over_ = false;
  bool has_text_ = false;
};

// The tagline of a record whose lines (each ended by a LF, the last one
// perhaps not) are text: RecordJoin over them.
std::string RecordTagline(std::string_view text);

}  // namespace zarpo::taglines
