/*
 * Checks that deleting the documents of one entity removes its lines from a tab-separated index
 * together with the files they name. The fixture lays out a small folder and its index, and the
 * tests then compare the returned count, the remaining index text and the files on disk.
 */
#include <sys/stat.h>

#include <string>

#include "platform/csp/tests/library_fixture.h"

namespace {

class DocumentsTest : public csp_test::LibraryTest {
 protected:
  void SetUp() override {
    // Must come first: the base class sets data_, from which docs_ is built.
    LibraryTest::SetUp();
    docs_ = data_ + "/documents/";
    std::filesystem::create_directories(docs_);
    for (const char* f : {"emp12-a.pdf", "emp12-b.txt", "plan12.pdf", "emp13.pdf"})
      csp_test::WriteFile(docs_ + f, "document");
    csp_test::WriteFile(dir_.sub("victim"), "outside the documents folder");
    // The first two numbers pick the entity. They overlap on purpose, 3 with 13 and 4 with 12, so
    // matching on just one of them would delete too much. The last line climbs two folders up, to
    // the victim file.
    csp_test::WriteFile(docs_ + "index.txt",
                        "3\t12\temp12-a.pdf\tcontract\n"
                        "4\t12\tplan12.pdf\n"
                        "3\t12\temp12-b.txt\n"
                        "3\t13\temp13.pdf\n"
                        "3\t12\t../../victim\n");
  }
  std::string docs_;
};

TEST_F(DocumentsTest, DeletesTheRecordsAndFilesOfOneEntityOnly) {
  // Three records match: the two emp12 files and the one that points outside.
  EXPECT_EQ(CSP_DeleteDocumentRecords(3, 12, 1), 3);
  EXPECT_EQ(csp_test::ReadFile(docs_ + "index.txt"), "4\t12\tplan12.pdf\n3\t13\temp13.pdf\n");
  EXPECT_FALSE(std::filesystem::exists(docs_ + "emp12-a.pdf"));
  EXPECT_FALSE(std::filesystem::exists(docs_ + "emp12-b.txt"));
  EXPECT_TRUE(std::filesystem::exists(docs_ + "plan12.pdf"));
  EXPECT_TRUE(std::filesystem::exists(docs_ + "emp13.pdf"));
  // A record naming a file outside the folder loses its record, never the file.
  EXPECT_TRUE(std::filesystem::exists(dir_.sub("victim")));
  // Nothing left for that employer.
  EXPECT_EQ(CSP_DeleteDocumentRecords(3, 12, 1), 0);
  EXPECT_EQ(CSP_DeleteDocumentRecords(4, 12, 1), 1);
  EXPECT_EQ(csp_test::ReadFile(docs_ + "index.txt"), "3\t13\temp13.pdf\n");
}

// The rewritten index and its lock file are owner-only under umask 022.
TEST_F(DocumentsTest, TheRewrittenIndexIsOwnerOnly) {
  // The umask belongs to the whole process, so it is put back before any check can end the test
  // early.
  const mode_t old = ::umask(022);
  const int deleted = CSP_DeleteDocumentRecords(4, 12, 1);
  ::umask(old);
  EXPECT_EQ(deleted, 1);
  for (const char* name : {"index.txt", "index.lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat((docs_ + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 077, 0u) << name;
  }
}

TEST_F(DocumentsTest, NoDocumentsFolderIsNothingToDo) {
  std::filesystem::remove_all(docs_);
  EXPECT_EQ(CSP_DeleteDocumentRecords(3, 12, 1), 0);
  // The call must not create the folder just to find it empty.
  EXPECT_FALSE(std::filesystem::exists(docs_));
}

}  // namespace
