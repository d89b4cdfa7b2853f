#pragma once

// What the standalone fake instances share: they print what a client needs to
// reach them, serve until their standard input closes, and then, when given a
// report folder, leave there what they received for the test to judge.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_tessarion.hpp"

namespace lumidrop::testing {

// Every request as received. Bodies too large to be worth a JSON text (the
// file itself) are given by their length alone.
inline nlohmann::json request_record(const FakeTessarion& server) {
    constexpr std::size_t largest_body = 64 * 1024;
    auto record = nlohmann::json::array();
    for (const auto& request : server.requests()) {
        auto headers = nlohmann::json::array();
        for (const auto& [name, value] : request.headers)
            headers.push_back({name, value});
        nlohmann::json entry = {{"method", request.method},
                                {"target", request.target},
                                {"headers", headers},
                                {"body_length", request.body.size()}};
        if (request.body.size() <= largest_body)
            entry["body"] = request.body;
        record.push_back(std::move(entry));
    }
    return record;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Prints the first line (the base address) and the second (what the client
// needs besides, as JSON), then waits until standard input closes.
inline void announce_and_serve(const std::string& base_url, const nlohmann::json& details) {
    std::cout << base_url << '\n' << details.dump() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
}

// The report goes to a temporary name first, so that a reader never sees
// half of it.
inline void write_report(const std::filesystem::path& folder, const nlohmann::json& report) {
    write_file(folder / "report.json.part", report.dump(2));
    std::filesystem::rename(folder / "report.json.part", folder / "report.json");
}

} // namespace lumidrop::testing
