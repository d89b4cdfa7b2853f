#pragma once

#include <memory>

#include "core/backend.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace lumidrop::graphql {

class GraphqlClient : public Backend {
public:
    static Result<std::unique_ptr<GraphqlClient>> from_settings(const Settings& settings);
};

} // namespace lumidrop::graphql
