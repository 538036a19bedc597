#pragma once

#include <string>

#include <pybind11/pybind11.h>

// Registers a new ES256 credential for rp_id and user_name through the
// platform's dialog. Returns {"credential_id", "authenticator_data",
// "transport", "aaguid"}; a refused ceremony raises RuntimeError.
pybind11::dict make_credential(const std::string &rp_id, const std::string &user_name,
                               const std::string &hint);
