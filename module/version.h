/*
 * Holds the version text Python receives from get_version.
 */
#pragma once

#include <string>

inline std::string get_version() { return "0.3.0a7"; }
