#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "base/result.hpp"
#include "core/records.hpp"

namespace lumidrop {

// Argument readers shared by every command. Their errors are worded the way
// the page expects an argument error: "invalid args `{key}` for command `{name}`: {cause}".
Result<std::string> string_argument(const CommandCall& call, std::string_view key);
Result<Settings> settings_argument(const CommandCall& call, std::string_view key = "settings");

// Answer forms: a record as its compact JSON, a text as a JSON string, nothing as null.
Answer text_answer(std::string text);
Answer null_answer();

template <class Record> Answer record_answer(const Result<Record>& result) {
    if (!result)
        return fail(result.error());
    return to_json(*result);
}

} // namespace lumidrop
