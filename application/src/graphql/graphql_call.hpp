#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "http/http_client.hpp"

namespace lumidrop::graphql {

// Posts one GraphQL document to "{base_url}/service.php/{service}" and gives
// the reply's "data" member, or the sentence for the page. Logs one line per
// request (two when the reply lists errors); the query, the token and the
// request body never reach the log. Blocks: worker threads only.
Result<nlohmann::json> graphql_call(const http::Client& client, std::string_view base_url,
                                    std::string_view service, std::string_view query,
                                    std::optional<std::string_view> token = std::nullopt);

} // namespace lumidrop::graphql
