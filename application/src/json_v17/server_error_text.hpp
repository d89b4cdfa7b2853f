#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lumidrop::json_v17 {

// The server's "errors" texts joined with " ; ", or "erreur inconnue du serveur".
std::string server_error_text(const nlohmann::json& value);

} // namespace lumidrop::json_v17
