// The audit trail: engine table 262, variable-length records.
//
// Fixed part (215 bytes, little-endian):
//   0  16-bit layout version (1)
//   2  AuditKey     32-bit, never 0
//   6  AuditDate    day number
//   10 AuditTime    seconds since midnight
//   14 AuditType    32-bit event number
//   18 ProviderId   4 characters of the acting user, scrambled
//   22 UserName     text 21
//   43 TimeText     text 12 (as the caller gave it, or hh:mm:ss)
//   55 Text1        text 160
// The text of the entry (the second text of CSP_AuditWrite, the text of
// CSP_AuditVWrite) follows the fixed part with its terminating zero.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csp/include/csp32.h"
#include "platform/engine/include/cspdb32.h"
#include "catalogue/audit_scramble.h"
#include "platform/csp/src/library.h"

namespace {

constexpr int kAuditTable = 262;
constexpr int kAuditDateIndex = 263;  // {AuditDate, AuditKey}
constexpr size_t kFixedPart = 215;
constexpr size_t kMaxText = 4000;
constexpr size_t kReadBuffer = 64 * 1024;

void Put32(unsigned char* at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t Get32(const unsigned char* at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

void PutText(unsigned char* at, size_t width, const std::string& text) {
  size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memcpy(at, text.data(), n);
  std::memset(at + n, 0, width - n);
}

// Seconds since midnight of "hh:mm[:ss]"; 0 for anything else.
int32_t SecondsOf(const char* timeText) {
  int h = 0, m = 0, s = 0;
  if (!timeText) return 0;
  int read = std::sscanf(timeText, "%d:%d:%d", &h, &m, &s);
  if (read < 2 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return 0;
  return h * 3600 + m * 60 + s;
}

int LastError(CDB_SESSION session, int fallback) {
  int e = CDB_GetLastErrorNum(session);
  return e ? e : fallback;
}

// The next audit key: above every key handed out before and above the key of
// the newest entry in the table.
int32_t NextKey(CDB_SESSION session, CDB_HANDLE handle) {
  std::vector<unsigned char> buffer(kReadBuffer);
  long newest = 0;
  CDB_LastRec(handle, kAuditDateIndex, buffer.data());
  if (CDB_GetLastResultNum(session) == 0) newest = Get32(&buffer[2]);
  long key = csp::NextSuiteCounter("AUDIT", "LastKey", newest > 0 ? newest : 0);
  if (key <= 0 || key > INT32_MAX) key = newest + 1;
  return key > 0 && key <= INT32_MAX ? static_cast<int32_t>(key) : 1;
}

int Write(CDB_SESSION session, int eventNumber, int32_t date, const char* timeText,
          const char* text1, const char* text) {
  if (!session) return CDB_ERR_NO_SESSION;
  CDB_HANDLE handle = CDB_OpenFile(session, kAuditTable);
  if (!handle) return LastError(session, CDB_ERR_NOT_OPEN);

  std::string body = text ? std::string(text).substr(0, kMaxText) : "";
  std::vector<unsigned char> record(kFixedPart + body.size() + 1, 0);
  record[0] = 1;
  Put32(&record[2], NextKey(session, handle));
  Put32(&record[6], date);
  Put32(&record[10], SecondsOf(timeText));
  Put32(&record[14], eventNumber);
  std::string provider = csp::ActingUserProvider();
  unsigned char id[4] = {0, 0, 0, 0};
  std::memcpy(id, provider.data(), provider.size() < 4 ? provider.size() : 4);
  csp::ScrambleAuditProviderId(id);
  std::memcpy(&record[18], id, 4);
  PutText(&record[22], 21, csp::ActingUserName());
  PutText(&record[43], 12, timeText ? timeText : "");
  PutText(&record[55], 160, text1 ? text1 : "");
  std::memcpy(&record[kFixedPart], body.c_str(), body.size() + 1);

  CDB_AddVRec(handle, record.data(), static_cast<int>(record.size()));
  int result = CDB_GetLastResultNum(session) == 0 ? 0 : LastError(session, -1);
  CDB_CloseFile(handle);
  return result;
}

}  // namespace

int CSP_AuditWrite(CDB_SESSION session, int eventNumber, const char* text1, const char* text2) {
  return Write(session, eventNumber, CSP_SysDate(), CSP_SysTime(1), text1, text2);
}

int CSP_AuditVWrite(CDB_SESSION session, int eventNumber, int32_t date, const char* timeText,
                    const char* text) {
  return Write(session, eventNumber, date, timeText, "", text);
}

int CSP_AuditClear(CDB_SESSION session, int32_t cutoffDate) {
  if (!session) return CDB_ERR_NO_SESSION;
  CDB_HANDLE handle = CDB_OpenFile(session, kAuditTable);
  if (!handle) return LastError(session, CDB_ERR_NOT_OPEN);
  std::vector<unsigned char> buffer(kReadBuffer);
  CDB_FirstRec(handle, kAuditDateIndex, buffer.data());
  int result = CDB_GetLastResultNum(session);
  while (result == 0) {
    // In date order: everything up to the cutoff comes first.
    if (Get32(&buffer[6]) > cutoffDate) break;
    CDB_DeleteCurRec(handle);
    if (CDB_GetLastResultNum(session) != 0) {
      result = LastError(session, -1);
      CDB_CloseFile(handle);
      return result;
    }
    CDB_NextRec(handle, kAuditDateIndex, buffer.data());
    result = CDB_GetLastResultNum(session);
  }
  if (result != 0 && LastError(session, result) != CDB_ERR_NOT_FOUND) {
    result = LastError(session, result);
    CDB_CloseFile(handle);
    return result;
  }
  CDB_CloseFile(handle);

  // The clearing itself is recorded.
  char date[16];
  CSP_FormatNDate(date, cutoffDate);
  std::string marker =
      std::string(1, static_cast<char>(246)) + "-<AUDIT FILE WAS CLEARED AS OF " + date + ">-";
  return CSP_AuditVWrite(session, 0, CSP_SysDate(), CSP_SysTime(1), marker.c_str());
}
