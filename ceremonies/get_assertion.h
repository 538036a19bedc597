#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "module/conversions.h"

// Has the platform sign `challenge` (used as the client data, hashed by the
// platform) with the credential `credential_id` of rp_id. Returns
// {"signature", "authenticator_data"}; a refused ceremony raises RuntimeError.
pybind11::dict get_assertion(const std::string &rp_id, const ByteVector &credential_id,
                             const ByteVector &challenge, const std::string &hint);
