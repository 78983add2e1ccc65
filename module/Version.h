// Varnow's name and version, shared by the description the shell reads and the version
// record of the file, which the resource compiler reads too: plain macros.
#pragma once

#define VARNOW_NAME "Varnow"
#define VARNOW_VERSION "2.0"
#define VARNOW_VERSION_NUMBERS 2, 0, 0, 0
#define VARNOW_PURPOSE "Displays IP address on desktop"
