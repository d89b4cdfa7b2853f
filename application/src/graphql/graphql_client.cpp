#include "graphql/graphql_client.hpp"

namespace lumidrop::graphql {

Result<std::unique_ptr<GraphqlClient>> GraphqlClient::from_settings(const Settings&) {
    return fail("Le client GraphQL n'est pas encore disponible.");
}

} // namespace lumidrop::graphql
