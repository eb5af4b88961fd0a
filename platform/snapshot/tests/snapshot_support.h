// Small practice databases in temporary folders for the snapshot and diff
// tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/engine/include/cspdb32.h"
#include "platform/engine/include/engine_admin.h"
#include "catalogue/record_json.h"

namespace snaptest {

namespace fs = std::filesystem;

// A folder per test holding the data directory "data" (and, beside it,
// the snapshots).
class Practice : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("cuspora_snapshot_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    CdbCloseDatabase();
    fs::remove_all(root_);
  }

  std::string Dir(const std::string& name = "data") const { return (root_ / name).string(); }

  // Creates the database `name` with the records of `lines` (JSON objects
  // in the form of `cspdb load`), in the order given.
  void Create(const std::string& name, const std::vector<std::string>& lines) {
    ASSERT_EQ(CdbCreateDatabase(Dir(name).c_str()), 1) << CdbLastAdminError();
    CdbCloseDatabase();
    Add(name, lines);
  }

  void Add(const std::string& name, const std::vector<std::string>& lines) {
    ASSERT_EQ(CDB_InitDataBase(Dir(name).c_str()), 1);
    CDB_SESSION s = CDB_StartSession(1);
    ASSERT_NE(CDB_SetAccessMode(s, 2), 0);
    for (const std::string& line : lines) {
      int table = 0;
      std::vector<uint8_t> record;
      std::string error;
      ASSERT_TRUE(cspdb::JsonToRecord(nlohmann::ordered_json::parse(line), &table, &record, &error))
          << error;
      CDB_HANDLE h = CDB_OpenFile(s, table);
      ASSERT_NE(h, 0);
      ASSERT_EQ(CdbAddRecordKeepId(h, record.data(), static_cast<int>(record.size())), 1);
      CDB_CloseFile(h);
    }
    CDB_EndSession(s);
    CdbCloseDatabase();
  }

  // The bytes of every data file of a folder by name.
  static std::map<std::string, std::string> DataFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".dat" && name != "catalog.cdb") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      files[name] = bytes.str();
    }
    return files;
  }

  fs::path root_;
};

}  // namespace snaptest
