// minPinLength: the authenticator's configured minimum PIN length, reported
// at registration. CTAP has it only for relying parties on the
// authenticator's list; Chromium's virtual authenticator reports it to every
// relying party that asks, and so does this one.
#include "authenticator/extensions/extensions.h"

namespace winplat::authenticator {
namespace {

// CTAP's default minimum, which an authenticator keeps until it is configured.
constexpr std::uint32_t MIN_PIN_LENGTH = 4;

}  // namespace

void register_min_pin_length(const RegistrationContext &context, ExtensionResults &results) {
    if (!context.request.min_pin_length || !context.authenticator.has("minPinLength")) return;
    results.authenticator_data.emplace_back(cbor::text("minPinLength"), cbor::integer(MIN_PIN_LENGTH));
    results.outputs.min_pin_length = MIN_PIN_LENGTH;
}

}  // namespace winplat::authenticator
