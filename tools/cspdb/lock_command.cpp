// cspdb lock: holds a record lock from another process for a while, the way
// a second workstation of the practice would, so that the paths of the
// programs that meet a locked record (code 42, the retry and giving up) can
// be tried and tested.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/include/cspdb32.h"
#include "catalogue/records.h"
#include "catalogue/schema.h"
#include "platform/engine/include/engine_admin.h"
#include "tools/cspdb/commands.h"
#include "catalogue/record_json.h"

namespace cspdb {
namespace {

const char kLockHelp[] =
    "Usage: cspdb lock DIR TABLE (--key JSON | --position N) [--seconds N]\n"
    "Opens the practice database in DIR in shared use and locks one record of\n"
    "TABLE (a table number or data file name) for N seconds (default 60), then\n"
    "ends, which frees the lock. The record is the first, in data-file order,\n"
    "whose fields have the values of the JSON object given with --key, e.g.\n"
    "  cspdb lock /srv/practice insplan --key '{\"InsPlanId\": 7}' --seconds 30\n"
    "or the one at position N. Prints \"Locked ...\" once the lock is held.\n"
    "A record another program has locked is refused (engine error 42).\n";

// A position of -1 means that --position was not given, and an empty key that --key was not.
struct Options {
  std::string dir, table, key;
  long position = -1;
  long seconds = 60;
};

// The whole text must be a decimal number within low and high: "30" passes, "30s" leaves strtol at
// the "s" and is refused. On failure *out keeps its earlier value, here the default.
bool ParseNumber(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options* o) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i on to the value, so the loop does not read it as an argument of its own. The
    // reference a stays bound to the option, which keeps the error message right.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "cspdb lock: %s needs a value\n", a.c_str());
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--key") {
      if (!value(&o->key)) return false;
    } else if (a == "--position") {
      if (!value(&v)) return false;
      // The upper limit is the largest int32_t, the type the position is cast to for the engine.
      if (!ParseNumber(v, 0, 0x7fffffff, &o->position)) {
        std::fprintf(stderr, "cspdb lock: --position takes a record position\n");
        return false;
      }
    } else if (a == "--seconds") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 0, 86400, &o->seconds)) {
        std::fprintf(stderr, "cspdb lock: --seconds takes 0 to 86400\n");
        return false;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "cspdb lock: unknown option \"%s\"\n", a.c_str());
      return false;
    } else {
      positional.push_back(a);
    }
  }
  // The two tests are equal when neither --key nor --position was given (true, true) or both were
  // (false, false); either way it is unclear which record is meant.
  if (positional.size() != 2 || (o->key.empty() == (o->position < 0))) {
    std::fputs(kLockHelp, stderr);
    return false;
  }
  o->dir = positional[0];
  o->table = positional[1];
  return true;
}

// The byte ranges and values the --key object names, as a record image and
// a mask of the bytes to compare.
bool KeyImage(const rec::Layout& layout, const std::string& text, std::vector<uint8_t>* image,
              std::vector<bool>* mask) {
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value. An empty
  // object is refused as well: its mask would select no bytes and the first record would match.
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object() || object.empty()) {
    std::fprintf(stderr, "cspdb lock: --key takes a JSON object of field values\n");
    return false;
  }
  mask->assign(layout.size, false);
  for (auto it = object.begin(); it != object.end(); ++it) {
    const rec::FieldDef* field = nullptr;
    for (size_t f = 0; f < layout.fieldCount; ++f)
      if (it.key() == layout.fields[f].name) field = &layout.fields[f];
    if (field == nullptr) {
      std::fprintf(stderr, "cspdb lock: table %d has no field \"%s\"\n", layout.table,
                   it.key().c_str());
      return false;
    }
    // The whole field is marked, with each element of a list. A field at offset 8 with width 2 and
    // count 3 marks bytes 8 to 13, so list elements left out of the key are compared as zero.
    for (size_t b = field->offset; b < size_t(field->offset) + field->width * field->count; ++b)
      if (b < mask->size()) (*mask)[b] = true;
  }
  // JsonToRecord needs the table number. It is added after the loop above, which would otherwise
  // look it up as a field name.
  object["table"] = layout.table;
  int table = 0;
  std::string error;
  // The image comes back in its stored form, with the scrambled fields scrambled. Scrambling it a
  // second time, below, turns them back to clear values.
  if (!JsonToRecord(object, &table, image, &error)) {
    std::fprintf(stderr, "cspdb lock: --key: %s\n", error.c_str());
    return false;
  }
  // The comparison is with records as the engine gives them back.
  ScrambleStoredFields(layout.table, image->data(), image->size());
  return true;
}

