#pragma once

#include <string>
#include <vector>

namespace wardlet::ai {

// One scored detection of the threat engine, as much of it as triage reads;
// the composition root copies the engine's record into it.
struct Finding {
    std::string Domain;  // normalised queried name
    std::string Apex;
    std::string Client;  // client address; may be empty
    std::string Kind;    // "tunneling", "phishing", "dga", "beacon", "anomaly"
    int Score = 0;       // 0 to 100
    std::vector<std::string> Reasons;
};

}  // namespace wardlet::ai
