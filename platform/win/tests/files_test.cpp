// Files by handle.
#include <sys/stat.h>

#include <string>

#include "platform/win/tests/test_util.h"

namespace {

TEST(Files, CreateWriteSeekReadAndClose) {
  TempDir dir;
  std::string path = dir.File("insintf.csp");
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The last error is checked after a successful call too, since a disposition can succeed and
  // still report that the file was there before. Here it was not.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD written = 0;
  // The text has five characters but the count is 2, so only "21" may reach the file.
  ASSERT_TRUE(WriteFile(h, "21xyz", 2, &written, nullptr));  // two bytes of the result code
  EXPECT_EQ(written, 2u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));  // already closed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // With one argument ReadFile is the test helper that returns a whole file, and with five it is
  // the call on a handle. WriteFile is split the same way between a path and a handle.
  EXPECT_EQ(ReadFile(path), "21");

  WriteFile(path, "0123456789");
  h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  // Ten bytes less three gives position 7, so the next read finds "789".
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
  char buf[8] = {};
  DWORD read = 0;
  // The buffer starts zeroed and only three of its eight bytes are filled, so the text is
  // terminated for the comparison below.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
  EXPECT_EQ(read, 3u);  // the end of the file is not an error
  EXPECT_STREQ(buf, "789");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_TRUE(CloseHandle(h));
}

// One path is taken through missing, newly created and already there, so the order of these calls
// matters.
TEST(Files, DispositionsAndErrors) {
  TempDir dir;
  std::string path = dir.File("a.dat");
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // OPEN_ALWAYS succeeds on an existing file and still sets ERROR_ALREADY_EXISTS, so the handle,
  // not the last error, tells success. The error must be read before another call can change it.
  h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(h);
  EXPECT_EQ(CreateFile(dir.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFile(dir.File("no/such/dir").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                       nullptr),
            INVALID_HANDLE_VALUE);
  // The count starts at 7 so that the zero below shows the failed write cleared it.
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(reinterpret_cast<HANDLE>(12345), "x", 1, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &n, 1, &n, nullptr));
}

TEST(Files, CopyMoveAndDelete) {
  TempDir dir;
  std::string a = dir.File("Proclog3.dat"), b = dir.File("Proclog3Dat.Bac"),
              c = dir.File("Old.dat");
  // This makes 100003 bytes. The different ending would expose a copy that stopped early.
  WriteFile(a, std::string(100000, 'x') + "end");
  ASSERT_TRUE(CopyFile(a.c_str(), b.c_str(), FALSE));
  EXPECT_EQ(ReadFile(b), ReadFile(a));
  // TRUE refuses an existing target, where FALSE above allows replacing one.
  EXPECT_FALSE(CopyFile(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(CopyFile(dir.File("none").c_str(), c.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(MoveFile(a.c_str(), b.c_str()));  // the target exists
  ASSERT_TRUE(MoveFile(a.c_str(), c.c_str()));
  EXPECT_EQ(ReadFile(c).size(), 100003u);
  EXPECT_TRUE(DeleteFile(c.c_str()));
  EXPECT_FALSE(DeleteFile(c.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Backups, exports and transcripts hold practice data: whatever the umask,
// what the programs create and copy is readable by its owner only.
TEST(Files, CreatedAndCopiedFilesAreOwnerOnly) {
  TempDir dir;
  const std::string made = dir.File("AddrExp.out"), copy = dir.File("AddrExp.bak"),
                    transcript = dir.File("run.transcript");
  WriteFile(dir.File("shared.txt"), "x");
  // The source is readable by everyone, so a copy that took over its mode would fail the check.
  ASSERT_EQ(::chmod(dir.File("shared.txt").c_str(), 0644), 0);
  // A umask of 022 leaves the read bits for group and others, so the files must be made private by
  // their own mode. The umask belongs to the whole process, so it is put back before the first
  // ASSERT that could leave the test early.
  const mode_t old = ::umask(022);
  HANDLE h = CreateFile(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  const bool copied = CopyFile(dir.File("shared.txt").c_str(), copy.c_str(), TRUE);
  const bool started = StartTranscript(transcript.c_str());
  StartTranscript(nullptr);
  ::umask(old);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(copied);
  ASSERT_TRUE(started);
  for (const std::string& path : {made, copy, transcript}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask 077 covers group and others: 0600 gives 0, while 0644 would leave 044.
    EXPECT_EQ(st.st_mode & 077, 0u) << path;
  }
}

}  // namespace
