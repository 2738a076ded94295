// Capability negotiation of the data source (DG_CONTROL / DAT_CAPABILITY):
// a table of 29 capabilities described by texts, queries that parse those
// texts into TWAIN containers, and sets that format the application's
// container back into text.
#pragma once

#include <string>

#include "platform/twain/twain.h"

// Shows a triplet failure to the user and stores its condition code (the
// entry point's DS_ReportFailure).
using DS_FailureReporter = void (*)(const char* prefix, TW_UINT16 conditionCode);

// Prefix of the failure report for a message the capability triplet does not handle.
inline constexpr const char* kCapabilityFailurePrefix = "General failure in response to DAT_CAPS.  ";

// DG_CONTROL / DAT_CAPABILITY in any source state. MSG_GET, MSG_GETCURRENT,
// MSG_GETDEFAULT, MSG_SET and MSG_RESET store their outcome (TWCC_SUCCESS
// included) in *conditionCode and report nothing; any other message goes to
// `report` with TWCC_BADPROTOCOL (with no reporter the code is stored in
// *conditionCode instead). Returns TWRC_SUCCESS or TWRC_FAILURE.
TW_UINT16 DS_Capability(TW_UINT16 msg, pTW_CAPABILITY cap, TW_UINT16* conditionCode,
                        DS_FailureReporter report);

// The capability's name from its identifier; "" when the identifier table lacks it.
const char* DS_CapName(TW_UINT16 id);

// Cell of the table: the row of `capability`, the cell of `key` (compared
// without regard to case; an unknown key addresses the power-on cell). A
// capability not in the table yields `fallback`.
std::string DS_CapLookup(const std::string& capability, const std::string& key, const std::string& fallback);
// Stores into the first 25 rows only; read-only rows and unknown names are left alone.
void DS_CapStore(const std::string& capability, const std::string& key, const std::string& text);
// Back to the texts the table has when the library is loaded.
void DS_CapRestoreTable();

// A symbolic value through the table chosen by `selector` (a capability name,
// "CONTYPE" or "ITEMTYPE"); unknown symbols and selectors give `fallback`.
TW_INT32 DS_CapSymbol(const std::string& selector, const std::string& symbol, TW_INT32 fallback = 99);

// Decimal text to TW_FIX32: the whole part as written in the text ("%f"),
// the fraction's magnitude in 1/65536 units.
TW_FIX32 DS_TextToFix32(const char* text);
// Whole part plus fraction / 65536.
double DS_Fix32ToDouble(TW_FIX32 value);
