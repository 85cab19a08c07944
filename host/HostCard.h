#pragma once
// The card the instrument runs on: a folder of this machine standing in for
// the SD card, given to the library through VARNEX_CARD_ROOT.

#include <string>

#include "HostOptions.h"

namespace varnex::host {

// The host's state folder: --state, or the default one under
// XDG_STATE_HOME or HOME. Creates it when missing. It holds the card (unless
// VARNEX_CARD_ROOT names another), the default bench and the probe
// database. False, with the reason on standard error, when there is none.
bool prepareStateFolder(const Options& options, std::string& folder);

// Chooses the card root (VARNEX_CARD_ROOT when set, used as it is; else the
// state folder of the options or the default one), sets VARNEX_CARD_ROOT to
// it and, in a state folder without a calibration history, provisions a
// factory-fresh card. Call it before any thread starts (setenv). False, with
// the reason on standard error, when there is no usable card.
bool prepareCard(const Options& options);

}  // namespace varnex::host
