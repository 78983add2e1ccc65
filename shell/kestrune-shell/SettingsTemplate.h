// The settings file the shell writes for a plug-in that has none: every key of its schema,
// page by page, with its kind, default and choices, and each value line commented out so
// that the defaults still apply.
#pragma once

#include "Schema.h"

#include <string>

std::string MakeSettingsTemplate(const Schema& schema);
