#pragma once
// The card the instrument runs on: a folder of this machine standing in for
// the SD card, given to the library through VARNEX_CARD_ROOT.

#include "HostOptions.h"

namespace varnex::host {

// Chooses the card root (VARNEX_CARD_ROOT when set, used as it is; else the
// state folder of the options or the default one), sets VARNEX_CARD_ROOT to
// it and, in a state folder without a calibration history, provisions a
// factory-fresh card. Call it before any thread starts (setenv). False, with
// the reason on standard error, when there is no usable card.
bool prepareCard(const Options& options);

}  // namespace varnex::host
