#pragma once

#include <memory>

#include "core/backend.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace lumidrop::json_v17 {

class JsonV17Client : public Backend {
public:
    static Result<std::unique_ptr<JsonV17Client>> from_settings(const Settings& settings);
};

} // namespace lumidrop::json_v17
