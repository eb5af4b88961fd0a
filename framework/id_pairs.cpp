/*
 * Collects old and new ids from a dialog into fixed 4-byte slots and puts the new ones into stored
 * fields. ReadIdPairs fills the table that MatchId searches, and ReplaceId writes the match back.
 */
#include "framework/id_pairs.h"

#include <cstring>

const int kOldIdBoxes[kIdPairCount] = {1003, 1006, 1019, 1021, 1023};
const int kNewIdBoxes[kIdPairCount] = {1004, 1007, 1020, 1022, 1024};

void ReadIdPairs(HWND dialog, IdPairs* pairs) {
  // The copies below leave out the terminator, so this zeroing supplies the padding that ends a
  // short id.
  std::memset(pairs, 0, sizeof *pairs);
  for (int i = 0; i < kIdPairCount; ++i) {
    char text[kIdWidth + 1] = "";
    GetDlgItemText(dialog, kOldIdBoxes[i], text, sizeof text);
    std::memcpy(pairs->oldIds[i], text, std::strlen(text));
    char newText[kIdWidth + 1] = "";
    GetDlgItemText(dialog, kNewIdBoxes[i], newText, sizeof newText);
    std::memcpy(pairs->newIds[i], newText, std::strlen(newText));
  }
}

int IdLength(const char id[kIdWidth]) {
  int n = 0;
  while (n < kIdWidth && id[n] != '\0') ++n;
  return n;
}

bool IdPairUsed(const IdPairs& pairs, int pair) {
  return pairs.oldIds[pair][0] != '\0' || pairs.newIds[pair][0] != '\0';
}

const char* MatchId(const IdPairs& pairs, const unsigned char* field) {
  for (int p = 0; p < kIdPairCount; ++p) {
    if (!IdPairUsed(pairs, p)) continue;
    const unsigned char* old = reinterpret_cast<const unsigned char*>(pairs.oldIds[p]);
    bool same = true;
    for (int k = 0; k < kIdWidth; ++k) {
      if (old[k] != field[k]) {
        same = false;
        break;
      }
      // Bytes after a shared zero are ignored, so a used pair with an empty old id matches an
      // empty field.
      if (old[k] == '\0') break;
    }
    if (same) return pairs.newIds[p];
  }
  return nullptr;
}

bool ReplaceId(const IdPairs& pairs, unsigned char* field) {
  const char* id = MatchId(pairs, field);
  if (id == nullptr) return false;
  // Copying all four bytes lets the padding clear the tail of a longer old id.
  std::memcpy(field, id, kIdWidth);
  return true;
}
