#pragma once

#include <chrono>
#include <memory>

#include "base/result.hpp"
#include "core/backend.hpp"
#include "core/records.hpp"

namespace lumidrop {

// Which interface generation the instance at `settings.url` speaks: a GraphQL
// probe, then, only when that does not answer like GraphQL, a JSON v1.7 probe.
// Only the shape of the JSON bodies is judged, never the status. Writes the
// probe lines and "Backend retenu : {label}" to the log. Blocks; worker
// threads only. `timeout` bounds each probe request.
Result<ApiVersion> probe_api_version(const Settings& settings,
                                     std::chrono::seconds timeout = std::chrono::seconds{20});

// Probes, then builds the client of the generation found from the same settings.
Result<std::unique_ptr<Backend>> detect_backend(const Settings& settings);

} // namespace lumidrop
