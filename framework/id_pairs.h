// Pairs of old and new 4-character ids (provider, operatory) as the id
// change dialogs collect them: five rows of two edit boxes, and the matcher
// that tells which new id a stored field takes.
#pragma once

#include <windows.h>

constexpr int kIdPairCount = 5;
constexpr int kIdWidth = 4;

// The edit boxes of the five rows, old id and new id.
extern const int kOldIdBoxes[kIdPairCount];
extern const int kNewIdBoxes[kIdPairCount];

struct IdPairs {
  // Zero padded, not terminated, as the tables store them.
  char oldIds[kIdPairCount][kIdWidth];
  char newIds[kIdPairCount][kIdWidth];
};

// Reads the ten boxes, each as at most 4 characters.
void ReadIdPairs(HWND dialog, IdPairs* pairs);
// Number of characters of a stored id (up to the first zero byte).
int IdLength(const char id[kIdWidth]);
// A pair with both ids empty is not in use.
bool IdPairUsed(const IdPairs& pairs, int pair);
// The new id of the first used pair whose old id equals the 4-byte field
// (compared up to the first zero byte); nullptr when none matches.
const char* MatchId(const IdPairs& pairs, const unsigned char* field);
// Applies the matcher to the field and puts the new id in on a match.
// Returns true when the field matched.
bool ReplaceId(const IdPairs& pairs, unsigned char* field);
