// Tagline files of records (the fortune format). A file whose text holds a
// line of only "%" (a CR before its line end allowed) is a file of records:
// each record is the run of lines between two such lines (or the text's
// start or end), and it is one tagline, its lines joined as an import
// joins them. A record that holds no text is no tagline. A file without
// such a line holds one tagline a line.
// Uses: platform. Used by: every reader and writer of tagline files.
#pragma once

#include <cstdint>
#include <optional>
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

// The bytes from..to of in as they are (CRs still in), for a line that
// in.ReadLine gave as text there (its CRs dropped): text itself where it
// lost none, else the bytes read again into raw. A record end is told from
// these bytes ("\r%" and "%\r\r" read as "%"). Fails with "name: text\n"
// when they cannot be read.
std::string_view LineBytes(platform::TextReader& in, const std::string& name, std::string_view text,
                           std::uint64_t from, std::uint64_t to, std::string& raw);

// Whether lines (whole lines, from a line's start, CRs still in) hold a
// line that IsRecordEnd.
bool HoldsRecordEnd(std::string_view lines);

// The lines of in's text from where it stands, each as the bytes it was
// read from (CRs still in, without its LF): those of a read block as they
// lie there, and a line that crosses into the next block (or a last one
// without a line end) read on its own and then as its bytes (LineBytes).
// in and name must outlive it. Fails with "name: text\n" on a read error.
class RawLines {
 public:
  RawLines(platform::TextReader& in, const std::string& name) : in_(in), name_(name) {}
  // The next line; false at the end of the text. The view stays good
  // until the next call.
  bool Next(std::string_view& line);
  // The whole lines of the read block that Next has not given yet (CRs
  // still in), for a caller that passes over most of them unseen; Next then
  // goes on after them. Empty where the next line crosses into the next
  // block (Next gives it) and at the end.
  std::string_view TakeRun();
  // For in moved back to a line's start: the lines from there.
  void Restart() {
    block_ = {};
    ended_ = false;
  }

 private:
  platform::TextReader& in_;
  const std::string& name_;
  bool ended_ = false;
  std::string_view block_;  // the whole lines of the read block not yet given
  std::string line_;        // a line read on its own
  std::string raw_;         // the same as its bytes
};

// The taglines of a tagline file in file order, streamed: a read block and
// one tagline are held, whatever the file's size. The file is read through
// once first, up to its first "%" line, to tell whether it is a file of
// records; the taglines are read from a second pass.
class TaglineReader {
 public:
  // Opens name past its charset line; fails with the system error report
  // when it cannot be opened (or is not a regular file), and with
  // "name: text\n" on a read error, here and in Next.
  explicit TaglineReader(const std::string& name);
  bool Records() const { return records_; }
  // The charset line's name as written (SkipCharsetLine).
  const std::optional<std::string>& CharsetLine() const { return charset_line_; }
  // The next tagline into tagline: in a file of lines each line, blank ones
  // too (CRs dropped, without its line end); in a file of records each
  // record that is a tagline (RecordJoin). False at the end of the text.
  // The view stays good until the next call.
  bool Next(std::string_view& tagline);
  // In a file of lines, the whole lines of the read block that Next has
  // not given yet, as the bytes they were read from (CRs still in), for a
  // caller that passes over most of them unseen; Next then goes on after
  // them. Empty in a file of records, and where the next line crosses into
  // the next block (Next gives it).
  std::string_view TakeRun();

 private:
  std::string name_;
  platform::TextReader in_;
  RawLines lines_{in_, name_};
  std::optional<std::string> charset_line_;
  bool records_ = false;
  std::string line_;  // a line without its CRs
  RecordJoin join_;
  std::string record_;
};

}  // namespace zarpo::taglines
