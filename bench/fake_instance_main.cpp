// The fake GraphQL instance as a process of its own, so that its memory
// stays out of the measured client's. Prints "{base url}" once it listens and
// ends when its standard input closes.

#include <cstdio>
#include <iostream>
#include <string>

#include "graphql/fake_graphql_instance.hpp"

int main() {
    lumidrop::testing::FakeGraphqlInstance fake;
    std::cout << fake.base_url() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