// Exits with 2 for a bad command line or key, 1 when the lock could not be had, and 0 after
// holding it for the time asked. The key is turned into an image before the database is opened, so
// a typing error does not disturb the practice.
int RunLock(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kLockHelp, stdout);
    return 0;
  }
  Options o;
  if (!ParseOptions(args, &o)) return 2;
  const rec::Layout* layout = LayoutByName(o.table);
  if (layout == nullptr) {
    std::fprintf(stderr, "cspdb lock: unknown table \"%s\"\n", o.table.c_str());
    return 2;
  }
  std::vector<uint8_t> image, record(layout->size);
  std::vector<bool> mask;
  if (!o.key.empty() && !KeyImage(*layout, o.key, &image, &mask)) return 2;

  const int init = CDB_InitDataBase(o.dir.c_str());
  if (init != 1) {
    std::fprintf(stderr, "cspdb lock: cannot open the database in \"%s\"\n", o.dir.c_str());
    return 1;
  }
  // Stays 1 until the lock has been held. The failing branches print their message and fall
  // through to the shared closing steps instead of returning, so that nothing stays open.
  int status = 1;
  CDB_SESSION session = CDB_StartSession(1);
  CDB_HANDLE h = 0;
  if (session == 0 || CDB_SetAccessMode(session, 1) == 0) {
    std::fprintf(stderr, "cspdb lock: another program holds the database exclusively\n");
  } else if ((h = CDB_OpenFile(session, layout->table)) == 0) {
    std::fprintf(stderr, "cspdb lock: cannot open table %d (error %d)\n", layout->table,
                 CDB_GetLastErrorNum(session));
  } else {
    // Find the record without locking, then lock it with a locking read.
    long position = o.position;
    // The scan is needed for --key alone; with --position the record is read directly.
    if (position < 0) {
      for (int ok = CDB_FirstRec(h, layout->table, record.data()); ok;
           ok = CDB_NextRec(h, layout->table, record.data())) {
        bool same = true;
        // Bytes outside the mask are ignored, so a key naming one four-byte field compares four
        // bytes of the record. The loop stops at the first difference.
        for (size_t b = 0; b < mask.size() && same; ++b) same = !mask[b] || record[b] == image[b];
        if (same) {
          position = CDB_GetFilePos(h);
          break;
        }
      }
    }
    if (position < 0) {
      std::fprintf(stderr, "cspdb lock: no record of table %d has those values\n", layout->table);
    } else {
      // Set after the search, so that the records passed over on the way are not locked too, and
      // before the read that takes the lock.
      CDB_LKISAM(session, 2);
      if (CDB_ReadRec(h, static_cast<int32_t>(position), record.data()) == 0) {
        // Fetched at once, before another engine call on this session can replace it.
        const int error = CDB_GetLastErrorNum(session);
        if (error == CDB_ERR_LOCKED)
          std::fprintf(stderr,
                       "cspdb lock: the record at position %ld of table %d is locked by another "
                       "program (engine error 42)\n",
                       position, layout->table);
        else
          std::fprintf(stderr, "cspdb lock: cannot read position %ld of table %d (error %d)\n",
                       position, layout->table, error);
      } else {
        std::printf("Locked the record at position %ld of table %d for %ld seconds\n", position,
                    layout->table, o.seconds);
        // Piped output is buffered. Without the flush, a test waiting for "Locked" would see it
        // only after the lock had been freed.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
        status = 0;
      }
      // Reached after a refused read too, so the session leaves the locking mode in either case.
      CDB_LKISAM(session, 0);
    }
    // Closing runs in the reverse of the opening order: the file, its session, then the database.
    CDB_CloseFile(h);
  }
  if (session != 0) CDB_EndSession(session);
  CdbCloseDatabase();
  return status;
}

}  // namespace
}  // namespace cspdb

CSPDB_COMMAND("lock", "hold a record lock from another program for a while", cspdb::RunLock);
