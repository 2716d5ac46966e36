// The text-stream layer: what each piece read delivers and how the flags
// stand after it, byte for byte.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/text.h"
#include "test_support.h"

namespace zarpo::platform {
namespace {

// One read: what it must store (nullopt: nothing) and the end-of-file flag
// after it.
struct Read {
  const char* text;  // nullptr: the read stores nothing
  std::size_t size;
  bool eof;
};
constexpr Read Got(const char* t, bool eof = false) { return {t, std::char_traits<char>::length(t), eof}; }
constexpr Read Nothing() { return {nullptr, 0, true}; }

struct StreamCase {
  const char* name;
  std::string input;
  std::size_t limit;
  std::vector<Read> reads;
};

std::vector<StreamCase> StreamCases() {
  using namespace std::string_literals;
  return {
      {"empty_file_first_read_finds_end", "", 10, {Nothing(), Nothing()}},
      {"line_end_stops_without_eof", "A\n", 10, {Got("A\n"), Nothing()}},
      {"last_line_without_end_sets_eof", "A", 10, {Got("A", true), Nothing()}},
      {"crlf_reads_as_lf", "A\r\nB\r\n", 10, {Got("A\n"), Got("B\n"), Nothing()}},
      {"cr_dropped_inside_a_line", "A\rB\r\r\n", 10, {Got("AB\n"), Nothing()}},
      {"only_crs_is_empty", "\r\r\r", 10, {Nothing()}},
      {"ctrl_z_ends_mid_line", "AB\x1a" "C\n", 10, {Got("AB", true), Nothing()}},
      {"ctrl_z_after_line_end", "A\n\x1a" "B\n", 10, {Got("A\n"), Nothing(), Nothing()}},
      {"ctrl_z_first", "\x1a" "A\n", 10, {Nothing()}},
      {"limit_splits_long_line", "abcdef\n", 3, {Got("abc"), Got("def"), Got("\n"), Nothing()}},
      {"limit_at_last_char_does_not_set_eof", "abc", 3, {Got("abc"), Nothing()}},
      {"limit_counts_after_cr_removal", "a\rb\rc\rd\n", 3, {Got("abc"), Got("d\n"), Nothing()}},
      {"nul_and_high_bytes_kept", "a\0\x80\xff\n"s, 10, {{"a\0\x80\xff\n", 5, false}, Nothing()}},
      {"empty_lines", "\n\n", 10, {Got("\n"), Got("\n"), Nothing()}},
      {"limit_249_line_of_249", std::string(249, 'x') + "\n", 249,
       {{nullptr, 249, false}, Got("\n"), Nothing()}},
  };
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTable, PiecesAndFlags) {
  const StreamCase& c = GetParam();
  TextReader in = TextReader::FromMemory(c.input);
  EXPECT_FALSE(in.Eof()) << "opening never sets the end-of-file flag";
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    const Read& want = c.reads[i];
    std::string buf(c.limit, '#');
    const std::size_t got = in.ReadPiece(buf);
    if (want.text == nullptr && want.size == 0) {
      EXPECT_EQ(got, 0u) << "read " << i;
      EXPECT_EQ(buf, std::string(c.limit, '#')) << "read " << i << " must leave the buffer as it was";
    } else if (want.text == nullptr) {
      EXPECT_EQ(got, want.size) << "read " << i;
    } else {
      EXPECT_EQ(buf.substr(0, got), std::string(want.text, want.size)) << "read " << i;
    }
    EXPECT_EQ(in.Eof(), want.eof) << "read " << i;
    EXPECT_FALSE(in.Error());
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, StreamTable, ::testing::ValuesIn(StreamCases()),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Pieces and CRs that straddle the reader's internal blocks read exactly as
// the same text in one piece would.
TEST(TextReader, BlockBoundariesAreInvisible) {
  std::string input;
  std::string expected;
  for (int i = 0; input.size() < 300000; ++i) {
    const std::string line(static_cast<std::size_t>(i % 517), static_cast<char>('a' + i % 26));
    input += line + "\r\n";
    expected += line + "\n";
  }
  for (std::size_t limit : {1u, 7u, 249u, 253u, 70000u}) {
    TextReader in = TextReader::FromMemory(input);
    TextReader skip = TextReader::FromMemory(input);
    std::string out;
    std::string buf(limit, '\0');
    for (;;) {
      const std::size_t n = in.ReadPiece(buf);
      EXPECT_EQ(skip.SkipPiece(limit), n);
      EXPECT_LE(n, limit);
      const std::string_view piece(buf.data(), n);
      if (n > 0 && n < limit) {
        EXPECT_TRUE(piece.back() == '\n' || in.Eof());
      }
      EXPECT_EQ(piece.find('\n'), n == 0 || piece.back() != '\n' ? std::string_view::npos : n - 1);
      out.append(piece);
      if (in.Eof()) break;
    }
    EXPECT_EQ(out, expected) << "limit " << limit;
  }
}

TEST(TextReader, OpenFailures) {
  testing::ScratchDir dir;
  TextReader in;
  EXPECT_FALSE(in.Open(dir.File("missing")));
  EXPECT_EQ(LastOpenError(), ENOENT);
  EXPECT_FALSE(in.Open(dir.path().string()));
  EXPECT_EQ(LastOpenError(), EISDIR);
  // The empty name is refused without a system call: the code stays.
  EXPECT_FALSE(in.Open(""));
  EXPECT_EQ(LastOpenError(), EISDIR);
}

bool FdOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// A reader's descriptor goes with a move and is closed by its last owner; a
// writer never closes the descriptor it was given.
TEST(TextStreams, DescriptorsCloseWithTheirOwner) {
  testing::ScratchDir dir;
  const std::string name = dir.Write("text", "one\ntwo\n");
  int reader_fd = -1;
  {
    TextReader first;
    ASSERT_TRUE(first.Open(name));
    reader_fd = first.Fd();
    std::string line;
    ASSERT_EQ(first.ReadLine(line), 4u);
    TextReader second = std::move(first);
    EXPECT_EQ(second.Fd(), reader_fd);
    EXPECT_FALSE(first.IsOpen());
    line.clear();
    EXPECT_EQ(second.ReadLine(line), 4u);
    EXPECT_EQ(line, "two\n");
    EXPECT_TRUE(FdOpen(reader_fd));
  }
  EXPECT_FALSE(FdOpen(reader_fd));

  const int given = ::open(dir.File("given").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(given, 0);
  {
    TextWriter out;
    out.Attach(given);
    out.Write("x\n");
    EXPECT_TRUE(out.Finish());
  }
  {
    TextWriter out;
    out.Attach(given);
  }
  EXPECT_TRUE(FdOpen(given));
  ::close(given);
  EXPECT_EQ(testing::ReadFile(dir.File("given")), "x\r\n");
}

TEST(TextReader, ReadErrorSetsErrorNotEof) {
  // Reading /proc/self/mem at offset 0 fails with EIO: a real read error.
  TextReader in;
  ASSERT_TRUE(in.Open("/proc/self/mem"));
  char buf[16];
  EXPECT_EQ(in.ReadPiece(buf), 0u);
  EXPECT_TRUE(in.Error());
  EXPECT_EQ(in.ErrorCode(), EIO);
  EXPECT_FALSE(in.Eof());
}

TEST(TextWriter, LineEndsCanStayLfAndBytesStayAsTheyAre) {
  std::string sink;
  auto out = TextWriter::ToString(&sink);
  out->SetLineEnd(TextReader::LineEnd::kLf);
  out->Write("a\nb\n");
  out->SetLineEnd(TextReader::LineEnd::kCrLf);
  out->WriteBytes("c\r\nd\re\n");
  out->Write("f\n");
  ASSERT_TRUE(out->Finish());
  EXPECT_EQ(sink, "a\nb\nc\r\nd\re\nf\r\n");
}

TEST(TextWriter, LineEndsBecomeCrLf) {
  std::string sink;
  auto out = TextWriter::ToString(&sink);
  out->Write("a\nb");
  out->Write(std::string_view("\0\x80\n\n", 4));
  out->Write(std::string(100000, 'z'));
  out->Write("\n");
  ASSERT_TRUE(out->Finish());
  EXPECT_EQ(sink, std::string("a\r\nb\0\x80\r\n\r\n", 10) + std::string(100000, 'z') + "\r\n");
}

// The bytes as they are, at any offset, from a file and from memory alike:
// CRs and a Ctrl-Z with what follows it included, and the text reads go on
// where they were; those already read are had from the block too.
TEST(TextReader, ReadBytesAtGivesTheRawBytes) {
  const std::string bytes = "a\r\nb\x1a" "c\rd\n" + std::string(200000, 'e');
  testing::ScratchDir dir;
  const std::string name = dir.Write("f.txt", bytes);
  TextReader file;
  ASSERT_TRUE(file.Open(name));
  TextReader memory = TextReader::FromMemory(bytes);
  for (TextReader* in : {&file, &memory}) {
    std::string line;
    in->ReadLine(line);
    // What the read has passed is still in its block; nothing beyond it.
    EXPECT_EQ(in->BlockBytes(0, 3), "a\r\n");
    EXPECT_EQ(in->BlockBytes(1, 3), "\r\n");
    EXPECT_EQ(in->BlockBytes(0, 4), "");
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{4}, std::uint64_t{199990}, bytes.size() - 1}) {
      std::vector<char> buffer(16);
      const std::size_t got = in->ReadBytesAt(at, buffer);
      EXPECT_EQ(std::string(buffer.data(), got), bytes.substr(at, 16)) << at;
    }
    std::vector<char> buffer(4);
    EXPECT_EQ(in->ReadBytesAt(bytes.size(), buffer), 0u);
    EXPECT_FALSE(in->Error());
    in->ReadLine(line);
    EXPECT_EQ(line, "b");
    EXPECT_TRUE(in->Eof());
    // The text ended at the Ctrl-Z, and the offset stays there.
    EXPECT_EQ(in->Offset(), 4u);
    EXPECT_EQ(in->TextEnd(), 4u);
  }
}

// Only a regular file passes OpenRegular; a FIFO without a writer is refused
// at once instead of hanging the open or the reads.
TEST(TextReader, OpenRegularRefusesEverythingElse) {
  testing::ScratchDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {dir.path().string(), std::string("/dev/zero"), std::string("/dev/null"), fifo}) {
    SCOPED_TRACE(name);
    TextReader in;
    EXPECT_FALSE(in.OpenRegular(name));
    EXPECT_EQ(LastOpenError(), kNotRegularFile);
    EXPECT_EQ(SystemErrorLine(name, LastOpenError()), name + ": not a regular file\n");
  }
  TextReader in;
  EXPECT_TRUE(in.OpenRegular(dir.Write("t.txt", "tag\n")));
  EXPECT_FALSE(in.OpenRegular(dir.File("missing")));
  EXPECT_EQ(LastOpenError(), ENOENT);
}

// A file size limit makes write() fail the way a full disk does: the
// failure must reach Finish, however much was buffered.
TEST(TextWriter, WriteFailureIsReportedByFinish) {
  testing::ScratchDir dir;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const UniqueFd fd(::open(dir.File("work").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  TextWriter out;
  out.Attach(fd.get());
  out.Write(std::string(200000, 'x'));
  const bool finished = out.Finish();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(fd);
  EXPECT_FALSE(finished);
  EXPECT_EQ(out.ErrorCode(), EFBIG);
}

TEST(ErrorText, DosConditionsKeepTheirTextsOthersUseTheSystems) {
  const std::pair<int, const char*> cases[] = {
      {0, "no error"},          {ENOENT, "no entity"},       {ENOTDIR, "not a directory"},
      {EMFILE, "too many open files"}, {ENFILE, "too many open files"}, {EACCES, "access error"},
      {EPERM, "access error"},  {EROFS, "access error"},     {EBADF, "bad file handle"},
      {ENOMEM, "no memory"},    {EEXIST, "file exists"},     {E2BIG, "too big"},
      {ENOEXEC, "can't execute"}, {EDOM, "domain error"},    {ERANGE, "range error"},
      {EISDIR, "Is a directory"}, {ENOSPC, "No space left on device"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(ErrorText(err), text) << err;
  EXPECT_EQ(SystemErrorLine("TAGS.TXT", ENOENT), "TAGS.TXT: no entity\n");
}

}  // namespace
}  // namespace zarpo::platform
