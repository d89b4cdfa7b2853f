#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace lumidrop::testing {

// The bus name under which the keyring daemon of with-secret-service.sh looks
// for its prompter. While nobody owns it, every prompt fails at once.
inline constexpr const char* prompter_bus_name = "com.marrowick.lumidrop.TestPrompter";

// A prompter that answers the keyring daemon's password prompts the way a
// user would: with `password`, after `delay`, and continues every
// confirmation at once. It owns the bus name while it lives; one at a time.
class ScriptedPrompter {
public:
    ScriptedPrompter(std::string password, std::chrono::milliseconds delay);
    ~ScriptedPrompter();
    ScriptedPrompter(const ScriptedPrompter&) = delete;
    ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

    // Whether it came up and owns the name.
    bool ready() const;
    // The password prompts answered so far.
    int passwords_asked() const;

    struct State;

private:
    State* state_;
    std::thread thread_;
};

} // namespace lumidrop::testing
