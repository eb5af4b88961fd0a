// Records that belong to a ledger entry or a claim and must go with it: the
// entry's note (note type 1, the EntryId), the claim's note (note type 11,
// the ClaimKeyId) and the claim's claim information record. Engine calls on
// the given session; each opens and closes the table it needs.
#pragma once

#include <cstdint>

#include "platform/engine/include/cspdb32.h"

enum : uint8_t { kLedgerEntryNote = 1, kClaimNote = 11 };

// Deletes the note of that type and id, when there is one. Returns 0 (also
// when there is no note) or the engine error that stopped it.
int DeleteOwnedNote(CDB_SESSION session, uint8_t type, int32_t id);
// Deletes the claim information record with that id (0: none). Returns 0 or
// the engine error.
int DeleteClaimInformation(CDB_SESSION session, int32_t claimInfoId);
