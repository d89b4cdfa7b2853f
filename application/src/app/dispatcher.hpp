#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "core/app_handle.hpp"

namespace lumidrop {

// One answer to the page: the compact JSON text of a success, or the failure text.
using Answer = Result<std::string>;

// Takes exactly one answer. It may be called from any thread; the shell moves
// it onto its main loop.
using Responder = std::function<void(Answer)>;

struct CommandCall {
    std::string name;
    // The call's arguments; nullopt when the page sent a raw bytes payload.
    std::optional<nlohmann::json> args;
    Responder respond;
};

// Delivered on the shell's main thread. Yields true when the name is one of
// the application's commands (its answer then goes through call.respond, now
// or later) and false otherwise, the shell then answering "Command {} not found".
bool dispatch_command(std::shared_ptr<const AppHandle> app, CommandCall call);

} // namespace lumidrop
