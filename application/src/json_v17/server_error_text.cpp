/*
 * Turns a server reply into one message: each string in its "errors" array, in order, joined by "
 * ; ", or a fixed fallback text when no usable text is found.
 */
#include "json_v17/server_error_text.hpp"

namespace lumidrop::json_v17 {

std::string server_error_text(const nlohmann::json& value) {
    std::string joined;
    if (value.is_object()) {
        auto errors = value.find("errors");
        if (errors != value.end() && errors->is_array()) {
            bool first = true;
            for (const auto& element : *errors) {
                // A non-string element is skipped and adds no separator, so ["a", 5, "b"] gives "a
                // ; b".
                if (!element.is_string())
                    continue;
                if (!first)
                    joined += " ; ";
                joined += element.get<std::string>();
                first = false;
            }
        }
    }
    // A non-object reply, a missing or non-array "errors", or a result that is empty (as from
    // [""]) all give the fallback.
    return joined.empty() ? std::string("erreur inconnue du serveur") : joined;
}

} // namespace lumidrop::json_v17
