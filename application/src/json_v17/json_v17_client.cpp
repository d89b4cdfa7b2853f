#include "json_v17/json_v17_client.hpp"

namespace lumidrop::json_v17 {

Result<std::unique_ptr<JsonV17Client>> JsonV17Client::from_settings(const Settings&) {
    return fail("Le client API JSON v1.7 n'est pas encore disponible.");
}

} // namespace lumidrop::json_v17
